// The list of attributed modules of a binary: each ModuleRegistration, a
// static object, links itself at the head of the list during static
// initialisation, with the module's name and a factory of module providers.
#pragma once

#include "platform/react-native/abi/react_native_abi.h"
#include "platform/react-native/com/com_ptr.h"

namespace winrt::Microsoft::ReactNative {

using ABI::Microsoft::ReactNative::IReactPackageBuilder;
using ABI::Microsoft::ReactNative::ReactModuleProvider;

class ModuleRegistration {
public:
    // Makes a new provider for the module; may throw.
    using ProviderFactory = morvane::com::com_ptr<ReactModuleProvider> (*)();

    // Links this entry at the head of the list; `moduleName` must outlive it.
    ModuleRegistration(const wchar_t* moduleName, ProviderFactory makeProvider) noexcept;
    ModuleRegistration(const ModuleRegistration&) = delete;
    ModuleRegistration& operator=(const ModuleRegistration&) = delete;

    // The newest entry; null when the binary has none.
    [[nodiscard]] static const ModuleRegistration* Head() noexcept;
    [[nodiscard]] const ModuleRegistration* Next() const noexcept { return next_; }
    [[nodiscard]] const wchar_t* ModuleName() const noexcept { return moduleName_; }

    // A new module provider; empty when it cannot be made.
    [[nodiscard]] morvane::com::com_ptr<ReactModuleProvider> MakeModuleProvider() const noexcept;

private:
    const wchar_t* moduleName_;
    ProviderFactory makeProvider_;
    const ModuleRegistration* next_;
};

// Adds every entry, newest first, to the package with AddTurboModule (or
// AddModule); stops at the first failure and returns it.
HRESULT AddAttributedModules(IReactPackageBuilder* packageBuilder, bool useTurboModules = true) noexcept;

}  // namespace winrt::Microsoft::ReactNative
