// The body of a community package provider library: one runtime class, the
// provider named by kProviderClass, whose package adds no module. Each
// library's source defines kProviderClass and includes this once.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <activation.h>

#include <string_view>

#include "platform/react-native/abi/react_native_abi.h"
#include "platform/react-native/com/error.h"
#include "platform/react-native/com/hstring.h"
#include "platform/react-native/com/implements.h"

namespace morvane::rn_packages {

using ABI::Microsoft::ReactNative::IReactPackageBuilder;
using ABI::Microsoft::ReactNative::IReactPackageProvider;

class PackageProvider final : public com::Implements<IReactPackageProvider> {
public:
    // The package has no native module here.
    HRESULT STDMETHODCALLTYPE CreatePackage(IReactPackageBuilder* packageBuilder) noexcept override {
        return packageBuilder == nullptr ? E_POINTER : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* className) noexcept override {
        if (className == nullptr) {
            return E_POINTER;
        }
        *className = nullptr;
        return ::WindowsCreateString(kProviderClass.data(), static_cast<UINT32>(kProviderClass.size()), className);
    }
};

class PackageProviderFactory final : public com::Implements<IActivationFactory> {
public:
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) noexcept override {
        if (instance == nullptr) {
            return E_POINTER;
        }
        *instance = nullptr;
        try {
            *instance = com::Make<PackageProvider>().detach();
            return S_OK;
        } catch (...) {
            return com::HResultFromCaughtException();
        }
    }
};

}  // namespace morvane::rn_packages

extern "C" __declspec(dllexport) HRESULT WINAPI DllGetActivationFactory(HSTRING activatableClassId,
                                                                       IActivationFactory** factory) {
    if (factory == nullptr) {
        return E_POINTER;
    }
    *factory = nullptr;
    if (morvane::com::View(activatableClassId) != kProviderClass) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    try {
        *factory = morvane::com::Make<morvane::rn_packages::PackageProviderFactory>().detach();
        return S_OK;
    } catch (...) {
        return morvane::com::HResultFromCaughtException();
    }
}

// S_OK once no object of this library is alive.
extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() {
    return morvane::com::LiveObjectCount() == 0 ? S_OK : S_FALSE;
}
