// The real nuvexwin.exe, launched from a private copy of the program folder
// with a script bundle of the test's own: start-up and its failures, the
// single-instance hand-off, the elevated relaunch's wait for the mutex, the
// tray window's messages, close-to-tray, the shutdown watchdog and the
// relaunch request of an already elevated process.
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/win32/text_conversion.h"
#include "common/win32/unique_handle.h"
#include "halvora_test_support_embedded.h"
#include "tests/host/support/host_process.h"
#include "tests/support/test_text.h"

namespace {

using halvora::testing::HostProcess;
using halvora::testing::HostProgramFolder;
using halvora::testing::IsCallResult;
using halvora::testing::IsWindowStateEvent;
using halvora::testing::WaitForTranscriptLine;
using halvora::testing::WaitUntil;
using morvane::win32::UniqueKernelHandle;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The host's message and command values.
constexpr UINT kTrayCallbackMessage = WM_USER + 1;
constexpr WPARAM kTrayIconId = 1003;
constexpr WPARAM kMenuExitId = 1002;

// Start-up under Wine, up to the tray window, takes a few seconds at most;
// hiding a shown window waits about 2 s for X11 without a window manager.
constexpr auto kStartUpTimeout = 20s;
constexpr auto kWindowChangeTimeout = 10s;
// An orderly exit ends well before the 20 s watchdog would.
constexpr auto kOrderlyExitTimeout = 15s;
// Under Wine without a window manager, hiding a shown window holds the host's
// UI thread about 2 s, and the deactivation that the hide causes reaches the
// host only afterwards. A click posted before then would meet that pending
// deactivation (and, as the left-click rule says, hide instead of show), which
// a real click cannot do: wait until the hide has settled.
constexpr auto kHideSettle = 3s;

json transcriptStep() { return {{"transcript", halvora::testing::kHostTranscriptName}}; }
json callStep(const std::string& name) { return {{"call", name}, {"args", json::array()}}; }
json waitStep(int milliseconds) { return {{"wait", milliseconds}}; }

// A script that answers once and then stays, so the instance keeps running.
json lingeringBundle() {
    return json::array({transcriptStep(), callStep("TrayIconModule.getWindowAppState"), waitStep(100000)});
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool isShown(HWND window) { return window != nullptr && ::IsWindowVisible(window) && !::IsIconic(window); }

std::vector<json> rowsOf(std::string_view table) {
    const json rows = halvora::testing::parseTable(table);
    return std::vector<json>(rows.begin(), rows.end());
}

std::string rowName(const ::testing::TestParamInfo<json>& info) {
    return halvora::testing::testNameOf(info.param.at("name").get<std::string>());
}

// Holds the single-instance mutex as a running instance would, on a thread of
// its own (a mutex belongs to a thread), until released.
class InstanceMutexHolder {
public:
    InstanceMutexHolder() {
        thread_ = std::thread([this] {
            UniqueKernelHandle mutex(::CreateMutexW(nullptr, TRUE, halvora::testing::kHostInstanceMutex));
            created_ = mutex.valid() && ::GetLastError() != ERROR_ALREADY_EXISTS;
            ::SetEvent(held_.get());
            ::WaitForSingleObject(release_.get(), INFINITE);
            if (mutex) {
                ::ReleaseMutex(mutex.get());
            }
        });
        ::WaitForSingleObject(held_.get(), INFINITE);
    }
    ~InstanceMutexHolder() { Release(); }
    InstanceMutexHolder(const InstanceMutexHolder&) = delete;
    InstanceMutexHolder& operator=(const InstanceMutexHolder&) = delete;

    // True when this holder made the mutex (no other instance had it).
    [[nodiscard]] bool created() const { return created_; }
    void Release() {
        if (thread_.joinable()) {
            ::SetEvent(release_.get());
            thread_.join();
        }
    }

private:
    UniqueKernelHandle held_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueKernelHandle release_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> created_{false};
    std::thread thread_;
};

class NuvexwinProcessTest : public ::testing::Test {
protected:
    // Launches an instance whose main window is shown and whose tray window exists.
    void StartShown(HostProcess& host, HWND& mainWindow, HWND& trayWindow) {
        trayWindow = host.WaitForTrayWindow(kStartUpTimeout);
        mainWindow = host.MainWindow();
        ASSERT_NE(trayWindow, nullptr) << "no tray window; running " << host.IsRunning() << ", main window "
                                       << (mainWindow != nullptr) << ", shown " << isShown(mainWindow)
                                       << ", transcript lines " << folder_.ReadTranscript().size();
        mainWindow = host.WaitForMainWindow(kStartUpTimeout);
        ASSERT_NE(mainWindow, nullptr) << "no main window";
        ASSERT_TRUE(WaitUntil([&] { return isShown(mainWindow); }, kStartUpTimeout)) << "main window not shown";
    }

    // Ends the instance through its tray menu's exit command and expects an orderly exit.
    static void ExitThroughTray(HostProcess& host, HWND trayWindow) {
        ASSERT_TRUE(::PostMessageW(trayWindow, WM_COMMAND, kMenuExitId, 0));
        const auto exitCode = host.WaitForExit(kOrderlyExitTimeout);
        ASSERT_TRUE(exitCode.has_value()) << "no exit after the exit command";
        EXPECT_EQ(*exitCode, 0u);
    }

    HostProgramFolder folder_;
};

// 1. Start-up and exit through the script.

TEST_F(NuvexwinProcessTest, StartUp_PlainLaunch_BorderlessWindowAtWorkAreaCornerAndBothModulesAnswer) {
    folder_.WriteBundle(json::array({transcriptStep(), callStep("TrayIconModule.getWindowAppState"),
                                     callStep("Halvora.getVpnStatus"), waitStep(1500),
                                     callStep("TrayIconModule.ExitApp"), waitStep(3000)}));
    HostProcess host(folder_);
    HWND mainWindow = nullptr;
    HWND trayWindow = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartShown(host, mainWindow, trayWindow));

    RECT workArea{};
    ASSERT_TRUE(::SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0));
    RECT rect{};
    ASSERT_TRUE(::GetWindowRect(mainWindow, &rect));
    EXPECT_EQ(rect.right - rect.left, 420);
    EXPECT_EQ(rect.bottom - rect.top, 720);
    // The work area's size places it; its origin is not added.
    EXPECT_EQ(rect.left, (workArea.right - workArea.left) - 420);
    EXPECT_EQ(rect.top, (workArea.bottom - workArea.top) - 720);
    const LONG_PTR style = ::GetWindowLongPtrW(mainWindow, GWL_STYLE);
    EXPECT_EQ(style & WS_CAPTION, 0) << "title bar or border";
    EXPECT_EQ(style & WS_THICKFRAME, 0) << "sizing border";
    EXPECT_NE(style & WS_MINIMIZEBOX, 0) << "not minimizable";

    const auto exitCode = host.WaitForExit(30s);
    ASSERT_TRUE(exitCode.has_value()) << "still running after ExitApp";
    EXPECT_EQ(*exitCode, 0u);
    EXPECT_LT(secondsSince(host.launchedAt()), 15.0) << "ended by the watchdog, not by the orderly exit";

    const std::vector<json> transcript = folder_.ReadTranscript();
    json windowState;
    bool vpnStopped = false;
    bool inactiveSent = false;
    for (const json& line : transcript) {
        if (IsCallResult(line, "TrayIconModule.getWindowAppState")) {
            windowState = line["result"];
        }
        vpnStopped = vpnStopped || (IsCallResult(line, "Halvora.getVpnStatus") && line["result"] == "stopped");
        inactiveSent = inactiveSent || IsWindowStateEvent(line, "inactive");
    }
    // The app shows its window, which takes the activation, before the script runs.
    EXPECT_EQ(windowState, "active");
    EXPECT_TRUE(vpnStopped) << "no \"stopped\" from Halvora.getVpnStatus";
    EXPECT_TRUE(inactiveSent) << "the destroyed active window sent no \"inactive\"";
}

// What start-up handed the app: the bundle as a file URL of the program's
// folder, and the package providers in their order.
TEST_F(NuvexwinProcessTest, StartUp_PlainLaunch_AppGivenBundleUrlAndProvidersInOrder) {
    folder_.WriteBundle(lingeringBundle());
    HostProcess host(folder_);
    const HWND trayWindow = host.WaitForTrayWindow(kStartUpTimeout);
    ASSERT_NE(trayWindow, nullptr);
    const auto given = WaitForTranscriptLine(
        folder_, [](const json& line) { return line.is_object() && line.contains("appHost"); }, 10s);
    ASSERT_TRUE(given.has_value()) << "the app host recorded nothing";
    const json& app = (*given)["appHost"];

    const std::string root = app.value("bundleRootPath", "");
    constexpr std::string_view kScheme = "file://";
    constexpr std::string_view kBundleFolder = "\\Bundle\\";
    ASSERT_TRUE(root.starts_with(kScheme)) << root;
    ASSERT_TRUE(root.ends_with(kBundleFolder)) << root;
    const std::string folder = root.substr(kScheme.size(), root.size() - kScheme.size() - kBundleFolder.size());
    EXPECT_TRUE(halvora::testing::SameFolder(morvane::win32::Utf8ToWide(folder), folder_.path())) << root;
    EXPECT_EQ(app["javaScriptBundleFile"], "index.windows");
    EXPECT_EQ(app["componentName"], "nuvexwin");
    EXPECT_EQ(app["packageProviders"],
              json::array({"ReactNativeAsyncStorage.ReactPackageProvider", "Halvora.ReactPackageProvider",
                           "RNSVG.ReactPackageProvider", "nuvexwin.CompReactPackageProvider"}));
    ExitThroughTray(host, trayWindow);
}

TEST_F(NuvexwinProcessTest, ExitApp_CalledTwice_OneOrderlyExitWithCodeZero) {
    folder_.WriteBundle(json::array({transcriptStep(), callStep("TrayIconModule.ExitApp"),
                                     callStep("TrayIconModule.ExitApp"), waitStep(5000)}));
    HostProcess host(folder_);
    ASSERT_NE(host.WaitForTrayWindow(kStartUpTimeout), nullptr);

    const auto exitCode = host.WaitForExit(30s);
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_EQ(*exitCode, 0u);
    EXPECT_LT(secondsSince(host.launchedAt()), 15.0) << "ended by the watchdog, not by the orderly exit";
}

// 2. A platform piece that cannot be loaded ends start-up with its HRESULT.

class StartUpFailureTest : public NuvexwinProcessTest, public ::testing::WithParamInterface<json> {};

TEST_P(StartUpFailureTest, StartUp_LibraryUnusable_EndsWithItsErrorBeforeTheTrayWindow) {
    const json& row = GetParam();
    const std::wstring file = std::filesystem::path(row.at("file").get<std::string>()).wstring();
    if (row.at("content").is_null()) {
        folder_.Remove(file);
    } else {
        folder_.Write(file, row.at("content").get<std::string>());
    }
    folder_.WriteBundle(lingeringBundle());
    HostProcess host(folder_);

    bool trayWindowSeen = false;
    bool mainWindowShown = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
            trayWindowSeen = trayWindowSeen || host.TrayWindow() != nullptr;
            mainWindowShown = mainWindowShown || isShown(host.MainWindow());
            return !host.IsRunning();
        },
        30s))
        << "still running without " << row.at("file");
    const auto exitCode = host.WaitForExit(0ms);
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_EQ(*exitCode, row.at("exitCode").get<DWORD>());
    EXPECT_FALSE(trayWindowSeen);
    EXPECT_FALSE(mainWindowShown);
}

INSTANTIATE_TEST_SUITE_P(Table, StartUpFailureTest, ::testing::ValuesIn(rowsOf(testdata_nuvexwin_start_up_failures_json)),
                         rowName);

// 3. A second launch hands over to the running instance.

class HandOffTest : public NuvexwinProcessTest, public ::testing::WithParamInterface<json> {};

TEST_P(HandOffTest, SecondLaunch_FirstInstanceRunning_ExitsZeroAndFirstWindowComesForward) {
    folder_.WriteBundle(lingeringBundle());
    HostProcess first(folder_);
    HWND mainWindow = nullptr;
    HWND trayWindow = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartShown(first, mainWindow, trayWindow));

    if (GetParam().at("prepare") == "trayClick") {
        ASSERT_TRUE(::PostMessageW(trayWindow, kTrayCallbackMessage, kTrayIconId, WM_LBUTTONUP));
        ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(mainWindow); }, kWindowChangeTimeout))
            << "the click did not hide the window";
        std::this_thread::sleep_for(kHideSettle);
    } else {
        ::ShowWindow(mainWindow, SW_MINIMIZE);
        ASSERT_TRUE(WaitUntil([&] { return ::IsIconic(mainWindow) != FALSE; }, kWindowChangeTimeout))
            << "not minimized";
        // The deactivation that comes with it may hide the window to the tray as well.
        std::this_thread::sleep_for(kHideSettle);
    }

    // The second launch searches the message-only windows only.
    ASSERT_NE(first.WaitForMessageOnlyTrayWindow(kStartUpTimeout), nullptr)
        << "the tray window is not among the message-only windows, where a second launch looks for it";
    HostProcess second(folder_);
    const auto exitCode = second.WaitForExit(10s);
    const double handOffSeconds = secondsSince(second.launchedAt());
    ASSERT_TRUE(exitCode.has_value()) << "the second instance did not end";
    EXPECT_EQ(*exitCode, 0u);
    EXPECT_LT(handOffSeconds, 5.0) << "the hand-off did not find the tray window at once";

    EXPECT_TRUE(WaitUntil([&] { return isShown(mainWindow) && ::GetForegroundWindow() == mainWindow; },
                          kWindowChangeTimeout))
        << "visible " << ::IsWindowVisible(mainWindow) << ", minimized " << ::IsIconic(mainWindow)
        << ", foreground " << (::GetForegroundWindow() == mainWindow) << "; second launch ended after "
        << handOffSeconds << " s";
    EXPECT_TRUE(first.IsRunning());
    ExitThroughTray(first, trayWindow);
}

INSTANTIATE_TEST_SUITE_P(Table, HandOffTest, ::testing::ValuesIn(rowsOf(testdata_nuvexwin_hand_off_cases_json)),
                         rowName);

// 4. An instance that holds the mutex but has no tray window.

TEST_F(NuvexwinProcessTest, SecondLaunch_NoTrayWindow_GivesUpAfterAboutTwoSecondsShowingNothing) {
    InstanceMutexHolder holder;
    ASSERT_TRUE(holder.created()) << "another instance holds the mutex";
    folder_.WriteBundle(lingeringBundle());
    HostProcess second(folder_);

    bool anyWindow = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
            anyWindow = anyWindow || second.TrayWindow() != nullptr || second.MainWindow() != nullptr;
            return !second.IsRunning();
        },
        10s))
        << "still looking after 10 s";
    const double elapsed = secondsSince(second.launchedAt());
    const auto exitCode = second.WaitForExit(0ms);
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_EQ(*exitCode, 0u);
    EXPECT_GE(elapsed, 1.8) << "fewer than 20 tries 100 ms apart";
    EXPECT_FALSE(anyWindow);
}

// 5. The elevated copy waits for the single-instance mutex.

TEST_F(NuvexwinProcessTest, ElevatedRelaunch_NoInstanceRunning_StartsNormally) {
    folder_.WriteBundle(lingeringBundle());
    HostProcess host(folder_, {halvora::testing::kHostElevatedRelaunchSwitch});
    HWND mainWindow = nullptr;
    HWND trayWindow = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartShown(host, mainWindow, trayWindow));
    ExitThroughTray(host, trayWindow);
}

TEST_F(NuvexwinProcessTest, ElevatedRelaunch_MutexReleasedAfterOneSecond_StartsOnceItIsFree) {
    InstanceMutexHolder holder;
    ASSERT_TRUE(holder.created()) << "another instance holds the mutex";
    folder_.WriteBundle(lingeringBundle());
    HostProcess host(folder_, {halvora::testing::kHostElevatedRelaunchSwitch});

    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(host.IsRunning()) << "gave up instead of waiting";
    EXPECT_EQ(host.TrayWindow(), nullptr) << "started while the mutex was held";
    holder.Release();

    const HWND trayWindow = host.WaitForTrayWindow(kStartUpTimeout);
    ASSERT_NE(trayWindow, nullptr) << "did not start once the mutex was free";
    EXPECT_NE(host.WaitForMainWindow(kStartUpTimeout), nullptr);
    ExitThroughTray(host, trayWindow);
}

TEST_F(NuvexwinProcessTest, ElevatedRelaunch_RunningInstanceTerminated_TakesAbandonedMutexAndStarts) {
    folder_.WriteBundle(lingeringBundle());
    HostProcess first(folder_);
    ASSERT_NE(first.WaitForTrayWindow(kStartUpTimeout), nullptr);

    HostProcess copy(folder_, {halvora::testing::kHostElevatedRelaunchSwitch});
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(copy.IsRunning()) << "gave up instead of waiting";
    EXPECT_EQ(copy.TrayWindow(), nullptr) << "started while the first instance held the mutex";
    EXPECT_TRUE(first.IsRunning());
    EXPECT_TRUE(first.MainWindow() != nullptr && ::IsWindowVisible(first.MainWindow()))
        << "the waiting copy took the first instance's window away";

    // As the watchdog would: the first instance ends without releasing the mutex.
    ASSERT_TRUE(::TerminateProcess(first.handle(), 0));
    const HWND trayWindow = copy.WaitForTrayWindow(kStartUpTimeout);
    ASSERT_NE(trayWindow, nullptr) << "did not start with the abandoned mutex";
    ExitThroughTray(copy, trayWindow);
}

TEST_F(NuvexwinProcessTest, ElevatedRelaunch_MutexNeverFreed_ExitsZeroAfterThirtySeconds) {
    InstanceMutexHolder holder;
    ASSERT_TRUE(holder.created()) << "another instance holds the mutex";
    folder_.WriteBundle(lingeringBundle());
    HostProcess host(folder_, {halvora::testing::kHostElevatedRelaunchSwitch});

    bool trayWindowSeen = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
            trayWindowSeen = trayWindowSeen || host.TrayWindow() != nullptr;
            return !host.IsRunning();
        },
        45s));
    const double elapsed = secondsSince(host.launchedAt());
    const auto exitCode = host.WaitForExit(0ms);
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_EQ(*exitCode, 0u);
    EXPECT_GE(elapsed, 29.5) << "did not wait the full 30 s";
    EXPECT_LT(elapsed, 40.0);
    EXPECT_FALSE(trayWindowSeen);
}

// 6. The tray window's messages.

class ToggleMessageTest : public NuvexwinProcessTest, public ::testing::WithParamInterface<json> {};

TEST_P(ToggleMessageTest, ToggleMessage_ShownThenHidden_TogglesAndReportsActiveState) {
    const json& row = GetParam();
    folder_.WriteBundle(lingeringBundle());
    HostProcess host(folder_);
    HWND mainWindow = nullptr;
    HWND trayWindow = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartShown(host, mainWindow, trayWindow));
    ASSERT_TRUE(WaitForTranscriptLine(
        folder_, [](const json& line) { return IsCallResult(line, "TrayIconModule.getWindowAppState"); }, 10s))
        << "the script did not run";
    const auto toggle = [&] {
        return ::PostMessageW(trayWindow, row.at("message").get<UINT>(), row.at("wParam").get<WPARAM>(),
                              row.at("lParam").get<LPARAM>());
    };

    ASSERT_TRUE(toggle());
    ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(mainWindow); }, kWindowChangeTimeout)) << "not hidden";
    std::this_thread::sleep_for(kHideSettle);
    ASSERT_TRUE(toggle());
    ASSERT_TRUE(WaitUntil([&] { return isShown(mainWindow) && ::GetForegroundWindow() == mainWindow; },
                          kWindowChangeTimeout))
        << "not shown in the foreground";
    const auto active = WaitForTranscriptLine(
        folder_, [](const json& line) { return IsWindowStateEvent(line, "active"); }, 5s);
    ASSERT_TRUE(active.has_value()) << "no \"active\" event when shown";

    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(toggle());
    ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(mainWindow); }, kWindowChangeTimeout)) << "not hidden again";
    // "inactive" follows the "active" of the show.
    EXPECT_TRUE(WaitUntil(
        [&] {
            bool afterActive = false;
            for (const json& line : folder_.ReadTranscript()) {
                if (IsWindowStateEvent(line, "active")) {
                    afterActive = true;
                } else if (afterActive && IsWindowStateEvent(line, "inactive")) {
                    return true;
                }
            }
            return false;
        },
        5s))
        << "no \"inactive\" event after hiding the active window";
    EXPECT_TRUE(host.IsRunning());
    ExitThroughTray(host, trayWindow);
}

INSTANTIATE_TEST_SUITE_P(Table, ToggleMessageTest, ::testing::ValuesIn(rowsOf(testdata_nuvexwin_toggle_messages_json)),
                         rowName);

TEST_F(NuvexwinProcessTest, TrayMessage_OtherMouseMessages_ChangeNothing) {
    folder_.WriteBundle(lingeringBundle());
    HostProcess host(folder_);
    HWND mainWindow = nullptr;
    HWND trayWindow = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartShown(host, mainWindow, trayWindow));

    for (const LPARAM mouse : {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_MOUSEMOVE, WM_RBUTTONDOWN}) {
        ASSERT_TRUE(::PostMessageW(trayWindow, kTrayCallbackMessage, kTrayIconId, mouse));
    }
    // A menu command the host does not know.
    ASSERT_TRUE(::PostMessageW(trayWindow, WM_COMMAND, 4242, 0));
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(isShown(mainWindow));
    EXPECT_TRUE(host.IsRunning());
    ExitThroughTray(host, trayWindow);
}

// Dispatches what Windows sent to the test's own window.
void pumpMessages() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    return WaitUntil(
        [&] {
            pumpMessages();
            return condition();
        },
        timeout);
}

TEST_F(NuvexwinProcessTest, Deactivation_OtherWindowTakesForeground_AutoHidesAndIgnoresAClickRightAfter) {
    folder_.WriteBundle(lingeringBundle());
    HostProcess host(folder_);
    HWND mainWindow = nullptr;
    HWND trayWindow = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartShown(host, mainWindow, trayWindow));
    // As a second launch would: shown and in the foreground.
    ASSERT_TRUE(::PostMessageW(trayWindow, WM_APP + 1, 0, 0));
    ASSERT_TRUE(WaitUntil([&] { return ::GetForegroundWindow() == mainWindow; }, kWindowChangeTimeout))
        << "the main window never came to the foreground";

    // Another program's window takes the activation away.
    const HWND other = ::CreateWindowExW(0, L"STATIC", L"other program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200,
                                         100, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(other, nullptr);
    // X11 may still deliver the focus of the main window's own activation after
    // this one, and Wine then gives it the foreground back: like a user who
    // clicks the other window again, take it again while it is not there.
    int foregroundTakes = 0;
    ASSERT_TRUE(pumpUntil(
        [&] {
            if (::IsWindowVisible(mainWindow) && ::GetForegroundWindow() != other) {
                ::SetForegroundWindow(other);
                ++foregroundTakes;
            }
            return !::IsWindowVisible(mainWindow);
        },
        kWindowChangeTimeout))
        << "not hidden after losing the activation; the other window took the foreground " << foregroundTakes
        << " times; foreground now " << (::GetForegroundWindow() == mainWindow ? "the main window" : "another window");
    // Right after the automatic hide, a click (as the one that took the activation away) does nothing.
    ASSERT_TRUE(::PostMessageW(trayWindow, kTrayCallbackMessage, kTrayIconId, WM_LBUTTONUP));
    pumpUntil([] { return false; }, kHideSettle);
    EXPECT_FALSE(::IsWindowVisible(mainWindow)) << "a click right after the automatic hide showed the window";

    // Later than 400 ms after it, a click shows the window in the foreground.
    ASSERT_TRUE(::PostMessageW(trayWindow, kTrayCallbackMessage, kTrayIconId, WM_LBUTTONUP));
    EXPECT_TRUE(pumpUntil([&] { return isShown(mainWindow) && ::GetForegroundWindow() == mainWindow; },
                          kWindowChangeTimeout))
        << "the later click did not show the window";
    ::DestroyWindow(other);
    pumpMessages();
    ExitThroughTray(host, trayWindow);
}

// 7. Closing the main window hides it to the tray.

class CloseMessageTest : public NuvexwinProcessTest, public ::testing::WithParamInterface<json> {};

TEST_P(CloseMessageTest, CloseRequest_WindowShown_HidesInsteadOfClosingAndNextClickShows) {
    const json& row = GetParam();
    folder_.WriteBundle(lingeringBundle());
    HostProcess host(folder_);
    HWND mainWindow = nullptr;
    HWND trayWindow = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartShown(host, mainWindow, trayWindow));

    ASSERT_TRUE(::PostMessageW(mainWindow, row.at("message").get<UINT>(), row.at("wParam").get<WPARAM>(), 0));
    ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(mainWindow); }, kWindowChangeTimeout)) << "not hidden";
    std::this_thread::sleep_for(kHideSettle);
    EXPECT_TRUE(::IsWindow(mainWindow)) << "the window was closed";
    EXPECT_TRUE(host.IsRunning());

    // A hide without a recorded time: the click right after shows the window again.
    const auto clicked = Clock::now();
    ASSERT_TRUE(::PostMessageW(trayWindow, kTrayCallbackMessage, kTrayIconId, WM_LBUTTONUP));
    EXPECT_TRUE(WaitUntil([&] { return isShown(mainWindow); }, kWindowChangeTimeout)) << "the click did not show it";
    EXPECT_LT(secondsSince(clicked), 5.0);
    ExitThroughTray(host, trayWindow);
}

INSTANTIATE_TEST_SUITE_P(Table, CloseMessageTest, ::testing::ValuesIn(rowsOf(testdata_nuvexwin_close_messages_json)),
                         rowName);

// 8. A shutdown that hangs is ended by the watchdog.

TEST_F(NuvexwinProcessTest, Shutdown_ScriptThreadBusy_WatchdogEndsProcessWithZeroAfterTwentySeconds) {
    folder_.WriteBundle(json::array({transcriptStep(), callStep("TrayIconModule.ExitApp"), {{"busy", 60000}}}));
    HostProcess host(folder_);
    HWND mainWindow = host.WaitForMainWindow(kStartUpTimeout);
    ASSERT_NE(mainWindow, nullptr);
    ASSERT_TRUE(WaitForTranscriptLine(
        folder_, [](const json& line) { return line.value("call", "") == "TrayIconModule.ExitApp"; }, 15s))
        << "ExitApp was not called";
    const auto requested = Clock::now();

    // The exit ran (the window is gone) but the app cannot finish while the script is busy.
    EXPECT_TRUE(WaitUntil([&] { return !::IsWindow(mainWindow); }, kWindowChangeTimeout)) << "window not destroyed";
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(host.IsRunning()) << "ended before the watchdog";

    const auto exitCode = host.WaitForExit(45s);
    ASSERT_TRUE(exitCode.has_value()) << "the watchdog did not end the process";
    const double elapsed = secondsSince(requested);
    EXPECT_EQ(*exitCode, 0u);
    EXPECT_GE(elapsed, 19.0);
    EXPECT_LT(elapsed, 40.0);
}

// 9. Asking an elevated process to restart elevated changes nothing (Wine runs as administrator).

TEST_F(NuvexwinProcessTest, RestartAsAdministrator_AlreadyElevated_TrueAndNoRelaunch) {
    folder_.WriteBundle(json::array({transcriptStep(), callStep("TrayIconModule.isRunningAsAdministrator"),
                                     callStep("TrayIconModule.restartAsAdministrator"), waitStep(100000)}));
    HostProcess host(folder_);
    const HWND trayWindow = host.WaitForTrayWindow(kStartUpTimeout);
    ASSERT_NE(trayWindow, nullptr);
    const auto elevated = WaitForTranscriptLine(
        folder_, [](const json& line) { return IsCallResult(line, "TrayIconModule.isRunningAsAdministrator"); }, 15s);
    ASSERT_TRUE(elevated.has_value());
    ASSERT_EQ((*elevated)["result"], true) << "this case needs an elevated process";
    const auto restarted = WaitForTranscriptLine(
        folder_, [](const json& line) { return IsCallResult(line, "TrayIconModule.restartAsAdministrator"); }, 15s);
    ASSERT_TRUE(restarted.has_value());
    EXPECT_EQ((*restarted)["result"], true);

    // No exit was requested and no copy was started.
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(host.IsRunning());
    EXPECT_EQ(host.TrayWindow(), trayWindow);
    EXPECT_EQ(folder_.CountProcessesRunning(halvora::testing::kHostProgram), 1);
    ExitThroughTray(host, trayWindow);
}

}  // namespace
