// The host's window and tray logic in this process: a fresh main window, tray
// window, icon and menu in the host's own globals, a React Native instance
// whose TrayIconModule receives the window-state events, and helpers to pump
// messages, play other windows, dismiss the tray menu and end the shutdown
// watchdog so that a test process outlives RequestExit.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/app-sdk/Microsoft.UI.Windowing.h"
#include "platform/react-native/instance/react_instance.h"
#include "tests/host/support/host_test_state.h"
#include "tests/module/support/debug_output.h"

namespace nuvexwin::testing {

using namespace std::chrono_literals;
using winrt::Microsoft::UI::Windowing::AppWindow;

// The rows of a table compiled in from tests/data.
std::vector<nlohmann::json> TableRows(std::string_view table);
// A test name from a row's "name".
std::string RowName(const ::testing::TestParamInfo<nlohmann::json>& info);

// Dispatches the calling thread's messages until `done` answers true or
// `timeout` passes. A quit message is left in the queue and ends the wait.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Dispatches until no message has arrived for `quiet` (posted messages, sent
// messages and the display's events alike), at most for `limit`. A quit
// message is left in the queue and ends it.
void Settle(std::chrono::milliseconds quiet = 150ms, std::chrono::milliseconds limit = 10s);
// Removes a pending quit message; its exit code when there was one.
std::optional<WPARAM> TakeQuitMessage();
// Whether a message `message` for `window` waits in the queue (left there).
bool IsQueued(HWND window, UINT message);

// What a wait on `mutex` from another thread gives at once (a mutex it gets
// is released again).
DWORD WaitFromOtherThread(HANDLE mutex);

// The window handle behind an AppWindow (its identifier's value).
HWND HandleOf(const AppWindow& window);
// Whether `upper` comes before `lower` in the z-order of top-level windows.
bool IsAbove(HWND upper, HWND lower);
// Posts the tray icon's callback message with `mouseMessage` to the tray window.
void PostTrayMouse(UINT mouseMessage);

// A visible top-level window of the test, shown without taking the
// activation; destroyed with the object.
class OtherWindow {
public:
    OtherWindow();
    ~OtherWindow();
    OtherWindow(const OtherWindow&) = delete;
    OtherWindow& operator=(const OtherWindow&) = delete;

    [[nodiscard]] HWND get() const noexcept { return window_; }
    // Makes it the foreground window; the main window loses activation now.
    void Activate() const;

private:
    HWND window_ = nullptr;
};

// Watches for the tray's popup menu from a thread of its own and, once it is
// shown, presses keys in it: Escape closes it, a number of Down presses then
// Enter chooses that selectable item. Gives up after 10 s and closes any
// menu still open then.
class MenuWatcher {
public:
    // `downPresses` < 0: Escape; otherwise that many Down presses, then
    // Enter. The keys are posted to `owner`, the menu's owner window.
    MenuWatcher(HWND owner, int downPresses);
    ~MenuWatcher();
    MenuWatcher(const MenuWatcher&) = delete;
    MenuWatcher& operator=(const MenuWatcher&) = delete;

    // Waits for the watcher to finish; true when it saw the menu.
    bool Join();
    // Stops watching now; true when it saw the menu.
    bool StopAndJoin();
    // The menu window's screen rectangle as it was shown.
    [[nodiscard]] RECT MenuRect() const noexcept { return rect_; }

private:
    std::atomic<bool> stop_{false};
    bool seen_ = false;
    RECT rect_{};
    std::thread thread_;
};

// Ends the watchdog threads that RequestExit started in this process, so that
// the process is not ended 20 s later. Returns how many there were; with
// `atLeastOne`, waits up to 3 s for a watchdog just started to be listed.
int EndShutdownWatchdogs(bool atLeastOne = false);

// What a fixture builds before each test.
struct HostOptions {
    // Subclasses the main window (false: the window runs without it).
    bool trackActivation = true;
    // The handle given to the subclassing; null: the main window's own.
    HWND trackedHandle = nullptr;
    // Creates the tray window and the menu.
    bool trayWindow = true;
    // Adds the tray icon as well. Off unless a test looks at the icon: under
    // Wine without a window manager, removing the last icon stalls for 2 s.
    bool trayIcon = false;
    // Shows the main window and gives it the foreground, as the app's start does.
    bool showMainWindow = true;
    // Initialises TrayIconModule, so that window-state events reach the script.
    bool connectScript = true;

    // A hidden main window and nothing else: no subclass, tray or script.
    [[nodiscard]] static HostOptions WindowOnly() {
        return {.trackActivation = false, .trayWindow = false, .showMainWindow = false, .connectScript = false};
    }
};

// A visible top-level window of this process with this class ("#32768": a
// menu, "#32770": a dialog box); null when there is none.
HWND FindShownWindowOfThisProcess(const wchar_t* className);

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    [[nodiscard]] virtual HostOptions Options() const { return {}; }

    // Calls TrayIconModule.getWindowAppState through the instance (the first
    // call initialises the module); the returned text, or "<failed>".
    std::string CallGetWindowAppState();
    // Calls a fire-and-forget method of TrayIconModule and waits for its end.
    void CallTrayMethod(const std::string& method);
    // The arguments of the "nuvexWindowStateChanged" events received, in order.
    [[nodiscard]] std::vector<std::string> StateEvents() const;
    // Every event received, as "emitter/name/argument".
    [[nodiscard]] std::vector<std::string> AllEvents() const;
    void ClearEvents();

    // Hides the main window the way the host does and lets everything settle.
    void HideMainForTest();
    // The host's view and the window agree that the main window is shown.
    [[nodiscard]] bool MainShown() const;
    [[nodiscard]] bool MainHidden() const;

    // Shuts the React Native instance down (the saved context stops resolving).
    void ShutDownScript();

    AppWindow main_{nullptr};
    HWND mainHandle_ = nullptr;
    // The HRESULTs that OnMainWindowClosing returned.
    std::vector<HRESULT> closingResults_;
    std::optional<halvora::testing::DebugOutputCapture> debug_;

private:
    struct EventLog {
        mutable std::mutex mutex;
        std::vector<std::string> events;
        std::vector<std::string> states;
    };
    std::shared_ptr<EventLog> log_ = std::make_shared<EventLog>();
    std::unique_ptr<morvane::react_native::ReactInstance> instance_;
};


}  // namespace nuvexwin::testing
