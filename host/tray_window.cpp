// The tray window: icon clicks, the menu, show requests from a second
// instance and the deferred auto-hide of the main window.
#include "host/tray_window.h"

#include <shellapi.h>

#include <exception>
#include <string>
#include <utility>

#include "common/win32/text_conversion.h"
#include "host/debug_line.h"
#include "host/host_constants.h"
#include "host/host_state.h"
#include "host/main_window.h"
#include "host/shutdown.h"

namespace nuvexwin {

namespace {

// The left-click rule: one click on a shown, active window hides it whether
// the click or the deferred auto-hide is handled first, and a click right
// after an automatic hide does not show the window again.
void OnTrayIconLeftClick() {
    const ULONGLONG now = ::GetTickCount64();
    const bool pending = DeactivationPending;
    // A stored time later than now gives a huge difference: not recent.
    const bool recentlyHidden =
        !MainWindowVisible && LastAutoHideTick != 0 && now - LastAutoHideTick <= kAutoHideGuardMs;
    DeactivationPending = false;
    if (pending) {
        HideMainWindow(true);
    } else if (!recentlyHidden) {
        ToggleMainWindow();
    }
}

void ShowTrayMenu(HWND window) {
    // Taken before the foreground moves to the tray window below, which can
    // deactivate the main window and so hide it before the item is chosen.
    PendingMenuToggle = MainWindowVisible ? MenuToggleAction::Hide : MenuToggleAction::Show;
    POINT cursor{};
    ::GetCursorPos(&cursor);
    // Without the foreground the menu would not close when the user clicks elsewhere.
    ::SetForegroundWindow(window);
    ::TrackPopupMenu(TrayMenu, TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window, nullptr);
    // Makes the menu's task switch complete so that the next click opens it again.
    ::PostMessageW(window, WM_NULL, 0, 0);
}

// Item 1001: the window ends as the opposite of what the user saw when the
// menu opened; a window that the menu's activation change already hid stays
// hidden without a second event. A command from no menu toggles.
void OnMenuToggleCommand() {
    switch (std::exchange(PendingMenuToggle, MenuToggleAction::Toggle)) {
    case MenuToggleAction::Hide:
        HideMainWindow(false);
        break;
    case MenuToggleAction::Show:
        ShowMainWindow();
        break;
    case MenuToggleAction::Toggle:
        ToggleMainWindow();
        break;
    }
}

void OnTrayWindowDestroyed(HWND window) {
    ::Shell_NotifyIconW(NIM_DELETE, &TrayIconData);
    if (TrayMenu != nullptr) {
        ::DestroyMenu(TrayMenu);
        TrayMenu = nullptr;
    }
    // Cleared only while it still names this window; another window's handle stays.
    HWND expected = window;
    TrayWindowHandle.compare_exchange_strong(expected, nullptr);
    ::PostQuitMessage(0);
}

void OnWindowDeactivated() {
    if (!DeactivationPending) {
        return;
    }
    DeactivationPending = false;
    // Activation came back in the meantime: stay.
    if (MainWindowHandle != nullptr && ::GetForegroundWindow() == MainWindowHandle) {
        return;
    }
    HideMainWindow(true);
}

LRESULT HandleTrayMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY:
        OnTrayWindowDestroyed(window);
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == MenuToggleWindowId) {
            OnMenuToggleCommand();
        } else if (LOWORD(wParam) == MenuExitId) {
            RequestExit();
        }
        return 0;
    case TrayCallbackMessage:
        if (lParam == WM_LBUTTONUP) {
            OnTrayIconLeftClick();
        } else if (lParam == WM_RBUTTONUP) {
            ShowTrayMenu(window);
        }
        return 0;
    case ShowRequestMessage:
        ShowMainWindow();
        return 0;
    case WindowDeactivatedMessage:
        OnWindowDeactivated();
        return 0;
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

LRESULT CALLBACK TrayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // No exception crosses the window procedure; a failing window call is reported here.
    try {
        return HandleTrayMessage(window, message, wParam, lParam);
    } catch (const std::exception& error) {
        DebugLine(L"Tray window message failed: " + morvane::win32::Utf8ToWide(error.what()));
    } catch (...) {
        DebugLine(L"Tray window message failed.");
    }
    return 0;
}

bool CreateTrayWindow(HINSTANCE instance) noexcept {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &TrayWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kTrayWindowClass;
    // Ignored: an already registered class still creates the window, and
    // anything else shows in CreateWindowExW's result.
    ::RegisterClassExW(&windowClass);
    const HWND tray = ::CreateWindowExW(0, kTrayWindowClass, kTrayWindowTitle, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        instance, nullptr);
    TrayWindowHandle.store(tray);
    if (tray != nullptr) {
        // An elevated instance still hears the show request of a normal second launch.
        if (!::ChangeWindowMessageFilterEx(tray, ShowRequestMessage, MSGFLT_ALLOW, nullptr)) {
            DebugLine(L"Unable to admit show requests from a non-elevated Morvane VPN launch.");
        }
    }
    return tray != nullptr;
}

void AddTrayIcon(HINSTANCE instance) noexcept {
    TrayIconData = NOTIFYICONDATAW{};
    TrayIconData.cbSize = sizeof TrayIconData;
    TrayIconData.hWnd = TrayWindowHandle.load();
    TrayIconData.uID = TrayIconId;
    TrayIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    TrayIconData.uCallbackMessage = TrayCallbackMessage;
    TrayIconData.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(AppIconResourceId));
    if (TrayIconData.hIcon == nullptr) {
        TrayIconData.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    }
    ::wcsncpy_s(TrayIconData.szTip, std::size(TrayIconData.szTip), kTrayTooltip, _TRUNCATE);
    // Ignored: without a notification area the host runs on without an icon.
    ::Shell_NotifyIconW(NIM_ADD, &TrayIconData);
}

void CreateTrayMenu() noexcept {
    TrayMenu = ::CreatePopupMenu();
    // Ignored: a menu missing an item still leaves the window and icon usable.
    ::AppendMenuW(TrayMenu, MF_STRING, MenuToggleWindowId, kMenuToggleText);
    ::AppendMenuW(TrayMenu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(TrayMenu, MF_STRING, MenuExitId, kMenuExitText);
}

}  // namespace nuvexwin
