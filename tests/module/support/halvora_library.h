// The real Halvora.dll, reached the way the host reaches it: Windows Runtime
// activation of its class first, and when the class is not registered (as
// under Wine), the library beside the program loaded by name and its
// exported DllGetActivationFactory.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <activation.h>

#include "platform/react-native/com/com_ptr.h"

namespace halvora::testing {

class HalvoraLibrary {
public:
    using GetActivationFactoryFunction = HRESULT(WINAPI*)(HSTRING, IActivationFactory**);
    using CanUnloadNowFunction = HRESULT(WINAPI*)();

    // Loads the library (it stays loaded, as the host keeps it).
    HalvoraLibrary();

    // What RoGetActivationFactory answered for "Halvora.ReactPackageProvider".
    [[nodiscard]] HRESULT RegisteredActivation() const { return registeredActivation_; }
    [[nodiscard]] bool Loaded() const { return getFactory_ != nullptr && canUnloadNow_ != nullptr; }

    HRESULT GetActivationFactory(HSTRING className, IActivationFactory** factory) const {
        return getFactory_(className, factory);
    }
    [[nodiscard]] HRESULT CanUnloadNow() const { return canUnloadNow_(); }
    // A new factory for the provider class; empty on failure.
    [[nodiscard]] morvane::com::com_ptr<IActivationFactory> Factory() const;

private:
    HRESULT registeredActivation_ = S_OK;
    HMODULE library_ = nullptr;
    GetActivationFactoryFunction getFactory_ = nullptr;
    CanUnloadNowFunction canUnloadNow_ = nullptr;
};

}  // namespace halvora::testing
