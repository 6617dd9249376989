// The start's failures before a core runs: rule sets, the configuration
// file (creating, writing, flushing), the process log and a core that is no
// program. The rule-set and
// launch cases run in a host of their own, beside its own files.
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/runtime/support/core_fixture.h"
#include "tests/runtime/support/host_folder.h"

namespace halvora::testing {
namespace {

// text is prefix + the Windows error text of some code; gives the code.
std::optional<DWORD> WindowsErrorAfter(const std::string& text, const std::string& prefix) {
    // The code is taken from the last " (" so that parentheses earlier in the message text do not
    // interfere.
    const std::size_t open = text.rfind(" (");
    // The text must start with the prefix and end with ')', otherwise there is no code to read.
    if (text.rfind(prefix, 0) != 0 || open == std::string::npos || text.back() != ')') {
        return std::nullopt;
    }
    // stoul reads the digits after " (" and stops at the closing ')'.
    const DWORD code = static_cast<DWORD>(std::stoul(text.substr(open + 2)));
    // The whole text is rebuilt from the parsed code. For example, "P: text (5)" passes only if it
    // equals P plus WindowsErrorMessage(5), so a stray number cannot pass.
    if (text != prefix + Peer::WindowsErrorMessage(code)) {
        return std::nullopt;
    }
    return code;
}

// Rule sets are not checked in this fixture; only the configuration, log and write steps are
// reached here.
class StartFailure : public CoreFixture {};

TEST_F(StartFailure, ConfigurationPathTakenByAFolder_FailsToCreateTheFile) {
    // A folder sitting at the configuration path makes creating the file fail.
    ASSERT_TRUE(runtime::EnsureDirectory(Peer::ConfigurationPath(client_)));
    const SingBoxResponse response = StartCore();
    EXPECT_FALSE(response.success);
    const std::optional<DWORD> code =
        WindowsErrorAfter(response.message, "Unable to create the sing-box runtime configuration: ");
    ASSERT_TRUE(code.has_value()) << response.message;
    // The code is printed rather than asserted, because the test accepts whatever code Windows
    // gives.
    std::printf("[ figures  ] creating a file over a folder fails with %lu\n", static_cast<unsigned long>(*code));
    // From the third native log message on, a single attempt is logged, followed by the final
    // failure carrying the same text as the response.
    EXPECT_EQ(MessagesFrom(2), (std::vector<std::string>{"Starting MorvaneCore.exe (attempt 1 of 2)",
                                                         "MorvaneCore.exe failed to start after recovery: " +
                                                             response.message}));
}

// Here it is the process log path that is taken by a folder, and the start must leave no
// configuration file behind.
TEST_F(StartFailure, ProcessLogTakenByAFolder_FailsAndDeletesTheConfiguration) {
    ASSERT_TRUE(runtime::EnsureDirectory(Peer::ProcessLogPath(client_)));
    const SingBoxResponse response = StartCore();
    EXPECT_FALSE(response.success);
    EXPECT_TRUE(WindowsErrorAfter(response.message, "Unable to create sing-box-process.log: ").has_value())
        << response.message;
    EXPECT_FALSE(ConfigurationExists());
    EXPECT_EQ(Messages().back(), "MorvaneCore.exe failed to start after recovery: " + response.message);
}

// Combines the core fixture with a SystemFault parameter, so each row arms one fake before the
// start.
class StartWriteFault : public StartFailure, public ::testing::WithParamInterface<SystemFault> {};

TEST_P(StartWriteFault, FailsWithItsTextDeletesTheFileAndLaunchesNothing) {
    // The fault is armed before StartCore, so the first configuration write or flush meets it.
    GetParam().arrange(fake_);
    const SingBoxResponse response = StartCore();
    EXPECT_FALSE(response.success);
    // The expected text is the row's prefix plus the Windows message of the row's code.
    EXPECT_EQ(response.message, GetParam().textPrefix + Peer::WindowsErrorMessage(GetParam().code));
    EXPECT_FALSE(ConfigurationExists());
    EXPECT_EQ(MessagesFrom(2), (std::vector<std::string>{"Starting MorvaneCore.exe (attempt 1 of 2)",
                                                         "MorvaneCore.exe failed to start after recovery: " +
                                                             response.message}));
}

// Each row fails one step of writing the configuration, and names the prefix and the code the
// client must report for it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartWriteFault,
    ::testing::Values(
        SystemFault{"WriteFails", [](FakeSystem& fake) { fake.writeFailure = ERROR_DISK_FULL; },
                   "Unable to write the sing-box runtime configuration: ", ERROR_DISK_FULL},
        // A short write has no error code of its own: it counts as a write fault.
        SystemFault{"ShortWrite", [](FakeSystem& fake) { fake.shortWrite = true; },
                   "Unable to write the sing-box runtime configuration: ", ERROR_WRITE_FAULT},
        SystemFault{"FlushFails", [](FakeSystem& fake) { fake.flushFailure = ERROR_IO_DEVICE; },
                   "Unable to flush the sing-box runtime configuration: ", ERROR_IO_DEVICE}),
    [](const auto& info) { return std::string(info.param.name); });

// A host whose core is a placeholder file: it is never launched unless the
// rule sets pass.
class HostStart : public ::testing::Test {
protected:
    // Every host start has a core file, but it is text, so a launch, if attempted, must fail.
    HostStart() { layout_.File(L"MorvaneCore.exe", "not a program"); }

    // Runs the host program with the start argument and returns the JSON it prints.
    nlohmann::json Start() { return layout_.Run(L"start"); }
    std::wstring Runtime(const std::wstring& name) const { return layout_.appData().runtimeFile(name); }
    std::vector<std::string> Messages() const { return layout_.appData().NativeLogMessages(); }

    HostFolder layout_;
};

// With no Rules folder at all, the reported path is geosite-cn.srs, the first rule set checked.
TEST_F(HostStart, NoRulesFolder_NamesTheFirstRuleSet) {
    const nlohmann::json result = Start();
    const std::string text =
        "Bundled sing-box rule set is missing or empty: " + Narrow(layout_.path(L"Rules\\geosite-cn.srs"));
    EXPECT_FALSE(result["success"].get<bool>());
    EXPECT_EQ(result["message"], text);
    EXPECT_EQ(Messages().back(), text);
}

// The rule sets are handled in order: geosite-cn is copied, the empty geosite-private stops the
// start, and geoip-cn is never copied. The core is never started.
TEST_F(HostStart, EmptySecondRuleSet_KeepsTheFirstCopy) {
    layout_.RuleSets();
    layout_.File(L"Rules\\geosite-private.srs", "");
    const nlohmann::json result = Start();
    const std::string text =
        "Bundled sing-box rule set is missing or empty: " + Narrow(layout_.path(L"Rules\\geosite-private.srs"));
    EXPECT_EQ(result["message"], text);
    EXPECT_EQ(ReadWholeFile(Runtime(L"Rules\\geosite-cn.srs")), "rule set geosite-cn.srs");
    EXPECT_FALSE(runtime::FileExists(Runtime(L"Rules\\geoip-cn.srs")));
    const std::vector<std::string> messages = Messages();
    EXPECT_EQ(messages.back(), text);
    for (const std::string& message : messages) {
        EXPECT_EQ(message.find("Starting MorvaneCore.exe"), std::string::npos) << message;
    }
}

// A folder in a rule set's place is reported with the same missing-or-empty text as an absent
// file.
TEST_F(HostStart, RuleSetThatIsAFolder_IsMissing) {
    layout_.File(L"Rules\\geosite-cn.srs", "a");
    layout_.File(L"Rules\\geosite-private.srs", "b");
    layout_.Folder(L"Rules\\geoip-cn.srs");
    const nlohmann::json result = Start();
    EXPECT_EQ(result["message"],
              "Bundled sing-box rule set is missing or empty: " + Narrow(layout_.path(L"Rules\\geoip-cn.srs")));
}

// A file named Rules in the runtime folder blocks the rule-set directory, and the error reported
// is ERROR_ALREADY_EXISTS.
TEST_F(HostStart, RulesNameTakenByAFileInTheRuntimeFolder_CannotCreateTheFolder) {
    layout_.RuleSets();
    ASSERT_TRUE(runtime::EnsureDirectory(layout_.appData().runtimeFolder()));
    {
        // Opening with wb creates the empty file that takes the Rules name.
        std::FILE* file = _wfopen(Runtime(L"Rules").c_str(), L"wb");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    const nlohmann::json result = Start();
    EXPECT_EQ(result["message"], "Unable to create the sing-box rule-set directory: " + Narrow(Runtime(L"Rules")) +
                                     ": " + Peer::WindowsErrorMessage(ERROR_ALREADY_EXISTS));
}

// A folder at the destination of the first rule set makes its copy fail, and the message names the
// source path.
TEST_F(HostStart, CopyOverAFolder_CannotInstallTheRuleSet) {
    layout_.RuleSets();
    ASSERT_TRUE(runtime::EnsureDirectory(layout_.appData().runtimeFolder()));
    ASSERT_TRUE(runtime::EnsureDirectory(Runtime(L"Rules")));
    ASSERT_TRUE(runtime::EnsureDirectory(Runtime(L"Rules\\geosite-cn.srs")));
    const nlohmann::json result = Start();
    const std::string prefix =
        "Unable to install bundled sing-box rule set " + Narrow(layout_.path(L"Rules\\geosite-cn.srs")) + ": ";
    EXPECT_TRUE(WindowsErrorAfter(result["message"].get<std::string>(), prefix).has_value()) << result["message"];
}

// A text file cannot be launched. The last two messages show only attempt 1 and then the final
// failure, so no second attempt follows.
TEST_F(HostStart, CoreThatIsNoProgram_CannotBeLaunchedAndIsNotRetried) {
    layout_.RuleSets();
    const nlohmann::json result = Start();
    const std::string message = result["message"].get<std::string>();
    const std::optional<DWORD> code = WindowsErrorAfter(message, "CreateProcessW could not launch MorvaneCore.exe: ");
    ASSERT_TRUE(code.has_value()) << message;
    std::printf("[ figures  ] launching a text file fails with %lu\n", static_cast<unsigned long>(*code));
    const std::vector<std::string> messages = Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], "Starting MorvaneCore.exe (attempt 1 of 2)");
    EXPECT_EQ(messages.back(), "MorvaneCore.exe failed to start after recovery: " + message);
    // The process log survives the failed launch, while the configuration file does not.
    EXPECT_TRUE(runtime::FileExists(Runtime(L"sing-box-process.log")));
    // The configuration file is gone again.
    WIN32_FIND_DATAW found{};
    // The search pattern matches any runtime configuration name; finding none means it was
    // deleted.
    HANDLE search = ::FindFirstFileW(Runtime(L"sing-box-runtime-*.json").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE);
    if (search != INVALID_HANDLE_VALUE) {
        ::FindClose(search);
    }
}

}  // namespace
}  // namespace halvora::testing
