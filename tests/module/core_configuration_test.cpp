// What startV2Ray does before it starts a core, in-process: the rejections of
// links that give no core configuration (the core is never reached), and the
// edit that points the core's log at the local data folder.
#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halvora_test_support_embedded.h"
#include "tests/module/support/module_environment.h"
#include "tests/module/support/script_host.h"
#include "tests/runtime/support/fake_system.h"
#include "tests/runtime/support/runtime_environment.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/test_text.h"

namespace halvora::testing {
namespace {

using winrt::Halvora::Halvora;
using Peer = winrt::Halvora::HalvoraTestPeer;
using State = PromiseOutcome::State;

// Members are built in declaration order, so each test's module is created after its local data
// folder and fake system and destroyed before them.
class StartRejectionTest : public ::testing::TestWithParam<nlohmann::json> {
protected:
    LocalAppData appData_;
    FakeSystem fake_;
    std::unique_ptr<Halvora> module_ = std::make_unique<Halvora>();
};

// Keeps only the rejection table's rows that have a "link" member; every other row is left out of
// this suite's parameters.
std::vector<nlohmann::json> LinkRows() {
    std::vector<nlohmann::json> rows;
    for (const nlohmann::json& row : parseTable(testdata_module_start_rejections_json)) {
        if (row.contains("link")) {
            rows.push_back(row);
        }
    }
    return rows;
}

TEST_P(StartRejectionTest, RejectsWithTheConfigurationCodeBeforeAnyCore) {
    const nlohmann::json& row = GetParam();
    auto recorded = MakeRecordedPromise<std::string>();
    // Set beforehand so the last check can show that a rejected link leaves the flag untouched
    // rather than clearing it.
    Peer::CoreRunning(*module_).store(true);

    // Holds stderr captured for the length of the start, so the parser's lines stay out of the
    // test output.
    const CaptureStderr parserLines;
    // The row's "link" value is assembled into the link text before it is passed in.
    module_->startV2Ray(assembleText(row.at("link")), std::move(recorded.promise));

    EXPECT_EQ(recorded.outcome->value, RejectionOf("E_SINGBOX_CONFIG", row.at("message").get<std::string>()));
    // The absence of the runtime folder's process log is taken as proof that no core was started.
    EXPECT_EQ(::GetFileAttributesW(appData_.runtimeFile(L"sing-box-process.log").c_str()), INVALID_FILE_ATTRIBUTES)
        << "a core was started";
    EXPECT_TRUE(Peer::CoreRunning(*module_).load()) << "the flag is only written once a start is tried";
}

// Each instance takes its name from the row's "name" through testNameOf.
INSTANTIATE_TEST_SUITE_P(Table, StartRejectionTest, ::testing::ValuesIn(LinkRows()),
                         [](const ::testing::TestParamInfo<nlohmann::json>& info) {
                             return testNameOf(info.param.at("name").get<std::string>());
                         });

TEST(StartRejectionBytes, LinksThatAreNoUtf8_AreRejectedWithoutAnyCore) {
    LocalAppData appData;
    FakeSystem fake;
    Halvora module;
    // Bytes that are no UTF-8 in the scheme, and in the server address of an
    // otherwise readable shadowsocks link (where the generator's strict
    // UTF-8 check refuses them).
    const std::vector<std::pair<std::string, std::string>> cases{
        {"\xFF\xFEss://YWVzLTI1Ni1nY206cGFzcw==@192.0.2.1:8388", "Unable to parse the node configuration"},
        {"ss://YWVzLTI1Ni1nY206cGFzcw==@192.0.2.\xC3\x28:8388", "Unable to generate the sing-box configuration"},
    };
    // Both cases share one module, so the second start comes after the first one's rejection, each
    // with a promise of its own.
    for (const auto& [link, message] : cases) {
        auto recorded = MakeRecordedPromise<std::string>();
        const CaptureStderr generatorLines;
        module.startV2Ray(link, std::move(recorded.promise));
        EXPECT_EQ(recorded.outcome->value, RejectionOf("E_SINGBOX_CONFIG", message)) << link;
    }
    // One check after the loop covers both cases: neither start left a process log behind.
    EXPECT_EQ(::GetFileAttributesW(appData.runtimeFile(L"sing-box-process.log").c_str()), INVALID_FILE_ATTRIBUTES);
}

// --- the core log's path: tests/data/module_core_log_edits.json

class CoreLogEdit : public ::testing::TestWithParam<nlohmann::json> {
protected:
    FakeSystem fake_;
    // Starts with an empty answer; every row sets the folder it answers with before the edit runs.
    LocalFolderSeam seam_{L""};
};

TEST_P(CoreLogEdit, PointsTheLogAtTheLocalFolderOrFails) {
    const nlohmann::json& row = GetParam();
    // Package identity is given here, so only the row's folder and configuration decide whether
    // the edit succeeds.
    fake_.packageFamilyName = L"MorvaneVPN_8wekyb3d8bbwe";
    seam_.Answer(Widen(row.at("folder").get<std::string>()));
    const std::string configuration = row.at("configuration");

    // A null "expected" marks a row whose edit has to throw; any other value is the exact edited
    // configuration.
    if (row.at("expected").is_null()) {
        EXPECT_ANY_THROW(Peer::WithCoreLogInLocalFolder(configuration));
    } else {
        EXPECT_EQ(Peer::WithCoreLogInLocalFolder(configuration), row.at("expected").get<std::string>());
    }
}

// Every row of the log-edit table becomes an instance, named like the rejection rows.
INSTANTIATE_TEST_SUITE_P(Table, CoreLogEdit,
                         ::testing::ValuesIn(parseTable(testdata_module_core_log_edits_json).get<std::vector<nlohmann::json>>()),
                         [](const ::testing::TestParamInfo<nlohmann::json>& info) {
                             return testNameOf(info.param.at("name").get<std::string>());
                         });

// Same folder and configuration both times: the edit throws while there is no package family name
// and succeeds once one is set.
TEST(CoreLogEditIdentity, WithoutPackageIdentity_Fails) {
    FakeSystem fake;
    const LocalFolderSeam seam(L"C:\\L");
    EXPECT_ANY_THROW(Peer::WithCoreLogInLocalFolder("{\"log\":{}}"));
    fake.packageFamilyName = L"MorvaneVPN_8wekyb3d8bbwe";
    EXPECT_NO_THROW(Peer::WithCoreLogInLocalFolder("{\"log\":{}}"));
}

}  // namespace
}  // namespace halvora::testing
