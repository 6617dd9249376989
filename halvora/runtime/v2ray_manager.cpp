#include "halvora/runtime/v2ray_manager.h"

#include <stdexcept>

namespace {

// Looks one entry point up by its exact name; false when it is missing.
template <class Function>
bool bind(HMODULE library, const char* name, Function& target) {
    target = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
    return target != nullptr;
}

}  // namespace

namespace halvora {

V2rayManager::V2rayManager() {
    // Plain name: the standard library search applies (the program's folder first).
    library_.reset(::LoadLibraryW(L"libv2ray.dll"));
    if (!library_) {
        throw std::runtime_error(kLibraryMissingMessage);
    }
    HMODULE library = library_.get();
    // Every name is looked up, in this order, even after one is missing.
    bool bound = bind(library, "SetCallbacks", setCallbacks_);
    bound = bind(library, "CreateV2RayPoint", createV2RayPoint_) && bound;
    bound = bind(library, "StartV2RayPoint", startV2RayPoint_) && bound;
    bound = bind(library, "StopV2RayPoint", stopV2RayPoint_) && bound;
    bound = bind(library, "FreeV2RayPoint", freeV2RayPoint_) && bound;
    bound = bind(library, "QueryStats", queryStats_) && bound;
    bound = bind(library, "MeasureDelay", measureDelay_) && bound;
    bound = bind(library, "InitV2Env", initV2Env_) && bound;
    bound = bind(library, "CheckVersionX", checkVersionX_) && bound;
    bound = bind(library, "FreeCString", freeCString_) && bound;
    if (!bound) {
        library_.reset();
        throw std::runtime_error(kEntryPointMissingMessage);
    }
}

}  // namespace halvora
