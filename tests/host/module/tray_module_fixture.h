// TrayIconModule driven the way React Native drives it: an instance made on
// the test thread with the host's CompReactPackageProvider, whose posted
// bodies run on the test thread while it pumps, and whose events are
// recorded. The host's globals get a real main window, tray window, icon and
// menu when a test asks for them, and are reset after every test.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/app-sdk/Microsoft.UI.Windowing.h"
#include "platform/react-native/instance/react_instance.h"
#include "tests/host/support/host_test_state.h"
#include "tests/module/support/debug_output.h"

namespace nuvexwin::testing {

using namespace std::chrono_literals;
using morvane::react_native::MethodResult;
using winrt::Microsoft::ReactNative::JSValueArray;
using winrt::Microsoft::UI::Windowing::AppWindow;

// One React Native instance with the host's package provider.
class ScriptInstance {
public:
    ScriptInstance();
    ~ScriptInstance();
    ScriptInstance(const ScriptInstance&) = delete;
    ScriptInstance& operator=(const ScriptInstance&) = delete;

    // Calls TrayIconModule.`method` and pumps until it has answered (10 s at most).
    MethodResult Call(const std::string& method, JSValueArray arguments = {});
    // Calls without pumping: for methods that need nothing of the UI thread.
    MethodResult CallWithoutPumping(const std::string& method, JSValueArray arguments = {});
    // Pumps until every callback posted to the UI dispatcher so far has run.
    void RunPostedWork();

    // The arguments of the "nuvexWindowStateChanged" events, in order.
    [[nodiscard]] std::vector<std::string> StateEvents() const;
    // Every event, as "emitter/name/argument".
    [[nodiscard]] std::vector<std::string> AllEvents() const;
    void ClearEvents();

    [[nodiscard]] morvane::react_native::ReactInstance& Instance() noexcept { return *instance_; }

private:
    struct EventLog {
        mutable std::mutex mutex;
        std::vector<std::string> all;
        std::vector<std::string> states;
    };
    std::shared_ptr<EventLog> log_ = std::make_shared<EventLog>();
    std::unique_ptr<morvane::react_native::ReactInstance> instance_;
};

// The text a tray method's posted body reports to the UI dispatcher when it fails.
std::string DispatcherFailureLine(HRESULT error);

// Dispatches the test thread's messages for `duration`.
void PumpFor(std::chrono::milliseconds duration);
// Whether `upper` comes before `lower` in the z-order of top-level windows.
bool IsAbove(HWND upper, HWND lower);
// The window handle behind an AppWindow.
HWND HandleOf(const AppWindow& window);
// Ends the shutdown watchdog threads that RequestExit started in this
// process (so that the process outlives the test); how many there were. A
// thread just created may not be listed yet: with `atLeastOne`, looks again
// for up to 3 s until one is found, then once more for late ones.
int EndShutdownWatchdogs(bool atLeastOne = false);

class TrayModuleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // MainAppWindow: a new shown window, as the app's start leaves it.
    void CreateMainWindow();
    // TrayWindowHandle, TrayIconData (icon added) and TrayMenu, as start-up makes them.
    void CreateTray();
    // A visible top-level window of the test, made the foreground window.
    HWND CreateForegroundWindow();

    std::optional<ScriptInstance> script_;
    std::optional<halvora::testing::DebugOutputCapture> debug_;
    HWND mainHandle_ = nullptr;
    HWND trayHandle_ = nullptr;
    HWND otherHandle_ = nullptr;
};


}  // namespace nuvexwin::testing
