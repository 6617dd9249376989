// The process's elevation (Wine: always elevated; the other answers through
// the seam) and the elevated relaunch, which really starts a copy of the test
// program with "runas".
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "halvora_test_support_embedded.h"
#include "host/elevation.h"
#include "host/host_state.h"
#include "host/host_system_calls.h"
#include "system_test_support.h"
#include "tests/support/test_text.h"

namespace nuvexwin {
namespace {

using namespace nuvexwin::testing;
using namespace std::chrono_literals;

// The token elevation the seam answers, and what it was asked about.
bool elevationRead = true;
// Copied into TokenIsElevated on every call; elevationRead alone decides whether the call reports
// success.
DWORD elevationValue = 0;
// Kept after the call so that the test can check afterwards that this handle was closed.
HANDLE askedToken = nullptr;
bool askedTokenWasToken = false;

// Checks that the handle is a real token by asking for its TokenType while it is still open. The
// value is written even when the call reports failure, so a row with read false and a non-zero
// value shows whether the host uses a value from a failed read.
BOOL ScriptedTokenElevation(HANDLE token, TOKEN_ELEVATION* elevation) noexcept {
    askedToken = token;
    TOKEN_TYPE type{};
    DWORD returned = 0;
    askedTokenWasToken = ::GetTokenInformation(token, TokenType, &type, sizeof(type), &returned) != FALSE;
    elevation->TokenIsElevated = elevationValue;
    return elevationRead ? TRUE : FALSE;
}

// Clears what the last call saw, then installs the script. The fixture's ScopedHostSystemCalls
// restores the real call.
void AnswerElevation(bool read, DWORD value) {
    elevationRead = read;
    elevationValue = value;
    askedToken = nullptr;
    askedTokenWasToken = false;
    HostSystem().getTokenElevation = &ScriptedTokenElevation;
}

TEST(IsProcessElevatedTest, Wine_Elevated) {
    // The real token is read; under Wine it answers elevated.
    EXPECT_TRUE(IsProcessElevated());
}

class TokenElevationTest : public ::testing::TestWithParam<nlohmann::json> {
protected:
    ScopedHostSystemCalls seam_;
};

TEST_P(TokenElevationTest, IsProcessElevated_TokenAnswer_ElevatedOnlyWhenReadAndNonZero) {
    const nlohmann::json& row = GetParam();
    AnswerElevation(row.at("read").get<bool>(), row.at("value").get<DWORD>());

    EXPECT_EQ(IsProcessElevated(), row.at("elevated").get<bool>());

    // The process's own token was asked, and closed afterwards.
    EXPECT_TRUE(askedTokenWasToken);
    DWORD flags = 0;
    // GetHandleInformation fails on a closed handle, so a false result means the host closed the
    // token it opened.
    EXPECT_FALSE(::GetHandleInformation(askedToken, &flags));
}

std::vector<nlohmann::json> TokenElevationRows() {
    const nlohmann::json table = halvora::testing::parseTable(testdata_token_elevation_answers_json);
    return std::vector<nlohmann::json>(table.begin(), table.end());
}

INSTANTIATE_TEST_SUITE_P(Table, TokenElevationTest, ::testing::ValuesIn(TokenElevationRows()),
                         [](const ::testing::TestParamInfo<nlohmann::json>& info) {
                             return halvora::testing::testNameOf(info.param.at("name").get<std::string>());
                         });

// The copy's command line: its program, then the switch alone.
bool EndsWithRelaunchSwitch(std::string commandLine) {
    // Trailing spaces are dropped first, so a command line that ends with the switch and then
    // spaces still matches.
    while (!commandLine.empty() && commandLine.back() == ' ') {
        commandLine.pop_back();
    }
    return commandLine.ends_with(" --morvane-elevated-relaunch");
}

LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// A message-only window standing in for the tray window, and the processes
// a test starts: both are gone when the test ends.
class RestartElevatedTest : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = &PlainWindowProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kWindowClass;
        ::RegisterClassExW(&windowClass);
        // HWND_MESSAGE makes a message-only window: it can receive posted commands but is never
        // shown.
        window_ = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    windowClass.hInstance, nullptr);
        ASSERT_NE(window_, nullptr);
        // Wine's desktop process, if this process starts it, is not the test's.
        ::GetDesktopWindow();
        // Taken after the desktop process exists, so TearDown ends only the processes the test
        // itself started.
        childrenBefore_ = ChildProcessIds();
    }
    void TearDown() override {
        // A global of the host. It is cleared before the window is destroyed, so a later test
        // cannot post to a dead handle.
        TrayWindowHandle = nullptr;
        // Copies get 5 s to write their marker and exit; any still running are terminated.
        EndChildProcessesNotIn(childrenBefore_, 5s);
        if (window_ != nullptr) {
            ::DestroyWindow(window_);
        }
        ::UnregisterClassW(kWindowClass, ::GetModuleHandleW(nullptr));
    }

    // The WM_COMMAND messages waiting for this thread (its windows included).
    std::vector<MSG> TakeCommands() const {
        std::vector<MSG> commands;
        MSG message{};
        // A null window takes this thread's own messages and those of all its windows, the
        // message-only window included.
        while (::PeekMessageW(&message, nullptr, WM_COMMAND, WM_COMMAND, PM_REMOVE)) {
            commands.push_back(message);
        }
        return commands;
    }

    static constexpr wchar_t kWindowClass[] = L"NuvexwinSystemTestTrayWindow";
    HWND window_ = nullptr;
    std::set<DWORD> childrenBefore_;
    ScopedHostSystemCalls seam_;
};

TEST_F(RestartElevatedTest, AlreadyElevated_TrueAndNothingLaunchedOrPosted) {
    ChildMarker marker(L"not_relaunched");
    TrayWindowHandle = window_;

    EXPECT_TRUE(RestartElevated());

    // Already elevated under Wine: no copy may write the marker within 1.5 s, and no new child
    // process may appear.
    EXPECT_EQ(marker.WaitForContent(1500ms), std::nullopt);
    std::set<DWORD> started;
    for (const DWORD id : ChildProcessIds()) {
        if (childrenBefore_.count(id) == 0) {
            started.insert(id);
        }
    }
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(TakeCommands().empty());
}

TEST_F(RestartElevatedTest, NotElevated_StartsCopyWithSwitchAndAsksTrayWindowToExit) {
    AnswerElevation(true, 0);
    ChildMarker marker(L"relaunched");
    TrayWindowHandle = window_;

    EXPECT_TRUE(RestartElevated());

    const auto commandLine = marker.WaitForContent(10s);
    ASSERT_TRUE(commandLine.has_value()) << "no copy of the program started";
    EXPECT_TRUE(EndsWithRelaunchSwitch(*commandLine)) << *commandLine;
    // The command is posted from this thread during RestartElevated, so it is already queued when
    // the marker appears.
    const std::vector<MSG> commands = TakeCommands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].hwnd, window_);
    EXPECT_EQ(commands[0].wParam, 1002u);
    EXPECT_EQ(commands[0].lParam, 0);
}

TEST_F(RestartElevatedTest, NotElevatedWithoutTrayWindow_StartsCopyAndPostsNothing) {
    AnswerElevation(true, 0);
    ChildMarker marker(L"relaunched_without_tray");
    TrayWindowHandle = nullptr;

    EXPECT_TRUE(RestartElevated());

    // Without a tray window, the copy still starts with the switch and nothing is posted.
    const auto commandLine = marker.WaitForContent(10s);
    ASSERT_TRUE(commandLine.has_value()) << "no copy of the program started";
    EXPECT_TRUE(EndsWithRelaunchSwitch(*commandLine)) << *commandLine;
    EXPECT_TRUE(TakeCommands().empty());
}

}  // namespace
}  // namespace nuvexwin
