// The tray window as start-up creates it: a message-only window found by its
// class and title, the popup menu's items, the menu on a right click, and
// what the window's destruction takes with it.
#include <winsock2.h>
#include <windows.h>

#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_constants.h"
#include "host/host_state.h"
#include "tests/host/window/host_fixture.h"

namespace nuvexwin::testing {
namespace {

class TrayWindowTest : public HostFixture {
protected:
    [[nodiscard]] HostOptions Options() const override {
        HostOptions options;
        options.trayIcon = true;
        return options;
    }

    // Hides the main window behind another window, so that the menu's own
    // activation change cannot hide it.
    void HideBehindOtherWindow() {
        HideMainForTest();
        other_.emplace();
        other_->Activate();
        Settle();
    }

    // Shows the menu with a right click on the icon (the call returns when the
    // menu has closed) and lets `watcher` act in it.
    void RightClickIcon() {
        ASSERT_TRUE(::SetCursorPos(300, 300));
        ::SendMessageW(TrayWindowHandle, TrayCallbackMessage, TrayIconId, WM_RBUTTONUP);
    }

    std::optional<OtherWindow> other_;
};

std::wstring MenuText(HMENU menu, UINT position) {
    wchar_t text[64] = {};
    ::GetMenuStringW(menu, position, text, 64, MF_BYPOSITION);
    return text;
}

TEST_F(TrayWindowTest, CreateTrayWindow_MessageOnlyWindowFoundByClassAndTitle) {
    EXPECT_EQ(::FindWindowExW(HWND_MESSAGE, nullptr, L"MorvaneVPNTrayWindow", L"Morvane VPN Tray Window"),
              TrayWindowHandle);
    EXPECT_EQ(::GetWindowLongPtrW(TrayWindowHandle, GWL_STYLE) & (WS_CHILD | WS_POPUP | WS_VISIBLE), 0);
    EXPECT_FALSE(::IsWindowVisible(TrayWindowHandle));
}

TEST_F(TrayWindowTest, CreateTrayMenu_ToggleItemSeparatorExitItem) {
    ASSERT_TRUE(::IsMenu(TrayMenu));
    ASSERT_EQ(::GetMenuItemCount(TrayMenu), 3);

    EXPECT_EQ(::GetMenuItemID(TrayMenu, 0), 1001u);
    EXPECT_EQ(MenuText(TrayMenu, 0), L"\u663e\u793a/\u9690\u85cf\u7a97\u53e3");
    EXPECT_NE(::GetMenuState(TrayMenu, 1, MF_BYPOSITION) & MF_SEPARATOR, 0u);
    EXPECT_EQ(::GetMenuItemID(TrayMenu, 2), 1002u);
    EXPECT_EQ(MenuText(TrayMenu, 2), L"\u9000\u51fa");
    for (const UINT id : {1001u, 1002u}) {
        EXPECT_EQ(::GetMenuState(TrayMenu, id, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED), 0u) << id;
    }
}

TEST_F(TrayWindowTest, RightClick_Escape_MenuShownAtCursorThenNullMessagePosted) {
    HideBehindOtherWindow();
    MenuWatcher watcher(TrayWindowHandle, -1);

    RightClickIcon();

    ASSERT_TRUE(watcher.Join()) << "no menu was shown";
    EXPECT_EQ(watcher.MenuRect().left, 300);
    EXPECT_EQ(watcher.MenuRect().top, 300);
    EXPECT_TRUE(IsQueued(TrayWindowHandle, WM_NULL));
    Settle();
    EXPECT_TRUE(MainHidden());
    EXPECT_EQ(ExitRequested.load(), 0);
}

TEST_F(TrayWindowTest, RightClick_ToggleItemChosen_HiddenWindowShown) {
    HideBehindOtherWindow();
    ClearEvents();
    MenuWatcher watcher(TrayWindowHandle, 1);

    RightClickIcon();
    ASSERT_TRUE(watcher.Join()) << "no menu was shown";
    Settle();

    EXPECT_TRUE(MainShown());
    EXPECT_EQ(::GetForegroundWindow(), mainHandle_);
    EXPECT_EQ(StateEvents(), std::vector<std::string>{"active"});
    EXPECT_EQ(ExitRequested.load(), 0);
}

// The menu takes the activation from a shown, active window, and the deferred
// auto-hide hides it before the item's command arrives: the item still acts
// on what the user saw when the menu opened.
TEST_F(TrayWindowTest, RightClick_ToggleItemChosen_ShownActiveWindowEndsHidden) {
    ASSERT_EQ(::GetForegroundWindow(), mainHandle_);
    ASSERT_TRUE(MainShown());
    MenuWatcher watcher(TrayWindowHandle, 1);

    RightClickIcon();
    ASSERT_TRUE(watcher.Join()) << "no menu was shown";
    Settle();

    EXPECT_TRUE(MainHidden());
    EXPECT_EQ(StateEvents(), std::vector<std::string>{"inactive"});
    EXPECT_FALSE(DeactivationPending);
    EXPECT_EQ(ExitRequested.load(), 0);
}

TEST_F(TrayWindowTest, TrayWindowDestroyed_IconMenuAndHandleGoneQuitPosted) {
    const HWND tray = TrayWindowHandle;
    const HMENU menu = TrayMenu;
    NOTIFYICONDATAW probe = TrayIconData;
    ASSERT_TRUE(::Shell_NotifyIconW(NIM_MODIFY, &probe));

    ASSERT_TRUE(::DestroyWindow(tray));

    EXPECT_EQ(TrayWindowHandle, nullptr);
    EXPECT_EQ(TrayMenu, nullptr);
    EXPECT_FALSE(::IsMenu(menu));
    probe = TrayIconData;
    EXPECT_FALSE(::Shell_NotifyIconW(NIM_MODIFY, &probe)) << "the icon is still there";
    EXPECT_EQ(TakeQuitMessage(), std::optional<WPARAM>(0));
}

}  // namespace
}  // namespace nuvexwin::testing
