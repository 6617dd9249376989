// TrayIconModule's initializer and methods, called through a React Native
// instance; the window and tray bodies run on this thread while it pumps.
#include <winsock2.h>
#include <windows.h>

#include <shellapi.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/win32/text_conversion.h"
#include "halvora_test_support_embedded.h"
#include "host/host_constants.h"
#include "host/host_state.h"
#include "host/host_system_calls.h"
#include "host/main_window.h"
#include "host/tray_icon_module.h"
#include "tests/host/module/tray_module_fixture.h"
#include "tests/host/support/scoped_host_system_calls.h"
#include "tests/support/test_text.h"

namespace nuvexwin::testing {
namespace {

using halvora::testing::parseTable;
using halvora::testing::testNameOf;
using winrt::Microsoft::UI::Windowing::OverlappedPresenter;
using Outcome = MethodResult::Outcome;

constexpr HRESULT kWindowClosed = static_cast<HRESULT>(0x80000013L);  // RO_E_CLOSED: the window is gone

// A text of a table: an array of texts taken as they are and
// {"repeat": text, "count": n} objects taken n times.
std::string TextOf(const nlohmann::json& parts) {
    // Example: ["ab", {"repeat": "x", "count": 3}] gives "abxxx"; a count of zero or less adds
    // nothing.
    std::string text;
    for (const auto& part : parts) {
        if (part.is_string()) {
            text += part.get<std::string>();
        } else {
            for (int i = 0; i < part.at("count").get<int>(); ++i) {
                text += part.at("repeat").get<std::string>();
            }
        }
    }
    return text;
}

bool SameRecord(const NOTIFYICONDATAW& left, const NOTIFYICONDATAW& right) {
    // Compares every byte, including padding and the unused tails of the text arrays, so it is
    // stricter than comparing fields.
    return std::memcmp(&left, &right, sizeof left) == 0;
}

std::string TextResult(const MethodResult& result) {
    const std::string* text = result.value.TryGetString();
    // Anything but a returned string becomes "<value>", so it can never equal an expected state
    // word such as "active".
    return result.outcome == Outcome::Returned && text != nullptr ? *text : "<" + result.value.ToString() + ">";
}

// --- initializer and getWindowAppState

TEST_F(TrayModuleTest, GetWindowAppState_FollowsWindowActive) {
    EXPECT_EQ(TextResult(script_->Call("getWindowAppState")), "inactive") << "before any change";
    EmitWindowStateChanged(true);
    EXPECT_EQ(TextResult(script_->Call("getWindowAppState")), "active");
    EmitWindowStateChanged(false);
    EXPECT_EQ(TextResult(script_->Call("getWindowAppState")), "inactive");
    // Setting the flag directly, with no event, is expected to change the answer too, so the
    // method must read WindowActive on every call.
    WindowActive.store(true);
    EXPECT_EQ(TextResult(script_->Call("getWindowAppState")), "active");
}

TEST_F(TrayModuleTest, Initializer_SavesTheContextForWindowStateEvents) {
    // The first call creates and initialises the module.
    ASSERT_EQ(script_->Call("getWindowAppState").outcome, Outcome::Returned);
    EmitWindowStateChanged(true);
    EmitWindowStateChanged(false);
    // Events reach the sink through RCTDeviceEventEmitter, with the string argument printed in
    // JSON quotes.
    EXPECT_EQ(script_->AllEvents(), (std::vector<std::string>{"RCTDeviceEventEmitter/nuvexWindowStateChanged/\"active\"",
                                                              "RCTDeviceEventEmitter/nuvexWindowStateChanged/\"inactive\""}));
}

TEST_F(TrayModuleTest, Initializer_LastInitializedInstanceReceivesTheEvents) {
    ScriptInstance second;
    // Each instance creates and initialises its own module; the second instance's initialisation
    // comes last.
    ASSERT_EQ(script_->Call("getWindowAppState").outcome, Outcome::Returned);
    ASSERT_EQ(second.Call("getWindowAppState").outcome, Outcome::Returned);

    EmitWindowStateChanged(true);
    // Only the most recently initialised context receives the event; the first instance gets
    // nothing.
    EXPECT_TRUE(script_->StateEvents().empty());
    EXPECT_EQ(second.StateEvents(), std::vector<std::string>{"active"});

    // A module initialised later with the first instance's context wins back.
    TrayIconModule third;
    third.Initialize(winrt::Microsoft::ReactNative::ReactContext(script_->Instance().Context().get()));
    EXPECT_EQ(third.ReactContext.Handle(), script_->Instance().Context().get()) << "kept for the module's posts";
    EmitWindowStateChanged(false);
    EXPECT_EQ(script_->StateEvents(), std::vector<std::string>{"inactive"});
    // The second instance keeps its one earlier event and receives nothing new.
    EXPECT_EQ(second.StateEvents(), std::vector<std::string>{"active"});
}

TEST_F(TrayModuleTest, Initializer_EmptyContextLeavesNoContextForEvents) {
    ASSERT_EQ(script_->Call("getWindowAppState").outcome, Outcome::Returned);
    TrayIconModule module;
    // Initialising with an empty context replaces the saved one, so events are then dropped for
    // every instance.
    module.Initialize(winrt::Microsoft::ReactNative::ReactContext());
    EXPECT_FALSE(module.ReactContext);

    EmitWindowStateChanged(true);
    EXPECT_TRUE(script_->AllEvents().empty()) << "the earlier context was dropped";
    // The state still follows.
    EXPECT_EQ(TextResult(script_->Call("getWindowAppState")), "active");
}

// --- ShowWindow

class TrayModuleShowWindow : public TrayModuleTest, public ::testing::WithParamInterface<nlohmann::json> {};

TEST_P(TrayModuleShowWindow, ShowsRestoresRaises_LeavesAutoHideStateAlone_SendsNoEvent) {
    const auto& start = GetParam();
    CreateMainWindow();
    // Each row of the start table says whether the window is minimized, hidden, or both before the
    // call.
    if (start.at("minimized").get<bool>()) {
        MainAppWindow.Presenter().try_as<OverlappedPresenter>().Minimize();
    }
    if (start.at("hidden").get<bool>()) {
        MainAppWindow.Hide();
        // The host flag is kept in step with the platform hide, as the host's own hide would leave
        // it.
        MainWindowVisible = false;
    }
    const HWND other = CreateForegroundWindow();
    // Precondition: the other window lies above the main window, so a raise can be seen.
    ASSERT_TRUE(IsAbove(other, mainHandle_));
    // These three are given values ShowWindow must leave alone; 4242 is only a marker compared
    // afterwards.
    DeactivationPending = true;
    LastAutoHideTick = 4242;
    WindowActive.store(false);

    // The call answers first; the restore and raise happen only in the posted body, run next.
    ASSERT_EQ(script_->Call("ShowWindow").outcome, Outcome::Returned);
    script_->RunPostedWork();
    // Messages are taken right after the posted body ran, before the extra pump, and must be
    // empty.
    const auto lines = debug_->Messages();
    PumpFor(200ms);

    EXPECT_TRUE(::IsWindowVisible(mainHandle_));
    EXPECT_FALSE(::IsIconic(mainHandle_)) << "restored";
    EXPECT_TRUE(IsAbove(mainHandle_, other)) << "put on top";
    EXPECT_TRUE(MainWindowVisible);
    EXPECT_TRUE(DeactivationPending);
    EXPECT_EQ(LastAutoHideTick, 4242u);
    EXPECT_FALSE(WindowActive.load());
    EXPECT_TRUE(script_->AllEvents().empty());
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
}

// Each row's name becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(Starts, TrayModuleShowWindow,
                         ::testing::ValuesIn(parseTable(testdata_nuvexwin_tray_show_window_starts_json)),
                         [](const auto& info) { return testNameOf(info.param.at("name").template get<std::string>()); });

// Showing a hidden or minimized window activates it through the platform's
// Show and Restore; a window that is already shown is only raised, so the
// foreground shows whether the body itself asks for it.
TEST_F(TrayModuleTest, ShowWindow_ShownBehindAnotherWindow_DoesNotTakeTheForeground) {
    CreateMainWindow();
    MainWindowHandle = mainHandle_;  // what ShowMainWindow would give the foreground to
    const HWND other = CreateForegroundWindow();
    // Precondition: the test window really holds the foreground, since SetForegroundWindow may
    // have been refused.
    ASSERT_EQ(::GetForegroundWindow(), other);
    ASSERT_TRUE(IsAbove(other, mainHandle_));

    ASSERT_EQ(script_->Call("ShowWindow").outcome, Outcome::Returned);
    script_->RunPostedWork();
    PumpFor(200ms);
    EXPECT_TRUE(IsAbove(mainHandle_, other)) << "put on top";
    // Raised above the other window, yet the foreground stays with it.
    EXPECT_EQ(::GetForegroundWindow(), other);

    // The tray window's own show, by contrast, takes it: the check can see it.
    ::SetForegroundWindow(other);
    PumpFor(200ms);
    ASSERT_EQ(::GetForegroundWindow(), other);
    // ShowMainWindow is called directly, without the module, for contrast.
    ShowMainWindow();
    PumpFor(200ms);
    EXPECT_EQ(::GetForegroundWindow(), mainHandle_);
}

// --- HideWindow

TEST_F(TrayModuleTest, HideWindow_Twice_HidesBothTimesAndSendsInactiveOnce) {
    CreateMainWindow();
    ASSERT_EQ(script_->Call("getWindowAppState").outcome, Outcome::Returned);
    // Made active first so the hide produces a change to inactive; the events recorded up to here
    // are cleared.
    EmitWindowStateChanged(true);
    script_->ClearEvents();
    LastAutoHideTick = 4242;

    ASSERT_EQ(script_->Call("HideWindow").outcome, Outcome::Returned);
    script_->RunPostedWork();
    EXPECT_FALSE(::IsWindowVisible(mainHandle_));
    EXPECT_FALSE(MainWindowVisible);
    EXPECT_EQ(script_->StateEvents(), std::vector<std::string>{"inactive"});
    EXPECT_EQ(TextResult(script_->Call("getWindowAppState")), "inactive");

    // Shown again behind the host's back: the host still believes it hidden.
    ::ShowWindow(mainHandle_, SW_SHOWNA);
    PumpFor(100ms);
    ASSERT_TRUE(::IsWindowVisible(mainHandle_));
    ASSERT_FALSE(MainWindowVisible);

    ASSERT_EQ(script_->Call("HideWindow").outcome, Outcome::Returned);
    script_->RunPostedWork();
    EXPECT_FALSE(::IsWindowVisible(mainHandle_)) << "hidden although the host believed it hidden already";
    EXPECT_FALSE(MainWindowVisible);
    EXPECT_EQ(script_->StateEvents(), std::vector<std::string>{"inactive"}) << "the state did not change again";
    // Neither hide touches the auto-hide marker.
    EXPECT_EQ(LastAutoHideTick, 4242u);
    EXPECT_TRUE(debug_->Messages().empty()) << ::testing::PrintToString(debug_->Messages());
}

TEST_F(TrayModuleTest, HideWindow_NoMainWindow_ChangesNothing) {
    ASSERT_EQ(script_->Call("getWindowAppState").outcome, Outcome::Returned);
    EmitWindowStateChanged(true);
    script_->ClearEvents();

    // With no main window neither call changes the visibility or activity flags or emits anything.
    ASSERT_EQ(script_->Call("HideWindow").outcome, Outcome::Returned);
    ASSERT_EQ(script_->Call("ShowWindow").outcome, Outcome::Returned);
    script_->RunPostedWork();
    EXPECT_TRUE(MainWindowVisible);
    // WindowActive stays true from the earlier event, because no hide took effect.
    EXPECT_TRUE(WindowActive.load());
    EXPECT_TRUE(script_->AllEvents().empty());
    EXPECT_TRUE(debug_->Messages().empty()) << ::testing::PrintToString(debug_->Messages());
}

// --- SetTooltip

class TrayModuleSetTooltip : public TrayModuleTest, public ::testing::WithParamInterface<nlohmann::json> {};

TEST_P(TrayModuleSetTooltip, StoresTheTextWithTipFlagAloneAndModifiesTheIcon) {
    CreateTray();
    const NOTIFYICONDATAW before = TrayIconData;

    // The sent text and the expected stored text come from separate table fields, so rows can
    // state how a text is stored when it differs from what was sent.
    ASSERT_EQ(script_->Call("SetTooltip", {TextOf(GetParam().at("text"))}).outcome, Outcome::Returned);
    script_->RunPostedWork();

    EXPECT_EQ(std::wstring(TrayIconData.szTip), morvane::win32::Utf8ToWide(TextOf(GetParam().at("expected"))));
    // After the call the flags hold NIF_TIP alone, not the flags the icon was added with.
    EXPECT_EQ(TrayIconData.uFlags, static_cast<UINT>(NIF_TIP));
    // The rest of the record is the icon's as before.
    EXPECT_EQ(TrayIconData.cbSize, before.cbSize);
    EXPECT_EQ(TrayIconData.hWnd, before.hWnd);
    EXPECT_EQ(TrayIconData.uID, before.uID);
    EXPECT_EQ(TrayIconData.uCallbackMessage, before.uCallbackMessage);
    EXPECT_EQ(TrayIconData.hIcon, before.hIcon);
    // The icon accepted the change (a refused one is reported to the dispatcher).
    EXPECT_TRUE(debug_->Messages().empty()) << ::testing::PrintToString(debug_->Messages());
}

INSTANTIATE_TEST_SUITE_P(Texts, TrayModuleSetTooltip,
                         ::testing::ValuesIn(parseTable(testdata_nuvexwin_tray_tooltips_json)),
                         [](const auto& info) { return testNameOf(info.param.at("name").template get<std::string>()); });

TEST_F(TrayModuleTest, SetTooltip_Twice_KeepsOnlyTheLastText) {
    CreateTray();
    // A 100-character text first, then a short one; the bodies run in posting order, so the short
    // text is what remains.
    ASSERT_EQ(script_->Call("SetTooltip", {std::string(100, 'x')}).outcome, Outcome::Returned);
    ASSERT_EQ(script_->Call("SetTooltip", {"short"}).outcome, Outcome::Returned);
    script_->RunPostedWork();
    EXPECT_EQ(std::wstring(TrayIconData.szTip), L"short");
    EXPECT_TRUE(debug_->Messages().empty()) << ::testing::PrintToString(debug_->Messages());
}

TEST_F(TrayModuleTest, WindowMethods_ReturnAtOnce_BodiesRunWhenTheUiThreadPumps) {
    CreateMainWindow();
    CreateTray();
    // Neither call pumps: both answers must come back while the posted bodies are still queued.
    ASSERT_EQ(script_->CallWithoutPumping("SetTooltip", {"Morvane VPN - connected"}).outcome, Outcome::Returned);
    ASSERT_EQ(script_->CallWithoutPumping("HideWindow").outcome, Outcome::Returned);
    // Answered on the script thread; nothing has touched the windows or the record yet.
    EXPECT_EQ(std::wstring(TrayIconData.szTip), kTrayTooltip);
    EXPECT_TRUE(MainWindowVisible);
    EXPECT_TRUE(::IsWindowVisible(mainHandle_));

    // Only now, with the thread pumping, do both bodies run.
    script_->RunPostedWork();
    EXPECT_EQ(std::wstring(TrayIconData.szTip), L"Morvane VPN - connected");
    EXPECT_FALSE(MainWindowVisible);
    EXPECT_FALSE(::IsWindowVisible(mainHandle_));
}

// --- ShowNotification

class TrayModuleShowNotification : public TrayModuleTest, public ::testing::WithParamInterface<nlohmann::json> {};

// What Shell_NotifyIconW was handed, through the seam; the real call still runs.
struct NotifyIconCall {
    DWORD message = 0;
    NOTIFYICONDATAW data{};
};
// Filled by the free function RecordNotifyIcon and cleared by the test before the recorder is
// installed.
std::vector<NotifyIconCall> g_notifyIconCalls;

BOOL RecordNotifyIcon(DWORD message, NOTIFYICONDATAW* data) noexcept {
    // The whole record is copied at call time, so later changes to it do not alter what the test
    // checks.
    g_notifyIconCalls.push_back({message, *data});
    return RealHostSystemCalls().shellNotifyIcon(message, data);
}

TEST_P(TrayModuleShowNotification, ShowsTheBalloonAndLeavesTheStoredRecordAsItWas) {
    CreateTray();
    const NOTIFYICONDATAW before = TrayIconData;
    const ScopedHostSystemCalls seam;
    g_notifyIconCalls.clear();
    // Installed after CreateTray, so the icon's add is not recorded and exactly one call is
    // expected.
    HostSystem().shellNotifyIcon = &RecordNotifyIcon;

    ASSERT_EQ(script_->Call("ShowNotification", {TextOf(GetParam().at("title")), TextOf(GetParam().at("message"))})
                  .outcome,
              Outcome::Returned);
    script_->RunPostedWork();

    // The balloon: the icon's record with the info flag alone and the texts within their arrays.
    ASSERT_EQ(g_notifyIconCalls.size(), 1u);
    const NotifyIconCall& call = g_notifyIconCalls[0];
    EXPECT_EQ(call.message, static_cast<DWORD>(NIM_MODIFY));
    // The balloon carries NIF_INFO alone, with the info icon flag, while size, window, id, icon
    // and tooltip come from the icon's record.
    EXPECT_EQ(call.data.uFlags, static_cast<UINT>(NIF_INFO));
    EXPECT_EQ(call.data.dwInfoFlags, static_cast<DWORD>(NIIF_INFO));
    EXPECT_EQ(std::wstring(call.data.szInfoTitle), morvane::win32::Utf8ToWide(TextOf(GetParam().at("expectedTitle"))));
    EXPECT_EQ(std::wstring(call.data.szInfo), morvane::win32::Utf8ToWide(TextOf(GetParam().at("expectedMessage"))));
    EXPECT_EQ(call.data.cbSize, before.cbSize);
    EXPECT_EQ(call.data.hWnd, before.hWnd);
    EXPECT_EQ(call.data.uID, before.uID);
    EXPECT_EQ(call.data.hIcon, before.hIcon);
    EXPECT_EQ(std::wstring(call.data.szTip), std::wstring(before.szTip));
    EXPECT_EQ(call.data.uTimeout, 0u);

    // The balloon was built from a copy: the stored record, including the three flags it was added
    // with, is unchanged.
    EXPECT_TRUE(SameRecord(TrayIconData, before)) << "tooltip, flags and icon as they were";
    EXPECT_EQ(TrayIconData.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    // The icon accepted the balloon (a refused one is reported to the dispatcher).
    EXPECT_TRUE(debug_->Messages().empty()) << ::testing::PrintToString(debug_->Messages());
}

INSTANTIATE_TEST_SUITE_P(Texts, TrayModuleShowNotification,
                         ::testing::ValuesIn(parseTable(testdata_nuvexwin_tray_notifications_json)),
                         [](const auto& info) { return testNameOf(info.param.at("name").template get<std::string>()); });

TEST_F(TrayModuleTest, ShowNotification_AfterSetTooltip_KeepsTheNewTooltip) {
    CreateTray();
    ASSERT_EQ(script_->Call("SetTooltip", {"Morvane VPN - connected"}).outcome, Outcome::Returned);
    ASSERT_EQ(script_->Call("ShowNotification", {"Morvane VPN", "Connected"}).outcome, Outcome::Returned);
    script_->RunPostedWork();
    EXPECT_EQ(std::wstring(TrayIconData.szTip), L"Morvane VPN - connected");
    // The flags stay NIF_TIP alone from SetTooltip, so the notification restored no older flags.
    EXPECT_EQ(TrayIconData.uFlags, static_cast<UINT>(NIF_TIP));
    EXPECT_TRUE(debug_->Messages().empty()) << ::testing::PrintToString(debug_->Messages());
}

TEST_F(TrayModuleTest, TooltipAndNotification_NoTrayWindow_DoNothing) {
    // No tray window and no icon: a body that went ahead would change the
    // stored record, or fail to modify an icon that does not exist.
    const NOTIFYICONDATAW before = TrayIconData;
    ASSERT_EQ(script_->Call("SetTooltip", {"Morvane VPN - connected"}).outcome, Outcome::Returned);
    ASSERT_EQ(script_->Call("ShowNotification", {"Morvane VPN", "Connected"}).outcome, Outcome::Returned);
    script_->RunPostedWork();
    EXPECT_TRUE(SameRecord(TrayIconData, before));
    EXPECT_TRUE(debug_->Messages().empty()) << ::testing::PrintToString(debug_->Messages());
}

// --- ExitApp

TEST_F(TrayModuleTest, ExitApp_Twice_PostsTheExitCommandEachTime_RequestExitRunsOnce) {
    // A tray window is needed as the target of the posted command.
    CreateTray();
    // Without pumping: ExitApp posts its command from the script thread directly.
    ASSERT_EQ(script_->CallWithoutPumping("ExitApp").outcome, Outcome::Returned);
    ASSERT_EQ(script_->CallWithoutPumping("ExitApp").outcome, Outcome::Returned);

    // Posted straight from the script thread, before this thread pumped anything.
    std::vector<MSG> commands;
    MSG message;
    // Only WM_COMMAND for the tray window is taken, and it is removed from the queue so no later
    // pump dispatches it again.
    while (::PeekMessageW(&message, trayHandle_, WM_COMMAND, WM_COMMAND, PM_REMOVE)) {
        commands.push_back(message);
    }
    ASSERT_EQ(commands.size(), 2u);
    for (const MSG& command : commands) {
        EXPECT_EQ(command.wParam, static_cast<WPARAM>(MenuExitId));
        EXPECT_EQ(command.lParam, 0);
        ::DispatchMessageW(&command);
    }

    // Dispatching both commands requested exit once, and the exit menu item is left greyed.
    EXPECT_EQ(ExitRequested.load(), 1);
    EXPECT_EQ(::GetMenuState(TrayMenu, MenuExitId, MF_BYCOMMAND) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
    // Ending the watchdog here also raises the count, so TearDown does not look for another.
    EXPECT_EQ(EndShutdownWatchdogs(true), 1) << "one RequestExit, one watchdog";
}

TEST_F(TrayModuleTest, ExitApp_NoTrayWindow_PostsNothing) {
    CreateTray();
    // Only the global is cleared; trayHandle_ still holds the live window, so the peek below looks
    // at its real queue and TearDown still destroys it.
    TrayWindowHandle = nullptr;
    ASSERT_EQ(script_->CallWithoutPumping("ExitApp").outcome, Outcome::Returned);
    MSG message;
    EXPECT_FALSE(::PeekMessageW(&message, trayHandle_, WM_COMMAND, WM_COMMAND, PM_NOREMOVE));
    // Pumped so anything posted late would arrive before the checks.
    PumpFor(200ms);
    // No command reached the tray window, so there is no exit request and no watchdog.
    EXPECT_EQ(ExitRequested.load(), 0);
    EXPECT_EQ(EndShutdownWatchdogs(), 0);
}

// --- no UI dispatcher

TEST_F(TrayModuleTest, WindowMethods_NoDispatcher_DoNothing_ExitAppStillPosts) {
    CreateMainWindow();
    CreateTray();
    // Active, and the record saved, so any body that ran would show as a change.
    WindowActive.store(true);
    const NOTIFYICONDATAW before = TrayIconData;

    TrayIconModule module;  // never initialised: its context is empty
    // Without a dispatcher these three bodies never run, so nothing changes even after pumping.
    module.HideWindow();
    module.SetTooltip(L"Morvane VPN - connected");
    module.ShowNotification(L"Morvane VPN", L"Connected");
    PumpFor(300ms);
    EXPECT_TRUE(::IsWindowVisible(mainHandle_));
    EXPECT_TRUE(MainWindowVisible);
    EXPECT_TRUE(WindowActive.load());
    EXPECT_TRUE(SameRecord(TrayIconData, before));

    // Hidden first so a ShowWindow body that ran would be seen; the window stays hidden.
    MainAppWindow.Hide();
    MainWindowVisible = false;
    module.ShowWindow();
    PumpFor(300ms);
    EXPECT_FALSE(::IsWindowVisible(mainHandle_));
    EXPECT_FALSE(MainWindowVisible);

    // ExitApp needs no dispatcher.
    module.ExitApp();
    MSG message;
    // ExitApp alone reaches the tray window's queue, carrying the exit menu id.
    ASSERT_TRUE(::PeekMessageW(&message, trayHandle_, WM_COMMAND, WM_COMMAND, PM_REMOVE));
    EXPECT_EQ(message.wParam, static_cast<WPARAM>(MenuExitId));
    EXPECT_TRUE(debug_->Messages().empty()) << ::testing::PrintToString(debug_->Messages());
}

// --- a failing body

TEST_F(TrayModuleTest, HideWindow_WindowGone_ErrorGoesToDispatcherAndStateStays) {
    CreateMainWindow();
    ASSERT_EQ(script_->Call("getWindowAppState").outcome, Outcome::Returned);
    EmitWindowStateChanged(true);
    script_->ClearEvents();
    ::DestroyWindow(mainHandle_);
    ASSERT_FALSE(::IsWindow(mainHandle_));

    // The window was destroyed behind the host's back, so the posted body fails with
    // kWindowClosed.
    ASSERT_EQ(script_->Call("HideWindow").outcome, Outcome::Returned);
    script_->RunPostedWork();

    // The failure is reported once, as the dispatcher's line, and the flags and the event log are
    // untouched.
    EXPECT_EQ(debug_->Messages(), std::vector<std::string>{DispatcherFailureLine(kWindowClosed)});
    EXPECT_TRUE(MainWindowVisible);
    EXPECT_TRUE(WindowActive.load());
    EXPECT_TRUE(script_->AllEvents().empty());
}

TEST_F(TrayModuleTest, ShowWindow_WindowGone_ErrorGoesToDispatcherAndStateStays) {
    CreateMainWindow();
    // Marked hidden, so a body that succeeded would have set the flag back to true.
    MainWindowVisible = false;
    ::DestroyWindow(mainHandle_);
    ASSERT_FALSE(::IsWindow(mainHandle_));

    ASSERT_EQ(script_->Call("ShowWindow").outcome, Outcome::Returned);
    script_->RunPostedWork();

    // A failed show leaves the host flag false.
    EXPECT_EQ(debug_->Messages(), std::vector<std::string>{DispatcherFailureLine(kWindowClosed)});
    EXPECT_FALSE(MainWindowVisible);
}

TEST_F(TrayModuleTest, SetTooltip_IconGone_ErrorGoesToDispatcherAfterTheRecordChanged) {
    CreateTray();
    ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &TrayIconData));

    ASSERT_EQ(script_->Call("SetTooltip", {"Morvane VPN - connected"}).outcome, Outcome::Returned);
    script_->RunPostedWork();

    // Matches any failure code in the 0x8xxxxxxx range without fixing which one the shell
    // returned.
    const auto failures = debug_->StartingWith("UI dispatcher: a posted callback failed (0x8");
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(debug_->Messages().size(), 1u);
    // The steps before the failing modify were done.
    EXPECT_EQ(std::wstring(TrayIconData.szTip), L"Morvane VPN - connected");
    // The flags were already narrowed to NIF_TIP before the modify failed, so a failing SetTooltip
    // is not rolled back.
    EXPECT_EQ(TrayIconData.uFlags, static_cast<UINT>(NIF_TIP));
}

TEST_F(TrayModuleTest, ShowNotification_IconGone_ErrorGoesToDispatcherAndRecordStays) {
    CreateTray();
    // The icon is removed behind the host's back, while the stored record stays as it was.
    ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &TrayIconData));
    const NOTIFYICONDATAW before = TrayIconData;

    ASSERT_EQ(script_->Call("ShowNotification", {"Morvane VPN", "Connected"}).outcome, Outcome::Returned);
    script_->RunPostedWork();

    EXPECT_EQ(debug_->StartingWith("UI dispatcher: a posted callback failed (0x8").size(), 1u);
    // A failed balloon still leaves the stored record byte for byte as before.
    EXPECT_TRUE(SameRecord(TrayIconData, before));
}

}  // namespace
}  // namespace nuvexwin::testing
