#include "halvora/module/activation_factory_cache.h"

#include <roapi.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/react-native/com/com_ptr.h"
#include "platform/react-native/com/hstring.h"

namespace halvora::module {

namespace {

struct CachedFactory {
    std::wstring className;
    morvane::com::com_ptr<IUnknown> factory;
};

std::mutex& CacheMutex() {
    static std::mutex mutex;
    return mutex;
}

// Never destroyed: its destructor would run at process detach, also on the
// way out after ExitProcess, and release factories whose libraries may be
// detached or unmapped by then. DllCanUnloadNow empties it; at the end of the
// process its memory goes with the process.
std::vector<CachedFactory>& Cache() {
    static auto* const cache = new std::vector<CachedFactory>();
    return *cache;
}

HRESULT FromCache(std::wstring_view className, REFIID iid, void** factory) {
    std::lock_guard lock(CacheMutex());
    for (const CachedFactory& entry : Cache()) {
        if (entry.className == className) {
            return entry.factory->QueryInterface(iid, factory);
        }
    }
    return REGDB_E_CLASSNOTREG;
}

HRESULT Activate(HSTRING className, REFIID iid, void** factory) {
    HRESULT result = ::RoGetActivationFactory(className, iid, factory);
    if (result == CO_E_NOTINITIALIZED) {
        // A thread of the host that never initialised COM: join the process's
        // multithreaded apartment for good, as the projection does.
        CO_MTA_USAGE_COOKIE cookie = nullptr;
        if (SUCCEEDED(::CoIncrementMTAUsage(&cookie))) {
            result = ::RoGetActivationFactory(className, iid, factory);
        }
    }
    return result;
}

}  // namespace

HRESULT GetActivationFactoryCached(std::wstring_view className, REFIID iid, void** factory) noexcept {
    if (factory == nullptr) {
        return E_POINTER;
    }
    *factory = nullptr;
    try {
        if (SUCCEEDED(FromCache(className, iid, factory))) {
            return S_OK;
        }
        const morvane::com::hstring name(className);
        morvane::com::com_ptr<IUnknown> activated;
        const HRESULT result = Activate(name.get(), iid, activated.put_void());
        if (FAILED(result)) {
            return result;
        }
        {
            std::lock_guard lock(CacheMutex());
            Cache().push_back({std::wstring(className), activated.as<IUnknown>()});
        }
        *factory = activated.detach();
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

void ClearActivationFactoryCache() noexcept {
    std::vector<CachedFactory> released;
    {
        std::lock_guard lock(CacheMutex());
        released.swap(Cache());
    }
    // The factories are released here, outside the lock.
}

std::size_t CachedActivationFactoryCount() noexcept {
    std::lock_guard lock(CacheMutex());
    return Cache().size();
}

}  // namespace halvora::module
