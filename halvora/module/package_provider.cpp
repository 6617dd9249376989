// The library's door to React Native: the package provider class, its
// factory, the module's registration entry and the two activation exports.
#include "halvora/module/package_provider.h"

#include <string_view>

#include "halvora/module/activation_factory_cache.h"
#include "halvora/module/halvora_module.h"
#include "platform/react-native/com/error.h"
#include "platform/react-native/com/hstring.h"
#include "platform/react-native/cxx/ModuleRegistration.h"
#include "platform/react-native/cxx/ReactModuleBuilder.h"

namespace {

using winrt::Microsoft::ReactNative::ModuleRegistration;

// Linked into the platform's list of attributed modules when the library loads.
const ModuleRegistration halvoraRegistration{winrt::Halvora::kModuleName, [] {
    // Each call makes a new provider for the module, with RegisterMembers as the function that
    // declares the module's members to React Native.
    return winrt::Microsoft::ReactNative::MakeModuleProvider<winrt::Halvora::Halvora>(
        &winrt::Halvora::Halvora::RegisterMembers);
}};

// Shared by the provider and its factory, so both report the same class name. The output is set to
// null first, so a failure while making the string leaves no stale handle, and the caught
// exception becomes its HRESULT.
HRESULT ClassName(HSTRING* className) noexcept {
    if (className == nullptr) {
        return E_POINTER;
    }
    *className = nullptr;
    try {
        *className = morvane::com::hstring(ABI::Halvora::kReactPackageProviderClassName).detach();
        return S_OK;
    } catch (...) {
        return morvane::com::HResultFromCaughtException();
    }
}

// Records the failure as the thread's error information. Mingw-w64 declares
// no RoOriginateError, so it is looked up in combase; without it nothing is
// recorded.
void OriginateError(HRESULT error, HSTRING message) noexcept {
    using RoOriginateErrorFunction = BOOL(WINAPI*)(HRESULT, HSTRING);
    // Looked up once, on the first failure, and kept for the life of the process. combase is used
    // if it is already loaded, else loaded from System32 only; if the function is not found,
    // nothing is recorded.
    static const RoOriginateErrorFunction originate = [] {
        HMODULE combase = ::GetModuleHandleW(L"combase.dll");
        if (combase == nullptr) {
            combase = ::LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        }
        const FARPROC found = combase != nullptr ? ::GetProcAddress(combase, "RoOriginateError") : nullptr;
        return reinterpret_cast<RoOriginateErrorFunction>(reinterpret_cast<void (*)()>(found));
    }();
    if (originate != nullptr) {
        originate(error, message);
    }
}

}  // namespace

namespace winrt::Halvora::implementation {

HRESULT ReactPackageProvider::GetRuntimeClassName(HSTRING* className) noexcept { return ClassName(className); }

HRESULT ReactPackageProvider::CreatePackage(ABI::Microsoft::ReactNative::IReactPackageBuilder* builder) noexcept {
    // A null builder gets E_POINTER; otherwise the result is whatever adding the registered
    // modules returns.
    if (builder == nullptr) {
        return E_POINTER;
    }
    return winrt::Microsoft::ReactNative::AddAttributedModules(builder, true);
}

}  // namespace winrt::Halvora::implementation

namespace winrt::Halvora::factory_implementation {

HRESULT ReactPackageProvider::GetRuntimeClassName(HSTRING* className) noexcept { return ClassName(className); }

HRESULT ReactPackageProvider::ActivateInstance(IInspectable** instance) noexcept {
    if (instance == nullptr) {
        return E_POINTER;
    }
    *instance = nullptr;
    try {
        auto provider = morvane::com::Make<implementation::ReactPackageProvider>();
        *instance = static_cast<ABI::Halvora::IReactPackageProvider*>(provider.detach());
        return S_OK;
    } catch (...) {
        return morvane::com::HResultFromCaughtException();
    }
}

}  // namespace winrt::Halvora::factory_implementation

extern "C" HRESULT WINAPI DllGetActivationFactory(HSTRING activatableClassId, IActivationFactory** factory) {
    if (factory == nullptr) {
        return E_POINTER;
    }
    *factory = nullptr;
    // Exact comparison of the characters, so letter case counts.
    if (morvane::com::View(activatableClassId) != std::wstring_view(ABI::Halvora::kReactPackageProviderClassName)) {
        // The requested name is recorded as the error's message.
        OriginateError(CLASS_E_CLASSNOTAVAILABLE, activatableClassId);
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    try {
        *factory = morvane::com::Make<winrt::Halvora::factory_implementation::ReactPackageProvider>().detach();
        return S_OK;
    } catch (...) {
        return morvane::com::HResultFromCaughtException();
    }
}

extern "C" HRESULT WINAPI DllCanUnloadNow() {
    // While any object of the library lives, the answer is S_FALSE and the factory cache is left
    // alone.
    if (morvane::com::LiveObjectCount() != 0) {
        return S_FALSE;
    }
    // Cleared only once nothing lives, so no object can still be using a cached factory.
    halvora::module::ClearActivationFactoryCache();
    return S_OK;
}
