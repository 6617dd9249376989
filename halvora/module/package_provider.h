// The class "Halvora.ReactPackageProvider", its activation factory, and the
// library's exported activation entry points.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <activation.h>

#include "halvora/module/halvora_abi.h"
#include "halvora/runtime/export.h"
#include "platform/react-native/abi/react_native_abi.h"
#include "platform/react-native/com/implements.h"

namespace winrt::Halvora::implementation {

// Stateless; adds the library's modules to a package.
class ReactPackageProvider final
    : public morvane::com::Implements<ABI::Halvora::IReactPackageProvider,
                                      ABI::Microsoft::ReactNative::IReactPackageProvider> {
public:
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* className) noexcept override;
    // Adds every registered module with AddTurboModule, each with a new module provider.
    HRESULT STDMETHODCALLTYPE CreatePackage(ABI::Microsoft::ReactNative::IReactPackageBuilder* builder) noexcept override;
};

}  // namespace winrt::Halvora::implementation

namespace winrt::Halvora::factory_implementation {

// Stateless; makes a new provider on every activation.
class ReactPackageProvider final : public morvane::com::Implements<IActivationFactory> {
public:
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* className) noexcept override;
    // A new provider through its default interface.
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) noexcept override;
};

}  // namespace winrt::Halvora::factory_implementation

// A new activation factory for "Halvora.ReactPackageProvider" (exact name,
// letter case counts; a null handle is the empty name). Any other name:
// CLASS_E_CLASSNOTAVAILABLE, a null factory and the name recorded as the
// thread's error information.
extern "C" HALVORA_API HRESULT WINAPI DllGetActivationFactory(HSTRING activatableClassId,
                                                              IActivationFactory** factory);

// S_OK once no object of the library lives (the cached factories of the
// classes it uses are released then), else S_FALSE.
extern "C" HALVORA_API HRESULT WINAPI DllCanUnloadNow();
