// The module "Halvora" of a package provider, created and driven directly
// through its registered delegates, without an instance: the test chooses
// the contexts that the initializer gets, and how often it is called.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "platform/react-native/abi/react_native_abi.h"
#include "platform/react-native/com/com_ptr.h"
#include "platform/react-native/cxx/JSValue.h"
#include "platform/react-native/instance/builders.h"

namespace halvora::testing {

class DirectModule {
public:
    // Creates the provider's module "Halvora"; Created() tells whether it could.
    explicit DirectModule(const morvane::com::com_ptr<ABI::Microsoft::ReactNative::IReactPackageProvider>& provider);

    [[nodiscard]] bool Created() const { return static_cast<bool>(holder_); }
    // Calls the module's initializer with `context`.
    HRESULT Initialize(ABI::Microsoft::ReactNative::IReactContext* context) const;
    // Calls a fire-and-forget method with the script's arguments.
    HRESULT CallVoid(const std::string& method, winrt::Microsoft::ReactNative::JSValueArray arguments) const;
    // Releases the module (its destructor runs on this thread) and its delegates.
    void Release();

private:
    morvane::com::com_ptr<IInspectable> holder_;
    morvane::react_native::ModuleMembers members_;
};

}  // namespace halvora::testing
