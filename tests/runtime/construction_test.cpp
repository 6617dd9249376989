// Construction: the runtime folder, the core beside the host or in its
// Halvora subfolder, the rule-set folder and its fallback, and every failure
// that construction keeps for later starts.
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "halvora/runtime/runtime_paths.h"
#include "halvora/runtime/singbox_client.h"
#include "tests/runtime/support/fake_system.h"
#include "tests/runtime/support/host_folder.h"
#include "tests/runtime/support/runtime_environment.h"
#include "tests/runtime/support/test_peer.h"

namespace halvora::testing {
namespace {

using namespace std::chrono_literals;
using Peer = SingBoxClientTestPeer;

// Expects construction to succeed with no error, resolve every path from the host folder and the
// LocalAppData folder, create the runtime folder, log exactly one message naming the core, and
// leave nothing running.
TEST(SingBoxClientConstruction, Resolved_SetsEveryPathAndLogsTheExecutable) {
    LocalAppData appData;
    SingBoxClient client;
    const std::wstring hostFolder = runtime::HostExecutableDirectory();
    const std::wstring runtimeFolder = appData.runtimeFolder();
    EXPECT_EQ(Peer::InitializationError(client), "");
    EXPECT_EQ(Peer::RuntimeDirectory(client), runtimeFolder);
    EXPECT_EQ(Peer::ExecutablePath(client), hostFolder + L"\\MorvaneCore.exe");
    EXPECT_EQ(Peer::RulesSourceDirectory(client), hostFolder + L"\\Rules");
    // The configuration name carries the current process id; for example, pid 4242 gives
    // sing-box-runtime-4242.json.
    EXPECT_EQ(Peer::ConfigurationPath(client),
              runtimeFolder + L"\\sing-box-runtime-" + std::to_wstring(::GetCurrentProcessId()) + L".json");
    EXPECT_EQ(Peer::ProcessLogPath(client), runtimeFolder + L"\\sing-box-process.log");
    EXPECT_TRUE(runtime::DirectoryExists(runtimeFolder));
    EXPECT_EQ(appData.NativeLogMessages(),
              std::vector<std::string>{"External sing-box process manager initialized; executable: " +
                                       Narrow(hostFolder + L"\\MorvaneCore.exe")});
    EXPECT_FALSE(client.IsRunning());
}

// With a package family name reported by the fake, the runtime folder moves to
// Packages\<family>\LocalState. The test creates only the first two levels, so the native log
// found there shows that construction created LocalState itself.
TEST(SingBoxClientConstruction, Packaged_UsesThePackagesLocalState) {
    LocalAppData appData;
    FakeSystem fake;
    fake.packageFamilyName = L"Morvane.Vpn_1";
    ASSERT_TRUE(runtime::EnsureDirectory(appData.path() + L"\\Packages"));
    ASSERT_TRUE(runtime::EnsureDirectory(appData.path() + L"\\Packages\\Morvane.Vpn_1"));
    SingBoxClient client;
    const std::wstring expected = appData.path() + L"\\Packages\\Morvane.Vpn_1\\LocalState";
    EXPECT_EQ(Peer::RuntimeDirectory(client), expected);
    EXPECT_EQ(Peer::ProcessLogPath(client), expected + L"\\sing-box-process.log");
    EXPECT_TRUE(runtime::FileExists(expected + L"\\sing-box-native.log"));
}

TEST(SingBoxClientConstruction, WithoutLocalAppData_EveryStartReturnsTheFailure) {
    // Without a runtime folder the native log is the bare file name, in the
    // current folder.
    TemporaryFolder current;
    // The previous current folder is saved so it can be restored before the log is read.
    wchar_t previous[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(::SetCurrentDirectoryW(current.path().c_str()));
    {
        // LOCALAPPDATA is removed only inside this block. The client is destroyed at the block's
        // end, before the folder is restored and the log is read.
        ScopedEnvironmentVariable variable(L"LOCALAPPDATA", std::nullopt);
        SingBoxClient client;
        const std::string text = "Unable to resolve a writable sing-box runtime directory";
        EXPECT_EQ(Peer::InitializationError(client), text);
        // Two starts check that the construction failure is kept and returned each time, not only
        // on the first start.
        for (int start = 0; start < 2; ++start) {
            const SingBoxResponse response = client.Start(GeneratedConfiguration());
            EXPECT_FALSE(response.success);
            EXPECT_EQ(response.message, text);
        }
        EXPECT_FALSE(client.IsRunning());
        // Stop succeeds with "stopped" even though nothing could ever start.
        const SingBoxResponse stopped = client.Stop();
        EXPECT_TRUE(stopped.success);
        EXPECT_EQ(stopped.message, "stopped");
        EXPECT_EQ(client.GetCurrentStatus(), "stopped");
        EXPECT_EQ(Peer::ExecutablePath(client), L"");
    }
    ::SetCurrentDirectoryW(previous);
    // The fallback log is written to the bare file name, so it lands in the temporary current
    // folder.
    const std::string log = ReadWholeFile(current.file(L"sing-box-native.log"));
    EXPECT_NE(log.find("[Halvora][sing-box] Unable to resolve a writable sing-box runtime directory\n"),
              std::string::npos)
        << log;
}

// One host-folder layout. files and folders are created relative to the host folder; executable
// and rules are the paths construction is expected to pick.
struct LayoutCase {
    const char* name;
    std::vector<std::wstring> files;
    std::vector<std::wstring> folders;
    std::wstring executable;  // relative to the host folder; empty: missing
    std::wstring rules;
};

void PrintTo(const LayoutCase& row, std::ostream* out) { *out << row.name; }

class CoreLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Folders are created before files. The host's describe command reports the resolved paths as
// JSON, and the runtime folder must be LocalAppData's whatever the layout.
TEST_P(CoreLayoutTest, FindsTheCoreAndItsRuleSets) {
    HostFolder layout;
    for (const std::wstring& folder : GetParam().folders) {
        layout.Folder(folder);
    }
    for (const std::wstring& file : GetParam().files) {
        layout.File(file);
    }
    const nlohmann::json described = layout.Run(L"describe");
    EXPECT_EQ(described["initializationError"], "");
    EXPECT_EQ(described["executablePath"], Narrow(layout.path(GetParam().executable)));
    EXPECT_EQ(described["rulesSourceDirectory"], Narrow(layout.path(GetParam().rules)));
    EXPECT_EQ(described["runtimeDirectory"], Narrow(layout.appData().runtimeFolder()));
}

// Taken together: a core beside the host wins over one in Halvora; a subfolder core prefers its
// own Rules and falls back to the host's Rules; with no rules anywhere it names Halvora\Rules; and
// a directory named like the core is not taken as the core.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoreLayoutTest,
    ::testing::Values(
        LayoutCase{"BesideHost", {L"MorvaneCore.exe", L"Rules\\geoip-cn.srs"}, {}, L"MorvaneCore.exe", L"Rules"},
        LayoutCase{"BesideHostWinsOverSubfolder",
                   {L"MorvaneCore.exe", L"Halvora\\MorvaneCore.exe", L"Halvora\\Rules\\geoip-cn.srs"},
                   {},
                   L"MorvaneCore.exe",
                   L"Rules"},
        LayoutCase{"InSubfolderWithItsRules",
                   {L"Halvora\\MorvaneCore.exe", L"Halvora\\Rules\\geoip-cn.srs", L"Rules\\geoip-cn.srs"},
                   {},
                   L"Halvora\\MorvaneCore.exe",
                   L"Halvora\\Rules"},
        LayoutCase{"InSubfolderWithRulesBesideHost",
                   {L"Halvora\\MorvaneCore.exe", L"Rules\\geoip-cn.srs"},
                   {},
                   L"Halvora\\MorvaneCore.exe",
                   L"Rules"},
        LayoutCase{"NoRulesAnywhere", {L"Halvora\\MorvaneCore.exe"}, {}, L"Halvora\\MorvaneCore.exe",
                   L"Halvora\\Rules"},
        LayoutCase{"FolderNamedLikeTheCoreBesideHost",
                   {L"Halvora\\MorvaneCore.exe"},
                   {L"MorvaneCore.exe"},
                   L"Halvora\\MorvaneCore.exe",
                   L"Halvora\\Rules"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no core anywhere, the error names the beside-host candidate, the dependent paths stay
// empty, and that error is the only native log message.
TEST(SingBoxClientConstruction, NoCore_NamesTheFirstCandidateAndLeavesPathsEmpty) {
    HostFolder layout;
    layout.File(L"Rules\\geoip-cn.srs");
    const nlohmann::json described = layout.Run(L"describe");
    const std::string expected =
        "MorvaneCore.exe is missing from the application directory: " + Narrow(layout.path(L"MorvaneCore.exe"));
    EXPECT_EQ(described["initializationError"], expected);
    EXPECT_EQ(described["rulesSourceDirectory"], "");
    EXPECT_EQ(described["configurationPath"], "");
    EXPECT_EQ(described["processLogPath"], "");
    EXPECT_EQ(layout.appData().NativeLogMessages(), std::vector<std::string>{expected});
}

// A directory named MorvaneCore.exe and an empty Halvora folder together count as no core, and the
// error still names the beside-host path.
TEST(SingBoxClientConstruction, FolderNamedLikeTheCoreAndNoneInSubfolder_IsMissing) {
    HostFolder layout;
    layout.Folder(L"MorvaneCore.exe");
    layout.Folder(L"Halvora");
    const nlohmann::json described = layout.Run(L"describe");
    EXPECT_EQ(described["initializationError"],
              "MorvaneCore.exe is missing from the application directory: " + Narrow(layout.path(L"MorvaneCore.exe")));
}

}  // namespace
}  // namespace halvora::testing
