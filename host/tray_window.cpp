// The tray window: icon clicks, the menu, show requests from a second
// instance and the deferred auto-hide of the main window.
#include "host/tray_window.h"

#include <shellapi.h>

#include <exception>
#include <string>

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
    POINT cursor{};
    ::GetCursorPos(&cursor);
    // Without the foreground the menu would not close when the user clicks elsewhere.
    ::SetForegroundWindow(window);
    ::TrackPopupMenu(TrayMenu, TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window, nullptr);
    // Makes the menu's task switch complete so that the next click opens it again.
    ::PostMessageW(window, WM_NULL, 0, 0);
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
        ::Shell_NotifyIconW(NIM_DELETE, &TrayIconData);
        if (TrayMenu != nullptr) {
            ::DestroyMenu(TrayMenu);
            TrayMenu = nullptr;
        }
        if (TrayWindowHandle == window) {
            TrayWindowHandle = nullptr;
        }
        ::PostQuitMessage(0);
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == MenuToggleWindowId) {
            ToggleMainWindow();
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
    TrayWindowHandle = ::CreateWindowExW(0, kTrayWindowClass, kTrayWindowTitle, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                         instance, nullptr);
    if (TrayWindowHandle != nullptr) {
        // An elevated instance still hears the show request of a normal second launch.
        if (!::ChangeWindowMessageFilterEx(TrayWindowHandle, ShowRequestMessage, MSGFLT_ALLOW, nullptr)) {
            DebugLine(L"Unable to admit show requests from a non-elevated Morvane VPN launch.");
        }
    }
    return TrayWindowHandle != nullptr;
}

void AddTrayIcon(HINSTANCE instance) noexcept {
    TrayIconData = NOTIFYICONDATAW{};
    TrayIconData.cbSize = sizeof TrayIconData;
    TrayIconData.hWnd = TrayWindowHandle;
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
