/*
 * Runs the host's window and tray code inside the test process and provides the message-pump
 * helpers that tests drive it with. PumpUntil and Settle both dispatch through DispatchQueued and
 * wait in 10 ms slices through WaitForInput. Each stops as soon as a quit message appears, and
 * leaves it pending for TakeQuitMessage. HostFixture::SetUp resets the host globals and builds a
 * React Native instance whose event callback appends to a shared, mutex-guarded log. It then
 * creates the main window and, as Options() asks, the subclass, tray window, icon, menu and
 * foreground state. TearDown undoes these and resets the globals again.
 */
#include "tests/host/window/host_fixture.h"

#include <shellapi.h>

#include <future>

#include "host/host_constants.h"
#include "host/host_state.h"
#include "host/main_window.h"
#include "host/package_providers.h"
#include "host/shutdown.h"
#include "host/start_up.h"
#include "host/tray_window.h"
#include "tests/host/support/host_test_state.h"
#include "tests/support/test_text.h"

namespace nuvexwin::testing {

namespace {

using Clock = std::chrono::steady_clock;
using morvane::react_native::MethodResult;
using winrt::Microsoft::ReactNative::JSValue;
using morvane::react_native::ReactInstance;
using morvane::react_native::ReactInstanceOptions;

// Registered once per process by the first OtherWindow; later registrations fail and are ignored.
constexpr wchar_t kOtherWindowClass[] = L"NuvexwinTestOtherWindow";

// Dispatches what is queued now; false when a quit message came (put back).
bool DispatchQueued(bool& any) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // PeekMessageW has already removed the quit message, so it is posted again with its exit
        // code for TakeQuitMessage, and the caller stops pumping.
        if (message.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return false;
        }
        // Only ever set to true here; callers start each pass with false, so it tells whether that
        // pass dispatched anything.
        any = true;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return true;
}

// Returns when input arrives or the slice ends; MWMO_INPUTAVAILABLE also wakes it for input
// already queued. The result is ignored, so a timeout and a wake-up look alike to callers.
void WaitForInput(std::chrono::milliseconds slice) {
    ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(slice.count()), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

// "#32768" is the class of a shown popup menu, such as the tray menu.
HWND FindMenuWindow() { return FindShownWindowOfThisProcess(L"#32768"); }

}  // namespace

// Copies the parsed table's elements one by one into a vector, for use with ValuesIn.
std::vector<nlohmann::json> TableRows(std::string_view table) {
    const nlohmann::json rows = halvora::testing::parseTable(table);
    return {rows.begin(), rows.end()};
}

std::string RowName(const ::testing::TestParamInfo<nlohmann::json>& info) {
    return halvora::testing::testNameOf(info.param.at("name").get<std::string>());
}

// Each pass dispatches first, then checks `done`, then the deadline. So even a zero timeout
// dispatches once and checks once.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        bool any = false;
        if (!DispatchQueued(any)) {
            // After a quit message, `done` is asked one last time, so a condition met by the
            // messages just dispatched still counts.
            return done();
        }
        if (done()) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        WaitForInput(10ms);
    }
}

// The quiet time is measured from the last pass that dispatched something. Example: with quiet 150
// ms, a message every 100 ms keeps it running.
void Settle(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    auto lastActivity = Clock::now();
    for (;;) {
        bool any = false;
        if (!DispatchQueued(any)) {
            return;
        }
        const auto now = Clock::now();
        if (any) {
            lastActivity = now;
        } else if (now - lastActivity >= quiet || now >= deadline) {
            return;
        }
        WaitForInput(10ms);
    }
}

std::optional<WPARAM> TakeQuitMessage() {
    MSG message;
    // Filters on WM_QUIT alone, so other queued messages stay where they are.
    if (::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        return message.wParam;
    }
    return std::nullopt;
}

bool IsQueued(HWND window, UINT message) {
    MSG found;
    // Looks only in the calling thread's queue. PM_NOREMOVE keeps the message for the next pump.
    return ::PeekMessageW(&found, window, message, message, PM_NOREMOVE | PM_NOYIELD) != FALSE;
}

// A mutex is owned by a thread, and a wait from its owner would succeed again. A fresh thread with
// a zero timeout shows whether anyone else could take it now.
DWORD WaitFromOtherThread(HANDLE mutex) {
    DWORD result = WAIT_FAILED;
    std::thread([&] {
        result = ::WaitForSingleObject(mutex, 0);
        // A mutex taken here, abandoned or not, is released so its state is unchanged for the
        // caller. The join below completes before `result` is read.
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
            ::ReleaseMutex(mutex);
        }
    }).join();
    return result;
}

HWND HandleOf(const AppWindow& window) {
    // The identifier's 64-bit value holds the HWND's bits.
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window.Id().Value));
}

bool IsAbove(HWND upper, HWND lower) {
    // Walks the top-level windows from the top of the z-order; whichever of the two comes first
    // decides. False when neither is found.
    for (HWND window = ::GetTopWindow(nullptr); window != nullptr; window = ::GetWindow(window, GW_HWNDNEXT)) {
        if (window == upper) {
            return true;
        }
        if (window == lower) {
            return false;
        }
    }
    return false;
}

void PostTrayMouse(UINT mouseMessage) {
    // ASSERT_ here ends only this helper, not the calling test. The arguments follow the shell's
    // notify-icon callback layout: icon id in wParam, mouse message in lParam.
    ASSERT_NE(TrayWindowHandle, nullptr);
    ASSERT_TRUE(::PostMessageW(TrayWindowHandle, TrayCallbackMessage, TrayIconId, mouseMessage));
}

// Placed at (800, 50), 400 by 300. SW_SHOWNOACTIVATE leaves the main window in the foreground
// until Activate is called.
OtherWindow::OtherWindow() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &::DefWindowProcW;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kOtherWindowClass;
    ::RegisterClassExW(&windowClass);  // already registered by an earlier window: fine
    window_ = ::CreateWindowExW(0, kOtherWindowClass, L"Other window of the test", WS_OVERLAPPEDWINDOW, 800, 50,
                                400, 300, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    // Streams the creation error code when the window could not be made.
    EXPECT_NE(window_, nullptr) << ::GetLastError();
    ::ShowWindow(window_, SW_SHOWNOACTIVATE);
}

// Null when creation failed.
OtherWindow::~OtherWindow() {
    if (window_ != nullptr) {
        ::DestroyWindow(window_);
    }
}

void OtherWindow::Activate() const {
    // The system may refuse a foreground change. Both asserts make that refusal show up as a
    // failure here rather than later in the test.
    ASSERT_TRUE(::SetForegroundWindow(window_));
    ASSERT_EQ(::GetForegroundWindow(), window_);
}

MenuWatcher::MenuWatcher(HWND owner, int downPresses) {
    // The thread captures `this`; seen_ and rect_ are plain fields written here and read only
    // after the join in Join.
    thread_ = std::thread([this, downPresses, owner] {
        const auto deadline = Clock::now() + 10s;
        // Polls every 20 ms; stops when asked or after 10 s.
        while (!stop_.load() && Clock::now() < deadline) {
            if (const HWND menu = FindMenuWindow()) {
                seen_ = true;
                ::GetWindowRect(menu, &rect_);
                // The menu's modal loop reads the keys from its thread's queue.
                if (downPresses < 0) {
                    ::PostMessageW(owner, WM_KEYDOWN, VK_ESCAPE, 0);
                } else {
                    // Example: 2 posts Down, Down, Return. The keys are posted once, then the
                    // thread ends with seen_ true.
                    for (int press = 0; press < downPresses; ++press) {
                        ::PostMessageW(owner, WM_KEYDOWN, VK_DOWN, 0);
                    }
                    ::PostMessageW(owner, WM_KEYDOWN, VK_RETURN, 0);
                }
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
        // Reached after the deadline or a stop request; a stop request skips the Escape.
        if (!stop_.load() && FindMenuWindow() != nullptr) {
            ::PostMessageW(owner, WM_KEYDOWN, VK_ESCAPE, 0);
        }
    });
}

MenuWatcher::~MenuWatcher() {
    // Asking to stop before the join keeps destruction from waiting out the 10 s. A thread that
    // already found the menu has posted its keys by then.
    stop_.store(true);
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool MenuWatcher::StopAndJoin() {
    // Unlike Join, does not let the thread wait for a menu that has yet to appear.
    stop_.store(true);
    return Join();
}

bool MenuWatcher::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
    // Read after the join, so the thread's write is visible here.
    return seen_;
}

// The callback has no captures, so it converts to WNDENUMPROC; the search state travels through
// the LPARAM.
HWND FindShownWindowOfThisProcess(const wchar_t* className) {
    struct Search {
        const wchar_t* className;
        HWND found = nullptr;
    } search{className};
    ::EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto* search = reinterpret_cast<Search*>(parameter);
            DWORD process = 0;
            ::GetWindowThreadProcessId(window, &process);
            wchar_t name[32] = {};
            ::GetClassNameW(window, name, 32);
            if (process == ::GetCurrentProcessId() && std::wstring_view(name) == search->className &&
                ::IsWindowVisible(window)) {
                search->found = window;
                // Returning FALSE ends the enumeration at the first match.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

int EndShutdownWatchdogs(bool atLeastOne) { return EndShutdownWatchdogThreads(atLeastOne); }

void HostFixture::SetUp() {
    // Read before anything is reset, so a subclass's override can prepare its own values first, as
    // UntrackedMainWindowTest does.
    const HostOptions options = Options();
    ResetHostGlobals();
    // Capture starts before the window and subclass are made, so debug lines written during set-up
    // can be counted by tests.
    debug_.emplace();

    auto provider =
        morvane::com::Make<CompReactPackageProvider>().as<ABI::Microsoft::ReactNative::IReactPackageProvider>();
    // The callback holds its own reference to the log. The mutex is the same one that StateEvents,
    // AllEvents and ClearEvents take.
    auto log = log_;
    instance_ = std::make_unique<ReactInstance>(ReactInstanceOptions{
        {provider},
        [log](const std::string& emitter, const std::string& name, const JSValue& argument) {
            // String arguments are logged without quotes; any other value is logged as its JSON
            // text.
            const std::string* text = argument.TryGetString();
            const std::string value = text != nullptr ? *text : argument.ToString();
            std::lock_guard lock(log->mutex);
            log->events.push_back(emitter + "/" + name + "/" + value);
            if (emitter == "RCTDeviceEventEmitter" && name == "nuvexWindowStateChanged") {
                log->states.push_back(value);
            }
        }});
    // A fatal failure in SetUp skips the test body.
    ASSERT_EQ(instance_->PackageResult(), S_OK);

    main_ = AppWindow::Create();
    mainHandle_ = HandleOf(main_);
    // Points the host's global at this window, so host code such as HideMainWindow acts on it.
    MainAppWindow = main_;
    main_.Closing([this](const AppWindow& sender, const auto& args) {
        closingResults_.push_back(OnMainWindowClosing(sender, args));
    });
    if (options.trackActivation) {
        // A test can hand the subclassing a different handle, as UntrackedMainWindowTest does with
        // a destroyed one.
        MainWindowHandle = options.trackedHandle != nullptr ? options.trackedHandle : mainHandle_;
        InstallActivationTracking();
    }
    if (options.trayWindow) {
        const HINSTANCE instance = ::GetModuleHandleW(nullptr);
        ASSERT_TRUE(CreateTrayWindow(instance));
        if (options.trayIcon) {
            AddTrayIcon(instance);
        }
        // The menu is created even when the icon is not.
        CreateTrayMenu();
    }
    if (options.showMainWindow) {
        main_.Show();
        ::SetForegroundWindow(mainHandle_);
        Settle();
        // SetForegroundWindow's result is ignored above; this check after Settle decides.
        ASSERT_EQ(::GetForegroundWindow(), mainHandle_);
    }
    if (options.connectScript) {
        // Expects "active" only for a shown window whose subclassing left MainWindowHandle set; a
        // refused subclass clears it.
        ASSERT_EQ(CallGetWindowAppState(), options.showMainWindow && MainWindowHandle != nullptr ? "active" : "inactive");
    }
    // Drops the events caused by set-up, so each test sees only its own.
    ClearEvents();
}

void HostFixture::TearDown() {
    // Done first, so that a RequestExit made during the test cannot end the process later.
    EndShutdownWatchdogs();
    if (mainHandle_ != nullptr && ::IsWindow(mainHandle_)) {
        ::DestroyWindow(mainHandle_);
    }
    if (TrayWindowHandle != nullptr) {
        // Its WM_DESTROY deletes the icon, destroys the menu and clears the handle.
        ::DestroyWindow(TrayWindowHandle);
    } else {
        ::Shell_NotifyIconW(NIM_DELETE, &TrayIconData);
    }
    // Checked after the tray window is gone, whose WM_DESTROY clears the menu handle.
    if (TrayMenu != nullptr) {
        ::DestroyMenu(TrayMenu);
    }
    ::UnregisterClassW(kTrayWindowClass, ::GetModuleHandleW(nullptr));
    // Shuts the script down after the windows are gone, then drains what that posted. A leftover
    // quit message is removed so it cannot end the next test's pumping.
    ShutDownScript();
    Settle(50ms, 5s);
    static_cast<void>(TakeQuitMessage());
    if (InstanceMutex) {
        ::ReleaseMutex(InstanceMutex.get());
    }
    // A second reset clears whatever the test and teardown left. Dropping main_ and the capture
    // comes last.
    ResetHostGlobals();
    main_ = nullptr;
    debug_.reset();
}

std::string HostFixture::CallGetWindowAppState() {
    if (!instance_) {
        return "<failed>";
    }
    auto answer = instance_->CallMethod("TrayIconModule", "getWindowAppState", {});
    // The answer is a future. The pump keeps this thread's messages moving while polling it with a
    // zero wait, for at most 10 s.
    if (!PumpUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }, 10s)) {
        return "<failed>";
    }
    const MethodResult result = answer.get();
    const std::string* text = result.value.TryGetString();
    // Also "<failed>" for an outcome other than Returned or for a value that is not a string.
    return result.outcome == MethodResult::Outcome::Returned && text != nullptr ? *text : "<failed>";
}

void HostFixture::CallTrayMethod(const std::string& method) {
    ASSERT_TRUE(instance_);
    auto answer = instance_->CallMethod("TrayIconModule", method, {});
    ASSERT_TRUE(PumpUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }, 10s));
    ASSERT_EQ(answer.get().outcome, MethodResult::Outcome::Returned);
}

// Returns a copy taken under the lock.
std::vector<std::string> HostFixture::StateEvents() const {
    std::lock_guard lock(log_->mutex);
    return log_->states;
}

std::vector<std::string> HostFixture::AllEvents() const {
    std::lock_guard lock(log_->mutex);
    return log_->events;
}

void HostFixture::ClearEvents() {
    std::lock_guard lock(log_->mutex);
    log_->events.clear();
    log_->states.clear();
}

void HostFixture::HideMainForTest() {
    // False: hides without recording LastAutoHideTick, as ToggleTest's hidden case expects.
    HideMainWindow(false);
    Settle();
    ASSERT_TRUE(MainHidden());
}

// The host's flag and the real visibility must agree. When they disagree, both MainShown and
// MainHidden are false.
bool HostFixture::MainShown() const { return MainWindowVisible && ::IsWindowVisible(mainHandle_); }

bool HostFixture::MainHidden() const { return !MainWindowVisible && !::IsWindowVisible(mainHandle_); }

void HostFixture::ShutDownScript() {
    if (instance_) {
        // The instance is reset after shutdown, so a second call does nothing.
        instance_->Shutdown();
        instance_.reset();
    }
}

}  // namespace nuvexwin::testing
