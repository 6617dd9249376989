// The main window's show and hide rules as the tray window and the main
// window's subclass apply them to real windows: tray clicks, show requests,
// the deferred auto-hide, minimizing, close requests, a failing hide, the
// window-state events, and start-up's subclassing and window configuration.
#include <winsock2.h>
#include <windows.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "halvora_test_support_embedded.h"
#include "host/host_constants.h"
#include "host/host_state.h"
#include "host/main_window.h"
#include "host/start_up.h"
#include "tests/host/window/host_fixture.h"
#include "tests/support/test_text.h"

namespace nuvexwin::testing {
namespace {

using winrt::Microsoft::UI::Windowing::OverlappedPresenter;
using Strings = std::vector<std::string>;

// Counted in the captured debug output; each failing hide must write it exactly once.
constexpr char kHideFailedLine[] = "Unable to hide the Morvane VPN window.\n";
// Written once when start-up cannot subclass the main window.
constexpr char kSubclassFailedLine[] = "Unable to monitor Morvane VPN window activation.\n";

// With the default options, each test starts with a shown, foreground, subclassed main window, a
// tray window and menu without an icon, and a connected script.
class MainWindowTest : public HostFixture {
protected:
    // Minimizes the shown main window, then activation passes to `other`:
    // the deferred auto-hide hides the window. Hidden and minimized afterwards.
    void MinimizeToTray(const OtherWindow& other) {
        main_.Presenter().try_as<OverlappedPresenter>().Minimize();
        other.Activate();
        Settle();
        // Still minimized after the hide; ExpectShownForUser later checks that showing restores
        // it.
        ASSERT_TRUE(::IsIconic(mainHandle_));
        ASSERT_TRUE(MainHidden());
    }

    // The window came back for the user: shown, restored, above `other`, in
    // the foreground, and the host's pending deactivation and hide time cleared.
    void ExpectShownForUser(HWND other) {
        EXPECT_TRUE(MainShown());
        EXPECT_FALSE(::IsIconic(mainHandle_));
        EXPECT_EQ(::GetForegroundWindow(), mainHandle_);
        // The window must also have been raised above the other window, not just activated.
        EXPECT_TRUE(IsAbove(mainHandle_, other));
        EXPECT_FALSE(DeactivationPending);
        // Zero means the recorded hide time was cleared.
        EXPECT_EQ(LastAutoHideTick, 0u);
    }
};

// The left-click rule, from the state the row sets up.
class LeftClickTest : public MainWindowTest, public ::testing::WithParamInterface<nlohmann::json> {};

// Each row gives "shown", "pending", "lastHideAgoMs" and the expected "result".
TEST_P(LeftClickTest, TrayIconLeftClick_HostState_FollowsTheClickRule) {
    const nlohmann::json& row = GetParam();
    std::optional<OtherWindow> other;
    // A hidden start also puts another window in the foreground, as after a real hide.
    if (!row.at("shown").get<bool>()) {
        HideMainForTest();
        other.emplace();
        other->Activate();
        Settle();
    }
    ClearEvents();
    DeactivationPending = row.at("pending").get<bool>();
    const ULONGLONG before = ::GetTickCount64();
    if (!row.at("lastHideAgoMs").is_null()) {
        // Example: before 5000 and lastHideAgoMs 100 give a tick of 4900. A null leaves the tick
        // as set-up left it.
        LastAutoHideTick = before - static_cast<ULONGLONG>(row.at("lastHideAgoMs").get<std::int64_t>());
    }
    // Snapshot for the cases that must leave the hide time untouched.
    const ULONGLONG tickBefore = LastAutoHideTick;

    PostTrayMouse(WM_LBUTTONUP);
    Settle();

    const std::string result = row.at("result").get<std::string>();
    // Whatever the result, the click consumes a pending deactivation.
    EXPECT_FALSE(DeactivationPending);
    // "hiddenRecorded" must record a new time within the click's span. "hidden" must hide without
    // touching the time.
    if (result == "hiddenRecorded" || result == "hidden") {
        EXPECT_TRUE(MainHidden());
        EXPECT_EQ(StateEvents(), Strings{"inactive"});
        if (result == "hiddenRecorded") {
            EXPECT_GE(LastAutoHideTick, before);
            EXPECT_LE(LastAutoHideTick, ::GetTickCount64());
        } else {
            EXPECT_EQ(LastAutoHideTick, tickBefore);
        }
    } else if (result == "unchanged") {
        EXPECT_TRUE(MainHidden());
        EXPECT_EQ(LastAutoHideTick, tickBefore);
        EXPECT_EQ(StateEvents(), Strings{});
    } else {
        // ASSERT_EQ makes an unknown result string fail the row instead of falling through.
        ASSERT_EQ(result, "shown");
        ExpectShownForUser(other->get());
        EXPECT_EQ(StateEvents(), Strings{"active"});
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LeftClickTest, ::testing::ValuesIn(TableRows(testdata_nuvexwin_window_left_clicks_json)),
                         RowName);

// One click on the icon of a shown, active window hides it, whichever of the
// click and the deferred auto-hide the tray window handles first.
class ClickAndDeactivationTest : public MainWindowTest, public ::testing::WithParamInterface<bool> {};

// With the click first, the click message is queued ahead of the deactivation's deferred message;
// otherwise behind it.
TEST_P(ClickAndDeactivationTest, ClickOnIconOfActiveWindow_EitherOrder_HiddenOnceWithTimeRecorded) {
    const bool clickFirst = GetParam();
    const ULONGLONG before = ::GetTickCount64();
    if (clickFirst) {
        PostTrayMouse(WM_LBUTTONUP);
    }
    OtherWindow other;
    other.Activate();
    if (!clickFirst) {
        PostTrayMouse(WM_LBUTTONUP);
    }
    Settle();

    EXPECT_TRUE(MainHidden());
    EXPECT_GE(LastAutoHideTick, before);
    EXPECT_FALSE(DeactivationPending);
    // A single "inactive" shows the window was hidden once, not hidden and shown again.
    EXPECT_EQ(StateEvents(), Strings{"inactive"});
}

INSTANTIATE_TEST_SUITE_P(Order, ClickAndDeactivationTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ClickFirst" : "DeactivationFirst");
                         });

// Messages to the tray window that the host leaves alone, sent while a
// deactivation is pending so that any handling would show in the state.
class IgnoredTrayMessageTest : public MainWindowTest, public ::testing::WithParamInterface<nlohmann::json> {};

TEST_P(IgnoredTrayMessageTest, TrayWindow_OtherMessage_ChangesNothing) {
    const nlohmann::json& row = GetParam();
    // Both values are checked unchanged below; any handling of the message would clear or
    // overwrite them.
    DeactivationPending = true;
    LastAutoHideTick = 12345;
    // Presses Escape on any menu that opens, so a menu wrongly shown cannot hold Settle.
    // StopAndJoin's false proves none appeared.
    MenuWatcher watcher(TrayWindowHandle, -1);

    ASSERT_TRUE(::PostMessageW(TrayWindowHandle, row.at("message").get<UINT>(), row.at("wParam").get<WPARAM>(),
                               row.at("lParam").get<LPARAM>()));
    Settle();

    EXPECT_TRUE(MainShown());
    EXPECT_TRUE(DeactivationPending);
    EXPECT_EQ(LastAutoHideTick, 12345u);
    // No exit may have been requested by the message.
    EXPECT_EQ(ExitRequested.load(), 0);
    EXPECT_EQ(StateEvents(), Strings{});
    EXPECT_FALSE(watcher.StopAndJoin()) << "a menu was shown";
}

INSTANTIATE_TEST_SUITE_P(Table, IgnoredTrayMessageTest,
                         ::testing::ValuesIn(TableRows(testdata_nuvexwin_window_ignored_tray_messages_json)), RowName);

// Hides a shown window without recording the time, shows a hidden one.
class ToggleTest : public MainWindowTest,
                   public ::testing::WithParamInterface<std::tuple<nlohmann::json, bool>> {};

TEST_P(ToggleTest, ToggleTrigger_ShownOrHidden_Toggled) {
    const auto& [row, startShown] = GetParam();
    std::optional<OtherWindow> other;
    if (!startShown) {
        HideMainForTest();
        other.emplace();
        other->Activate();
        Settle();
        ClearEvents();
    }
    // The row's "target" picks the tray window (read from its atomic) or the main window.
    const HWND target = row.at("target").get<std::string>() == "tray" ? TrayWindowHandle.load() : mainHandle_;

    ASSERT_TRUE(::PostMessageW(target, row.at("message").get<UINT>(), row.at("wParam").get<WPARAM>(),
                               row.at("lParam").get<LPARAM>()));
    Settle();

    // Fails early if a trigger such as a close request destroyed the window instead of hiding it.
    ASSERT_TRUE(::IsWindow(mainHandle_)) << "the main window was closed";
    if (startShown) {
        EXPECT_TRUE(MainHidden());
        // A toggle hides without recording the time, unlike the deferred auto-hide.
        EXPECT_EQ(LastAutoHideTick, 0u);
        EXPECT_EQ(StateEvents(), Strings{"inactive"});
    } else {
        ExpectShownForUser(other->get());
        EXPECT_EQ(StateEvents(), Strings{"active"});
    }
    // Any close request the trigger caused must have been answered with S_OK.
    for (const HRESULT result : closingResults_) {
        EXPECT_EQ(result, S_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToggleTest,
    ::testing::Combine(::testing::ValuesIn(TableRows(testdata_nuvexwin_window_toggle_triggers_json)), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<nlohmann::json, bool>>& info) {
        // Every row runs twice, named after the row plus its starting state.
        return halvora::testing::testNameOf(std::get<0>(info.param).at("name").get<std::string>()) +
               (std::get<1>(info.param) ? "_FromShown" : "_FromHidden");
    });

// SendMessageW handles the close before returning. The close ends hidden rather than destroyed,
// with S_OK, and records no time, so the click right after shows the window again.
TEST_F(MainWindowTest, CloseRequest_ThenIconClickRightAfter_ShownAgain) {
    ::SendMessageW(mainHandle_, WM_CLOSE, 0, 0);
    PostTrayMouse(WM_LBUTTONUP);
    Settle();

    EXPECT_TRUE(MainShown());
    EXPECT_EQ(LastAutoHideTick, 0u);
    EXPECT_EQ(StateEvents(), (Strings{"inactive", "active"}));
    EXPECT_EQ(closingResults_, std::vector<HRESULT>{S_OK});
}

TEST_F(MainWindowTest, ShowRequest_HiddenMinimizedBehindOtherWindow_RestoredOnTopInForeground) {
    OtherWindow other;
    MinimizeToTray(other);
    ClearEvents();
    // MinimizeToTray recorded a hide time; the show request must clear it.
    ASSERT_NE(LastAutoHideTick, 0u);

    ASSERT_TRUE(::PostMessageW(TrayWindowHandle, ShowRequestMessage, 0, 0));
    Settle();

    ExpectShownForUser(other.get());
    // Activated once it is no longer minimized.
    EXPECT_EQ(StateEvents(), Strings{"active"});
    // The module's own view must agree with the event it sent.
    EXPECT_EQ(CallGetWindowAppState(), "active");
}

TEST_F(MainWindowTest, Minimize_ThenActivationElsewhere_InactiveOnceThenHiddenWithTimeRecorded) {
    OtherWindow other;
    // Taken before the minimize, so the recorded time must come from this test's hide.
    const ULONGLONG before = ::GetTickCount64();
    MinimizeToTray(other);

    // Minimizing and losing activation together send only one "inactive".
    EXPECT_EQ(StateEvents(), Strings{"inactive"});
    EXPECT_GE(LastAutoHideTick, before);
    EXPECT_FALSE(DeactivationPending);
    EXPECT_EQ(CallGetWindowAppState(), "inactive");
}

TEST_F(MainWindowTest, Deactivation_OtherWindowActivated_InactiveSentAndAutoHideDeferred) {
    OtherWindow other;
    const ULONGLONG before = ::GetTickCount64();
    // No Settle yet: the subclass handles the activation change during this call, while the hide
    // waits in the tray window's queue.
    other.Activate();

    // Nothing is hidden until the tray window handles its message.
    EXPECT_TRUE(DeactivationPending);
    EXPECT_TRUE(IsQueued(TrayWindowHandle, WindowDeactivatedMessage));
    EXPECT_TRUE(MainShown());
    EXPECT_EQ(StateEvents(), Strings{"inactive"});
    EXPECT_EQ(CallGetWindowAppState(), "inactive");

    Settle();

    EXPECT_TRUE(MainHidden());
    EXPECT_FALSE(DeactivationPending);
    EXPECT_GE(LastAutoHideTick, before);
    EXPECT_LE(LastAutoHideTick, ::GetTickCount64());
    EXPECT_EQ(StateEvents(), Strings{"inactive"});
}

// Activation moving between the main window and another one before the tray
// window handles the deferred auto-hide: hidden only when it ends elsewhere.
class ActivationSequenceTest : public MainWindowTest, public ::testing::WithParamInterface<nlohmann::json> {};

// Each SetForegroundWindow changes activation before returning, so one event per step is expected.
// No pumping between steps lets the deferred messages pile up.
TEST_P(ActivationSequenceTest, ActivationChanges_BeforeDeferredAutoHide_HiddenOnlyWhenActivationStaysAway) {
    const nlohmann::json& row = GetParam();
    OtherWindow other;
    Strings expectedEvents;
    for (const auto& activation : row.at("activations")) {
        const bool toMain = activation.get<std::string>() == "main";
        ASSERT_TRUE(::SetForegroundWindow(toMain ? mainHandle_ : other.get()));
        expectedEvents.push_back(toMain ? "active" : "inactive");
    }
    Settle();

    // The row's "hidden" tells whether the sequence ends with activation away from the main
    // window.
    if (row.at("hidden").get<bool>()) {
        EXPECT_TRUE(MainHidden());
        EXPECT_NE(LastAutoHideTick, 0u);
    } else {
        EXPECT_TRUE(MainShown());
        EXPECT_EQ(::GetForegroundWindow(), mainHandle_);
        EXPECT_EQ(LastAutoHideTick, 0u);
    }
    // Every deferred message was handled, including those overtaken by a return to the main
    // window.
    EXPECT_FALSE(DeactivationPending);
    EXPECT_EQ(StateEvents(), expectedEvents);
}

INSTANTIATE_TEST_SUITE_P(Table, ActivationSequenceTest,
                         ::testing::ValuesIn(TableRows(testdata_nuvexwin_window_activation_sequences_json)), RowName);

// Size messages sent directly, with no real minimize. A repeated SIZE_MINIMIZED sends nothing new,
// and SIZE_RESTORED reports nothing active.
TEST_F(MainWindowTest, SizeMessage_MinimizedTwice_InactiveSentOnce) {
    ::SendMessageW(mainHandle_, WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(0, 0));
    ::SendMessageW(mainHandle_, WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(0, 0));
    ::SendMessageW(mainHandle_, WM_SIZE, SIZE_RESTORED, MAKELPARAM(420, 720));

    EXPECT_EQ(StateEvents(), Strings{"inactive"});
    EXPECT_FALSE(WindowActive.load());
    EXPECT_FALSE(DeactivationPending);
    Settle();
    // The fake minimize did not hide the window, since no deactivation followed.
    EXPECT_TRUE(MainShown());
}

TEST_F(MainWindowTest, ActivateMessage_WhileMinimized_NotReportedActive) {
    main_.Presenter().try_as<OverlappedPresenter>().Minimize();
    ASSERT_TRUE(::IsIconic(mainHandle_));
    // The real minimize has already reported "inactive".
    ASSERT_EQ(StateEvents(), Strings{"inactive"});
    ClearEvents();

    ::SendMessageW(mainHandle_, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, TRUE), 0);

    // A nonzero high word in the WM_ACTIVATE wParam marks the window as minimized, and then
    // activation is not reported.
    EXPECT_EQ(StateEvents(), Strings{});
    EXPECT_FALSE(WindowActive.load());
    EXPECT_FALSE(DeactivationPending);
}

// Records the window procedure in place while the message it forwards arrives.
WNDPROC g_nextProc = nullptr;
// The GWLP_WNDPROC value seen when WM_NCDESTROY reached RecordingProc.
LONG_PTR g_procAtNcDestroy = 0;

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCDESTROY) {
        g_procAtNcDestroy = ::GetWindowLongPtrW(window, GWLP_WNDPROC);
    }
    // Forwards every message, WM_NCDESTROY included, to the procedure it replaced.
    return ::CallWindowProcW(g_nextProc, window, message, wParam, lParam);
}

TEST_F(MainWindowTest, NcDestroy_MainWindow_InactiveSentHandlesClearedPreviousProcedureRestored) {
    // Put a recording procedure between the subclass and the platform's own.
    ASSERT_EQ(::SetWindowLongPtrW(mainHandle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PreviousMainWindowProc)),
              reinterpret_cast<LONG_PTR>(&MainWindowSubclassProc));
    // Keeps the platform's procedure as the next one, so the chain becomes RecordingProc and then
    // the platform.
    g_nextProc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(mainHandle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingProc)));
    MainWindowHandle = mainHandle_;
    // Subclasses again on top, so the order is subclass, RecordingProc, platform.
    InstallActivationTracking();
    ASSERT_EQ(PreviousMainWindowProc, &RecordingProc);
    // Set so the test can check that destruction clears it.
    DeactivationPending = true;
    ClearEvents();

    ASSERT_TRUE(::DestroyWindow(mainHandle_));

    // RecordingProc was already the window's procedure at WM_NCDESTROY. So the subclass put its
    // predecessor back before forwarding the message.
    EXPECT_EQ(g_procAtNcDestroy, reinterpret_cast<LONG_PTR>(&RecordingProc));
    EXPECT_EQ(MainWindowHandle, nullptr);
    EXPECT_EQ(PreviousMainWindowProc, nullptr);
    EXPECT_FALSE(DeactivationPending);
    EXPECT_EQ(StateEvents(), Strings{"inactive"});
    // The platform's own procedure saw the destruction too.
    EXPECT_THROW(static_cast<void>(main_.Title()), winrt::hresult_error);
}

// Without a tray window nothing acts on a deactivation.
class NoTrayWindowTest : public MainWindowTest {
protected:
    // Every other default is kept, so the window is still shown and subclassed.
    [[nodiscard]] HostOptions Options() const override {
        HostOptions options;
        options.trayWindow = false;
        return options;
    }
};

TEST_F(NoTrayWindowTest, Deactivation_NoTrayWindow_PendingSetButNotHidden) {
    ::SendMessageW(mainHandle_, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0);

    EXPECT_TRUE(DeactivationPending);
    EXPECT_EQ(StateEvents(), Strings{"inactive"});
    Settle();
    EXPECT_TRUE(MainShown());
    // With no tray window to handle the deferred hide, the pending flag stays set.
    EXPECT_TRUE(DeactivationPending);
    EXPECT_EQ(LastAutoHideTick, 0u);
}

// A hide that fails (the window behind MainAppWindow is gone): one debug
// line, and the host still believes the window shown.
class FailingHideTest : public MainWindowTest, public ::testing::WithParamInterface<nlohmann::json> {};

TEST_P(FailingHideTest, HideFails_AnyPath_DebugLineAndStateUnchanged) {
    const std::string trigger = GetParam().at("trigger").get<std::string>();
    // Destroys only the HWND. MainAppWindow still holds the AppWindow object, so every later hide
    // through it fails.
    ASSERT_TRUE(::DestroyWindow(mainHandle_));
    Settle();
    ASSERT_TRUE(MainAppWindow);
    // Drops the destruction's "inactive" event and the debug lines written so far.
    ClearEvents();
    debug_->Clear();

    // "hideRecorded" and "hide" call HideMainWindow with and without recording the time. The other
    // triggers reach the hide through the tray window's messages.
    if (trigger == "hideRecorded" || trigger == "hide") {
        HideMainWindow(trigger == "hideRecorded");
    } else if (trigger == "deactivatedMessage") {
        DeactivationPending = true;
        ASSERT_TRUE(::PostMessageW(TrayWindowHandle, WindowDeactivatedMessage, 0, 0));
    } else if (trigger == "clickPending") {
        DeactivationPending = true;
        PostTrayMouse(WM_LBUTTONUP);
    } else {
        ASSERT_EQ(trigger, "toggleCommand");
        ASSERT_TRUE(::PostMessageW(TrayWindowHandle, WM_COMMAND, MenuToggleWindowId, 0));
    }
    Settle();

    EXPECT_EQ(debug_->Count(kHideFailedLine), 1);
    EXPECT_TRUE(MainWindowVisible);
    // A failed hide records no time, even for "hideRecorded".
    EXPECT_EQ(LastAutoHideTick, 0u);
    // The pending deactivation is consumed even though the hide failed.
    EXPECT_FALSE(DeactivationPending);
    EXPECT_EQ(StateEvents(), Strings{});
}

INSTANTIATE_TEST_SUITE_P(Table, FailingHideTest,
                         ::testing::ValuesIn(TableRows(testdata_nuvexwin_window_failing_hides_json)), RowName);

// Start-up's subclassing refused: the handle given is a window already gone.
class UntrackedMainWindowTest : public MainWindowTest {
protected:
    void SetUp() override {
        // A STATIC window needs no class of its own. It is destroyed at once, so its handle names
        // a window already gone when the base SetUp uses it.
        deadWindow_ = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                                        ::GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(deadWindow_, nullptr);
        ASSERT_TRUE(::DestroyWindow(deadWindow_));
        // Runs last, so Options() already sees the dead handle.
        MainWindowTest::SetUp();
    }
    [[nodiscard]] HostOptions Options() const override {
        HostOptions options;
        options.trackedHandle = deadWindow_;
        return options;
    }
    HWND deadWindow_ = nullptr;
};

TEST_F(UntrackedMainWindowTest, InstallActivationTracking_Refused_DebugLineAndHandleCleared) {
    // Counted from the capture that SetUp started before subclassing.
    EXPECT_EQ(debug_->Count(kSubclassFailedLine), 1);
    EXPECT_EQ(MainWindowHandle, nullptr);
    EXPECT_EQ(PreviousMainWindowProc, nullptr);
    // The shown, foreground window was never reported active.
    EXPECT_FALSE(WindowActive.load());
    EXPECT_EQ(CallGetWindowAppState(), "inactive");
}

TEST_F(UntrackedMainWindowTest, InstallActivationTracking_Refused_DeactivationNeitherReportedNorHides) {
    // With no subclass, activation moving away is neither reported nor turned into a deferred
    // hide.
    OtherWindow other;
    other.Activate();
    Settle();

    EXPECT_TRUE(MainShown());
    EXPECT_FALSE(DeactivationPending);
    EXPECT_EQ(StateEvents(), Strings{});
}

TEST_F(UntrackedMainWindowTest, InstallActivationTracking_Refused_TrayAndShowRequestsStillWork) {
    // A click on the shown window hides it. No time is recorded, since that comes from the
    // deferred auto-hide.
    PostTrayMouse(WM_LBUTTONUP);
    Settle();
    EXPECT_TRUE(MainHidden());

    ASSERT_TRUE(::PostMessageW(TrayWindowHandle, ShowRequestMessage, 0, 0));
    Settle();
    EXPECT_TRUE(MainShown());

    ASSERT_TRUE(::PostMessageW(TrayWindowHandle, WM_COMMAND, MenuToggleWindowId, 0));
    Settle();
    EXPECT_TRUE(MainHidden());

    // The toggle's hide recorded no time either, so this click shows the window again.
    PostTrayMouse(WM_LBUTTONUP);
    Settle();
    EXPECT_TRUE(MainShown());
    EXPECT_EQ(StateEvents(), Strings{});
}

// A fresh window as the platform makes it, configured by start-up.
class ConfigureMainWindowTest : public MainWindowTest {
protected:
    // Nothing but a hidden window, as ConfigureMainWindow receives it at start-up.
    [[nodiscard]] HostOptions Options() const override { return HostOptions::WindowOnly(); }
};

TEST_F(ConfigureMainWindowTest, ConfigureMainWindow_FreshWindow_TitledSizedAtWorkAreaBottomRightBorderless) {
    RECT workArea{};
    ASSERT_TRUE(::SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0));
    // Here the primary work area is at (0, 0), where adding its origin or not gives the same place.
    ASSERT_EQ(workArea.left, 0);
    ASSERT_EQ(workArea.top, 0);

    ConfigureMainWindow(main_);

    wchar_t title[64] = {};
    ::GetWindowTextW(mainHandle_, title, 64);
    EXPECT_STREQ(title, L"Morvane VPN");
    RECT rect{};
    ASSERT_TRUE(::GetWindowRect(mainHandle_, &rect));
    EXPECT_EQ(rect.right - rect.left, 420);
    EXPECT_EQ(rect.bottom - rect.top, 720);
    // Example: a work area 1920 wide gives a left edge of 1500.
    EXPECT_EQ(rect.left, workArea.right - workArea.left - 420);
    EXPECT_EQ(rect.top, workArea.bottom - workArea.top - 720);
    const LONG_PTR style = ::GetWindowLongPtrW(mainHandle_, GWL_STYLE);
    // No border or frame styles remain, but the minimize box stays so the window can still be
    // minimized.
    EXPECT_EQ(style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME), 0) << std::hex << style;
    EXPECT_NE(style & WS_MINIMIZEBOX, 0) << std::hex << style;
    // Configuring does not show the window.
    EXPECT_FALSE(::IsWindowVisible(mainHandle_));
}

// The place from the work area alone: its size counts, its origin is not added.
class MainWindowPositionTest : public ::testing::TestWithParam<nlohmann::json> {};

TEST_P(MainWindowPositionTest, MainWindowPosition_WorkArea_SizeMinusWindowOriginNotAdded) {
    const nlohmann::json& area = GetParam().at("workArea");
    const nlohmann::json& expected = GetParam().at("position");

    // The work area is given as x, y, width and height. Example: width 1920 with x 100 gives X
    // 1500 rather than 1600, since the origin is not added.
    const winrt::Windows::Graphics::PointInt32 position = MainWindowPosition(
        {area.at("x").get<std::int32_t>(), area.at("y").get<std::int32_t>(), area.at("width").get<std::int32_t>(),
         area.at("height").get<std::int32_t>()});

    EXPECT_EQ(position.X, expected.at("x").get<std::int32_t>());
    EXPECT_EQ(position.Y, expected.at("y").get<std::int32_t>());
}

INSTANTIATE_TEST_SUITE_P(Table, MainWindowPositionTest,
                         ::testing::ValuesIn(TableRows(testdata_nuvexwin_main_window_placements_json)), RowName);

TEST_F(ConfigureMainWindowTest, ConfigureMainWindow_MinimizableTurnedOff_TurnedOnAgain) {
    const auto presenter = main_.Presenter().try_as<OverlappedPresenter>();
    // Turned off first, so the check below shows that ConfigureMainWindow sets it itself.
    presenter.IsMinimizable(false);

    ConfigureMainWindow(main_);

    EXPECT_TRUE(presenter.IsMinimizable());
    EXPECT_FALSE(presenter.HasBorder());
    EXPECT_FALSE(presenter.HasTitleBar());
}

// Before any TrayIconModule is initialised there is no context for events.
class WindowStateWithoutScriptTest : public ConfigureMainWindowTest {};

TEST_F(WindowStateWithoutScriptTest, EmitWindowStateChanged_NoSavedContext_StateFollowsNothingSent) {
    // The host's flag changes although there is no context to send the event through.
    EmitWindowStateChanged(true);
    EXPECT_TRUE(WindowActive.load());
    EXPECT_EQ(AllEvents(), Strings{});

    // The first call initialises the module, which saves its context.
    EXPECT_EQ(CallGetWindowAppState(), "active");
    EmitWindowStateChanged(true);
    // Already active, so nothing is sent; only a change is.
    EXPECT_EQ(AllEvents(), Strings{});
    EmitWindowStateChanged(false);
    EXPECT_EQ(AllEvents(), Strings{"RCTDeviceEventEmitter/nuvexWindowStateChanged/inactive"});
    EXPECT_EQ(CallGetWindowAppState(), "inactive");

    // Once the instance is gone the saved context no longer resolves.
    ShutDownScript();
    ClearEvents();
    EmitWindowStateChanged(true);
    // The flag still follows the call after the instance is gone.
    EXPECT_TRUE(WindowActive.load());
    EXPECT_EQ(AllEvents(), Strings{});
}

}  // namespace
}  // namespace nuvexwin::testing
