// The host's process-wide state: the main window, the tray window, menu and
// icon record, the host's model of the main window, and the saved script
// context for events. Everything but TrayWindowHandle, WindowActive,
// ExitRequested and SavedReactContext belongs to the host UI thread.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/win32/unique_handle.h"
#include "platform/app-sdk/Microsoft.UI.Windowing.h"
#include "platform/react-native/cxx/ReactContext.h"

namespace nuvexwin {

// The main window; set at start-up, released after the message loop.
extern winrt::Microsoft::UI::Windowing::AppWindow MainAppWindow;
// The main window's handle while the subclass is installed.
extern HWND MainWindowHandle;
// The procedure that MainWindowSubclassProc replaced.
extern WNDPROC PreviousMainWindowProc;
// The message-only tray window. Its lifetime follows the window procedure's
// own WM_DESTROY handling, so it is a plain handle rather than an owner.
// Atomic: ExitApp and restartAsAdministrator read it on React Native's thread
// while the UI thread sets and clears it.
extern std::atomic<HWND> TrayWindowHandle;
// The tray popup menu; destroyed with the tray window or after the loop.
extern HMENU TrayMenu;
// The tray icon record; lives for the whole process.
extern NOTIFYICONDATAW TrayIconData;

// The host believes the main window is shown (the platform shows it at start).
extern bool MainWindowVisible;
// The main window lost activation and the deferred auto-hide has not run yet.
extern bool DeactivationPending;
// GetTickCount64 of the last hide that records its time; 0 means none.
extern ULONGLONG LastAutoHideTick;

// What the tray menu's show/hide item does when its command arrives.
enum class MenuToggleAction : std::uint8_t {
    Toggle,  // no menu opened since the last command: toggle the window as it is now
    Hide,    // the window was shown when the menu opened
    Show,    // the window was hidden when the menu opened
};
// Set when the tray menu opens: the menu's own activation change may hide the
// main window before the item's command arrives, and the item acts on what
// the user saw.
extern MenuToggleAction PendingMenuToggle;

// RequestExit has run (0, then 1; never reset).
extern std::atomic<std::uint8_t> ExitRequested;
// The last active state that EmitWindowStateChanged took in.
extern std::atomic<bool> WindowActive;

// Guards SavedReactContext.
extern std::mutex ModuleMutex;
// The context for events; the last initialised TrayIconModule wins.
extern winrt::Microsoft::ReactNative::WeakReactContext SavedReactContext;

// The single-instance mutex while this process holds it.
extern morvane::win32::UniqueKernelHandle InstanceMutex;

}  // namespace nuvexwin
