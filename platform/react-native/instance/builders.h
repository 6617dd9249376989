// The builders the instance hands to package providers and module providers.
// Each collects what it is given until the instance takes it; from then on
// it refuses further additions (RO_E_CLOSED). A name given twice keeps the
// first registration.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/react-native/abi/react_native_abi.h"
#include "platform/react-native/com/implements.h"

namespace morvane::react_native {

using ABI::Microsoft::ReactNative::InitializerDelegate;
using ABI::Microsoft::ReactNative::IReactModuleBuilder;
using ABI::Microsoft::ReactNative::IReactPackageBuilder;
using ABI::Microsoft::ReactNative::MethodDelegate;
using ABI::Microsoft::ReactNative::MethodReturnType;
using ABI::Microsoft::ReactNative::ReactModuleProvider;
using ABI::Microsoft::ReactNative::SyncMethodDelegate;

struct PackageModule {
    std::string name;  // UTF-8
    com::com_ptr<ReactModuleProvider> provider;
};

class PackageBuilder final : public com::Implements<IReactPackageBuilder> {
public:
    HRESULT STDMETHODCALLTYPE AddModule(HSTRING moduleName, ReactModuleProvider* moduleProvider) noexcept override;
    HRESULT STDMETHODCALLTYPE AddTurboModule(HSTRING moduleName,
                                             ReactModuleProvider* moduleProvider) noexcept override;

    // The modules added, in order; closes the builder.
    std::vector<PackageModule> Take() noexcept;

private:
    HRESULT add(HSTRING moduleName, ReactModuleProvider* moduleProvider) noexcept;

    std::mutex mutex_;
    bool closed_ = false;
    std::vector<PackageModule> modules_;
};

struct AsyncMethod {
    MethodReturnType returnType;
    com::com_ptr<MethodDelegate> delegate;
};

struct ModuleMembers {
    std::vector<com::com_ptr<InitializerDelegate>> initializers;
    std::map<std::string, AsyncMethod> methods;
    std::map<std::string, com::com_ptr<SyncMethodDelegate>> syncMethods;
};

class ModuleBuilder final : public com::Implements<IReactModuleBuilder> {
public:
    HRESULT STDMETHODCALLTYPE AddInitializer(InitializerDelegate* initializer) noexcept override;
    HRESULT STDMETHODCALLTYPE AddMethod(HSTRING name, MethodReturnType returnType,
                                        MethodDelegate* method) noexcept override;
    HRESULT STDMETHODCALLTYPE AddSyncMethod(HSTRING name, SyncMethodDelegate* method) noexcept override;

    // The members added; closes the builder.
    ModuleMembers Take() noexcept;

private:
    std::mutex mutex_;
    bool closed_ = false;
    ModuleMembers members_;
};

}  // namespace morvane::react_native
