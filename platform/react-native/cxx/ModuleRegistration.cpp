/*
 * Keeps a singly linked list of module registrations, threaded through the registrations
 * themselves, and hands each module's name and a fresh provider to a package builder. Constructing
 * a registration pushes it at the head, so the walk visits entries in reverse order of
 * construction. Across translation units that order is the unspecified order of static
 * initialisation.
 */
#include "platform/react-native/cxx/ModuleRegistration.h"

#include "platform/react-native/com/error.h"
#include "platform/react-native/com/hstring.h"

namespace winrt::Microsoft::ReactNative {

namespace {
// Constant-initialised, so entries of any translation unit may link in
// during dynamic initialisation.
constinit const ModuleRegistration* head = nullptr;
}  // namespace

ModuleRegistration::ModuleRegistration(const wchar_t* moduleName, ProviderFactory makeProvider) noexcept
    : moduleName_(moduleName), makeProvider_(makeProvider), next_(head) {
    head = this;
}

const ModuleRegistration* ModuleRegistration::Head() noexcept { return head; }

morvane::com::com_ptr<ReactModuleProvider> ModuleRegistration::MakeModuleProvider() const noexcept {
    // A throwing factory becomes an empty pointer, so callers see a single failure form.
    try {
        return makeProvider_();
    } catch (...) {
        return {};
    }
}

HRESULT AddAttributedModules(IReactPackageBuilder* packageBuilder, bool useTurboModules) noexcept {
    try {
        for (const ModuleRegistration* entry = ModuleRegistration::Head(); entry != nullptr; entry = entry->Next()) {
            const auto provider = entry->MakeModuleProvider();
            // An empty provider, whether the factory threw or returned none, is reported as
            // E_OUTOFMEMORY. Modules added before it stay added.
            if (!provider) {
                return E_OUTOFMEMORY;
            }
            const morvane::com::hstring name(entry->ModuleName());
            const HRESULT result = useTurboModules ? packageBuilder->AddTurboModule(name.get(), provider.get())
                                                   : packageBuilder->AddModule(name.get(), provider.get());
            if (FAILED(result)) {
                return result;
            }
        }
        return S_OK;
    } catch (...) {
        return morvane::com::HResultFromCaughtException();
    }
}

}  // namespace winrt::Microsoft::ReactNative
