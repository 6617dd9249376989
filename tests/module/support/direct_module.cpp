/*
 * Builds the "Halvora" module by filling a PackageBuilder from the provider and invoking the
 * matching module provider with a ModuleBuilder. It keeps the returned holder and the collected
 * members, whose delegates Initialize and CallVoid then call directly.
 */
#include "tests/module/support/direct_module.h"

#include "platform/react-native/cxx/JSValueTree.h"

namespace halvora::testing {

using morvane::react_native::ModuleBuilder;
using morvane::react_native::PackageBuilder;

DirectModule::DirectModule(const morvane::com::com_ptr<ABI::Microsoft::ReactNative::IReactPackageProvider>& provider) {
    // Any of these leaves holder_ empty, so Created() is false: a null provider, a failed
    // CreatePackage, no module named "Halvora", or a failed module provider.
    if (!provider) {
        return;
    }
    const auto package = morvane::com::Make<PackageBuilder>();
    if (FAILED(provider->CreatePackage(package.get()))) {
        return;
    }
    for (const morvane::react_native::PackageModule& module : package->Take()) {
        if (module.name != "Halvora") {
            continue;
        }
        const auto builder = morvane::com::Make<ModuleBuilder>();
        morvane::com::com_ptr<IInspectable> holder;
        if (SUCCEEDED(module.provider->Invoke(builder.get(), holder.put()))) {
            members_ = builder->Take();
            holder_ = std::move(holder);
        }
        // Only the first module named "Halvora" is tried, even if its provider fails.
        return;
    }
}

HRESULT DirectModule::Initialize(ABI::Microsoft::ReactNative::IReactContext* context) const {
    if (members_.initializers.empty()) {
        return E_NOTIMPL;
    }
    return members_.initializers.front()->Invoke(context);
}

HRESULT DirectModule::CallVoid(const std::string& method, winrt::Microsoft::ReactNative::JSValueArray arguments) const {
    const auto found = members_.methods.find(method);
    if (found == members_.methods.end()) {
        return E_NOTIMPL;
    }
    // The whole array is read as one JSValue; anything the method writes is dropped.
    const auto reader = winrt::Microsoft::ReactNative::MakeJSValueReader(
        winrt::Microsoft::ReactNative::JSValue(std::move(arguments)));
    const auto writer = morvane::com::Make<winrt::Microsoft::ReactNative::JSValueTreeWriter>();
    return found->second.delegate->Invoke(reader.get(), writer.get(), nullptr, nullptr);
}

void DirectModule::Release() {
    holder_.reset();
    members_ = {};
}

}  // namespace halvora::testing
