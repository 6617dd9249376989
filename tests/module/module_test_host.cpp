// A host program for the tests of quitApp, which ends its process: it runs
// the module "Halvora" in a React Native stand-in instance, as the desktop
// host does, and calls quitApp from the script.
//   module_test_host quit-library    the real Halvora.dll beside this program
//   module_test_host quit-packaged   the module's code linked in, with package
//                                    identity and a running core (through the
//                                    process manager's test seams)
//   module_test_host quit-cached     the real Halvora.dll with a factory in its
//   module_test_host exit-cached     activation-factory cache, from a class
//                                    library loaded after it; ends through
//                                    quitApp or by returning from main
// Output: the module's own lines, one JSON line with what was set up, text
// left in the standard output buffer, and never the lines of the host's own
// shutdown (its static destructors), which quitApp must not run.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "halvora/module/package_provider.h"
#include "halvora/runtime/runtime_paths.h"
#include "platform/react-native/com/hstring.h"
#include "tests/module/support/halvora_library.h"
#include "tests/module/support/module_environment.h"
#include "tests/module/support/script_host.h"
#include "tests/runtime/support/fake_system.h"
#include "tests/runtime/support/runtime_environment.h"

namespace {

using halvora::testing::MethodResult;
using halvora::testing::ProviderPointer;
using morvane::react_native::ReactInstance;
using morvane::react_native::ReactInstanceOptions;

constexpr wchar_t kFamilyName[] = L"MorvaneVPN_8wekyb3d8bbwe";

// Runs at the host's own exit only.
struct HostShutdownMarker {
    ~HostShutdownMarker() {
        std::fputs("host static destructor ran\n", stdout);
        std::fflush(stdout);
    }
} hostShutdownMarker;

void PrintLine(const nlohmann::json& document) {
    const std::string text = document.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Calls Halvora.<method> and waits for its answer.
MethodResult Call(ReactInstance& instance, const std::string& method, halvora::testing::JSValueArray arguments) {
    auto answer = instance.CallMethod("Halvora", method, std::move(arguments));
    instance.PumpUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                       std::chrono::seconds(45));
    return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? answer.get() : MethodResult{};
}

// The text a call resolved, else its result described.
std::string Text(const MethodResult& result) {
    const std::string* text = result.value.TryGetString();
    return text != nullptr ? *text : halvora::testing::Describe(result);
}

// Leaves text in the standard output buffer and calls quitApp, which ends
// this process; returns only when it did not.
int Quit(ReactInstance& instance) {
    std::fputs("pending host output", stdout);
    instance.CallMethod("Halvora", "quitApp", {}, [](MethodResult) {});
    instance.PumpUntil([] { return false; }, std::chrono::seconds(20));
    std::fputs("\nquitApp returned\n", stdout);
    return 3;
}

int QuitLibrary() {
    const halvora::testing::HalvoraLibrary library;
    const ProviderPointer provider = halvora::testing::ActivateProvider(library.Factory().get());
    if (!provider) {
        std::fputs("no provider\n", stdout);
        return 2;
    }
    ReactInstance instance(ReactInstanceOptions{{provider}, {}});
    const MethodResult status = Call(instance, "getVpnStatus", {});
    PrintLine({{"status", Text(status)}});
    return Quit(instance);
}

int QuitPackaged() {
    halvora::testing::FakeSystem fake;
    fake.packageFamilyName = kFamilyName;
    std::wstring localAppData(MAX_PATH, L'\0');
    localAppData.resize(::GetEnvironmentVariableW(L"LOCALAPPDATA", localAppData.data(), MAX_PATH));
    const std::wstring packages = localAppData + L"\\Packages";
    const std::wstring localFolder = packages + L"\\" + kFamilyName + L"\\LocalState";
    halvora::runtime::EnsureDirectory(packages);
    halvora::runtime::EnsureDirectory(packages + L"\\" + kFamilyName);
    halvora::runtime::EnsureDirectory(localFolder);
    const halvora::testing::LocalFolderSeam seam(localFolder);

    morvane::com::com_ptr<IActivationFactory> factory;
    DllGetActivationFactory(morvane::com::hstring(L"Halvora.ReactPackageProvider").get(), factory.put());
    ReactInstance instance(ReactInstanceOptions{{halvora::testing::ActivateProvider(factory.get())}, {}});
    const MethodResult started =
        Call(instance, "startV2Ray", {"ss://YWVzLTI1Ni1nY206cGFzcw==@192.0.2.1:8388#Home"});
    Call(instance, "setItem", {"kept", "K"});
    PrintLine({{"started", Text(started)}});
    return Quit(instance);
}

// Points `module`'s import of `function` at `replacement`: the library then
// activates classes through it instead of the system.
bool RedirectImport(HMODULE module, const char* function, void* replacement) {
    auto* const base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) {
        return false;
    }
    for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        auto* name = reinterpret_cast<IMAGE_THUNK_DATA*>(
            base + (library->OriginalFirstThunk != 0 ? library->OriginalFirstThunk : library->FirstThunk));
        auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; name->u1.AddressOfData != 0; ++name, ++slot) {
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) {
                continue;
            }
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) {
                continue;
            }
            DWORD protection = 0;
            if (!::VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &protection)) {
                return false;
            }
            slot->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            ::VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
            return true;
        }
    }
    return false;
}

// Fills the real library's factory cache with the stand-in class library's
// factory (getDeviceId activates it), then ends through quitApp or, with
// `quit` false, by returning from main.
int EndWithCachedFactory(bool quit) {
    const halvora::testing::HalvoraLibrary library;
    const HMODULE classes = ::LoadLibraryW(L"fixture_winrt_classes.dll");
    void* activation = classes != nullptr
                           ? reinterpret_cast<void*>(::GetProcAddress(classes, "FixtureGetActivationFactory"))
                           : nullptr;
    if (!library.Loaded() || activation == nullptr ||
        !RedirectImport(::GetModuleHandleW(L"Halvora.dll"), "RoGetActivationFactory", activation)) {
        std::fputs("set-up failed\n", stdout);
        return 2;
    }
    ReactInstance instance(ReactInstanceOptions{{halvora::testing::ActivateProvider(library.Factory().get())}, {}});
    const MethodResult identifier = Call(instance, "getDeviceId", {});
    PrintLine({{"deviceId", identifier.value.ToString()}});
    if (quit) {
        return Quit(instance);
    }
    instance.Shutdown();
    std::fputs("returning from main\n", stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "quit-library") == 0) {
        return QuitLibrary();
    }
    if (argc >= 2 && std::strcmp(argv[1], "quit-packaged") == 0) {
        return QuitPackaged();
    }
    if (argc >= 2 && std::strcmp(argv[1], "quit-cached") == 0) {
        return EndWithCachedFactory(true);
    }
    if (argc >= 2 && std::strcmp(argv[1], "exit-cached") == 0) {
        return EndWithCachedFactory(false);
    }
    std::fputs("usage: module_test_host quit-library | quit-packaged | quit-cached | exit-cached\n", stderr);
    return 2;
}
