// A host program for the tests of quitApp, which ends its process: it runs
// the module "Halvora" in a React Native stand-in instance, as the desktop
// host does, and calls quitApp from the script.
//   module_test_host quit-library    the real Halvora.dll beside this program
//   module_test_host quit-packaged   the module's code linked in, with package
//                                    identity and a running core (through the
//                                    process manager's test seams)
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

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "quit-library") == 0) {
        return QuitLibrary();
    }
    if (argc >= 2 && std::strcmp(argv[1], "quit-packaged") == 0) {
        return QuitPackaged();
    }
    std::fputs("usage: module_test_host quit-library | quit-packaged\n", stderr);
    return 2;
}
