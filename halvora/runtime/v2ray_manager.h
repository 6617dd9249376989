// The binding of the outside latency library "libv2ray.dll".
#pragma once

#include <cstdint>

#include "common/win32/unique_handle.h"

namespace halvora {

// Loads "libv2ray.dll" by plain name and keeps its ten entry points; only
// MeasureDelay is ever called. Not copyable; frees the library when destroyed.
class V2rayManager {
public:
    using SetCallbacksFunction = void (*)(void*);
    using CreateV2RayPointFunction = std::int64_t (*)();
    using StartV2RayPointFunction = std::int64_t (*)(std::int64_t, const char*);
    using StopV2RayPointFunction = std::int64_t (*)(std::int64_t);
    using FreeV2RayPointFunction = void (*)(std::int64_t);
    using QueryStatsFunction = std::int64_t (*)(std::int64_t, const char*, const char*);
    using MeasureDelayFunction = std::int64_t (*)(const char* config, const char* url);
    using InitV2EnvFunction = void (*)(const char*);
    using CheckVersionXFunction = char* (*)();
    using FreeCStringFunction = void (*)(char*);

    static constexpr char kLibraryMissingMessage[] =
        "Failed to load libv2ray.dll. Make sure it's in the output directory.";
    static constexpr char kEntryPointMissingMessage[] =
        "Failed to get one or more function addresses from libv2ray.dll";

    // Throws std::runtime_error with one of the two messages above; no
    // partial binding is ever kept.
    V2rayManager();
    V2rayManager(const V2rayManager&) = delete;
    V2rayManager& operator=(const V2rayManager&) = delete;

    // One blocking call of the library's MeasureDelay.
    [[nodiscard]] std::int64_t MeasureDelay(const char* config, const char* url) const {
        return measureDelay_(config, url);
    }

private:
    morvane::win32::UniqueLibrary library_;
    SetCallbacksFunction setCallbacks_ = nullptr;
    CreateV2RayPointFunction createV2RayPoint_ = nullptr;
    StartV2RayPointFunction startV2RayPoint_ = nullptr;
    StopV2RayPointFunction stopV2RayPoint_ = nullptr;
    FreeV2RayPointFunction freeV2RayPoint_ = nullptr;
    QueryStatsFunction queryStats_ = nullptr;
    MeasureDelayFunction measureDelay_ = nullptr;
    InitV2EnvFunction initV2Env_ = nullptr;
    CheckVersionXFunction checkVersionX_ = nullptr;
    FreeCStringFunction freeCString_ = nullptr;
};

}  // namespace halvora
