/*
 * Drives TrayIconModule through a real React Native instance made on the test thread, so bodies
 * posted to the UI dispatcher run only while that thread pumps. ScriptInstance builds the instance
 * with the host's package provider and an event sink that appends to a mutex-guarded log it shares
 * with the instance. Call and RunPostedWork pump until an answer or a posted marker arrives, and
 * one timeout bounds each wait. TrayModuleTest resets the host globals and starts debug capture
 * and a fresh instance before each test. Afterwards it ends shutdown watchdogs, drops quit
 * messages, destroys the instance, then the windows and menu the test created, and resets the
 * globals again.
 */
#include "tests/host/module/tray_module_fixture.h"

#include <atomic>
#include <cstdio>
#include <future>

#include "host/host_constants.h"
#include "host/host_state.h"
#include "host/package_providers.h"
#include "host/shutdown.h"
#include "host/tray_window.h"
#include "platform/react-native/cxx/ReactContext.h"
#include "tests/host/support/host_test_state.h"

namespace nuvexwin::testing {

namespace {

using ABI::Microsoft::ReactNative::IReactPackageProvider;
using morvane::react_native::ReactInstance;
using morvane::react_native::ReactInstanceOptions;

// Bound for every wait on an answer or on posted work: a call that never answers fails the test
// after 10 s instead of hanging it.
constexpr auto kCallTimeout = 10s;

}  // namespace

ScriptInstance::ScriptInstance() {
    ReactInstanceOptions options;
    options.packageProviders.push_back(morvane::com::Make<CompReactPackageProvider>().as<IReactPackageProvider>());
    // The sink holds its own copy of the log pointer rather than touching this object's members;
    // log_ is already set by its default initializer when this runs.
    options.eventSink = [log = log_](const std::string& emitter, const std::string& name,
                                     const winrt::Microsoft::ReactNative::JSValue& argument) {
        const std::string* text = argument.TryGetString();
        std::lock_guard lock(log->mutex);
        log->all.push_back(emitter + "/" + name + "/" + argument.ToString());
        if (name == "nuvexWindowStateChanged") {
            // A non-string argument is still recorded, with a marker, so a comparison against
            // state names fails visibly instead of silently missing the event.
            log->states.push_back(text != nullptr ? *text : "<not a string: " + argument.ToString() + ">");
        }
    };
    // instance_ is declared after log_, so it is destroyed first and the log outlives it.
    instance_ = std::make_unique<ReactInstance>(std::move(options));
}

ScriptInstance::~ScriptInstance() = default;

MethodResult ScriptInstance::Call(const std::string& method, JSValueArray arguments) {
    auto answer = instance_->CallMethod("TrayIconModule", method, std::move(arguments));
    // The future is polled with a zero wait inside PumpUntil, so the test thread keeps dispatching
    // messages, and with them the posted bodies, while the answer is pending.
    const bool answered =
        instance_->PumpUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }, kCallTimeout);
    if (!answered) {
        ADD_FAILURE() << "TrayIconModule." << method << " did not answer";
        // A timeout is a non-fatal failure; the empty MethodResult returned makes the caller's own
        // outcome check fail as well.
        return {};
    }
    return answer.get();
}

MethodResult ScriptInstance::CallWithoutPumping(const std::string& method, JSValueArray arguments) {
    auto answer = instance_->CallMethod("TrayIconModule", method, std::move(arguments));
    if (answer.wait_for(kCallTimeout) != std::future_status::ready) {
        ADD_FAILURE() << "TrayIconModule." << method << " did not answer";
        return {};
    }
    return answer.get();
}

void ScriptInstance::RunPostedWork() {
    // The dispatcher runs its callbacks in order: once this one has run, so
    // has everything posted before it.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    const winrt::Microsoft::ReactNative::ReactContext context(instance_->Context().get());
    // The flag is held by shared pointer so the callback still writes to live storage if the wait
    // below times out and this function returns first.
    const HRESULT posted = context.UIDispatcher().Post([ran] { ran->store(true); });
    ASSERT_EQ(posted, S_OK);
    ASSERT_TRUE(instance_->PumpUntil([&] { return ran->load(); }, kCallTimeout)) << "the posted work did not run";
}

std::vector<std::string> ScriptInstance::StateEvents() const {
    std::lock_guard lock(log_->mutex);
    return log_->states;
}

std::vector<std::string> ScriptInstance::AllEvents() const {
    std::lock_guard lock(log_->mutex);
    return log_->all;
}

void ScriptInstance::ClearEvents() {
    std::lock_guard lock(log_->mutex);
    log_->all.clear();
    log_->states.clear();
}

std::string DispatcherFailureLine(HRESULT error) {
    char line[64];
    // The code is printed as eight upper-case hex digits: 0x80000013 gives "UI dispatcher: a
    // posted callback failed (0x80000013)" plus a newline, 53 characters, well inside the buffer.
    std::snprintf(line, sizeof line, "UI dispatcher: a posted callback failed (0x%08lX)\n",
                  static_cast<unsigned long>(error));
    return line;
}

void PumpFor(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    // Each round drains every queued message, then sleeps up to 10 ms or until input arrives, so
    // the pump ends at most about 10 ms after the deadline.
    while (std::chrono::steady_clock::now() < deadline) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // WM_QUIT is posted again before returning so an outer message loop still sees it;
            // this pump stops early.
            if (message.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(message.wParam));
                return;
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

bool IsAbove(HWND upper, HWND lower) {
    // Walks from lower toward the top of the z-order; true only if upper is met on the way, so the
    // same window, or upper lying below, gives false.
    for (HWND window = ::GetWindow(lower, GW_HWNDPREV); window != nullptr; window = ::GetWindow(window, GW_HWNDPREV)) {
        if (window == upper) {
            return true;
        }
    }
    return false;
}

HWND HandleOf(const AppWindow& window) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window.Id().Value)); }

namespace {

// Watchdogs ended since the current test began.
std::atomic<int> watchdogsEnded{0};

}  // namespace

int EndShutdownWatchdogs(bool atLeastOne) {
    const int ended = EndShutdownWatchdogThreads(atLeastOne);
    watchdogsEnded.fetch_add(ended);
    return ended;
}

void TrayModuleTest::SetUp() {
    watchdogsEnded.store(0);
    ResetHostGlobals();
    debug_.emplace();
    script_.emplace();
}

// atLeastOne is set only when an exit was requested and no watchdog has been ended yet, so a test
// that ended its own watchdog does not wait up to 3 s again.
void TrayModuleTest::TearDown() {
    // RequestExit ran: its watchdog must not outlive the test.
    EndShutdownWatchdogs(ExitRequested.load() != 0 && watchdogsEnded.load() == 0);
    // A quit message from RequestExit would end every later pump at once.
    MSG quit;
    while (::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    // The instance is destroyed before the windows, the globals and the debug capture are torn
    // down.
    script_.reset();
    if (mainHandle_ != nullptr && ::IsWindow(mainHandle_)) {
        ::DestroyWindow(mainHandle_);
    }
    if (trayHandle_ != nullptr && ::IsWindow(trayHandle_)) {
        // Its WM_DESTROY destroys the menu. The icon is not deleted: that
        // stalls Wine's notification area for about 2 s, and no test reads it later.
        TrayIconData = NOTIFYICONDATAW{};
        ::DestroyWindow(trayHandle_);
    }
    if (TrayMenu != nullptr) {
        ::DestroyMenu(TrayMenu);
    }
    if (otherHandle_ != nullptr && ::IsWindow(otherHandle_)) {
        ::DestroyWindow(otherHandle_);
    }
    // Drained again for any quit message posted while the windows above were destroyed.
    while (::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    ResetHostGlobals();
    debug_.reset();
}

void TrayModuleTest::CreateMainWindow() {
    MainAppWindow = AppWindow::Create();
    mainHandle_ = HandleOf(MainAppWindow);
    MainAppWindow.Resize({420, 720});
    MainAppWindow.Show();
    MainWindowVisible = true;
    PumpFor(100ms);
}

void TrayModuleTest::CreateTray() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    ASSERT_TRUE(CreateTrayWindow(instance));
    trayHandle_ = TrayWindowHandle;
    AddTrayIcon(instance);
    CreateTrayMenu();
    ASSERT_NE(TrayMenu, nullptr);
}

HWND TrayModuleTest::CreateForegroundWindow() {
    // The class is registered once per process, since a second RegisterClassExW with the same
    // class name would fail.
    static const ATOM windowClass = [] {
        WNDCLASSEXW description{};
        description.cbSize = sizeof description;
        description.lpfnWndProc = &::DefWindowProcW;
        description.hInstance = ::GetModuleHandleW(nullptr);
        description.lpszClassName = L"TrayModuleTestOtherWindow";
        return ::RegisterClassExW(&description);
    }();
    otherHandle_ = ::CreateWindowExW(0, MAKEINTATOM(windowClass), L"Another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                     100, 100, 500, 500, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(otherHandle_, nullptr) << ::GetLastError();
    ::SetForegroundWindow(otherHandle_);
    PumpFor(200ms);
    return otherHandle_;
}

}  // namespace nuvexwin::testing
