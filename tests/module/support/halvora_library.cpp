/*
 * Opens the module library two ways: it first records what Windows Runtime activation answers for
 * the provider class, then loads the DLL by name and looks up its two activation exports. Factory
 * builds a provider factory straight from the export, and only once both exports were found.
 */
#include "halvora_library.h"

#include <roapi.h>

#include "halvora/module/halvora_abi.h"
#include "platform/react-native/com/hstring.h"

namespace halvora::testing {

namespace {

template <class Function>
Function Exported(HMODULE library, const char* name) {
    // A library that failed to load gives a null pointer for every export, so Loaded reports false
    // instead of the lookup being made on a null module.
    if (library == nullptr) {
        return nullptr;
    }
    // Going through a plain function pointer keeps the conversion from the lookup's result to the
    // typed signature a cast between function pointer types.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(library, name)));
}

}  // namespace

HalvoraLibrary::HalvoraLibrary() {
    const morvane::com::hstring className(ABI::Halvora::kReactPackageProviderClassName);
    morvane::com::com_ptr<IActivationFactory> registered;
    // The result is kept, not checked, so a test can tell whether the class is registered; the
    // factory obtained here is released at the end of the constructor.
    registeredActivation_ = ::RoGetActivationFactory(className.get(), __uuidof(IActivationFactory), registered.put_void());
    library_ = ::LoadLibraryW(L"Halvora.dll");
    getFactory_ = Exported<GetActivationFactoryFunction>(library_, "DllGetActivationFactory");
    canUnloadNow_ = Exported<CanUnloadNowFunction>(library_, "DllCanUnloadNow");
}

morvane::com::com_ptr<IActivationFactory> HalvoraLibrary::Factory() const {
    morvane::com::com_ptr<IActivationFactory> factory;
    if (Loaded()) {
        const morvane::com::hstring className(ABI::Halvora::kReactPackageProviderClassName);
        // The HRESULT is dropped; on failure `factory` stays empty, which is how callers see the
        // failure.
        getFactory_(className.get(), factory.put());
    }
    return factory;
}

}  // namespace halvora::testing
