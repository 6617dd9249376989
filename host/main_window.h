// The main window's show and hide rules, its subclass for activation
// tracking, its Closing handler and the window-state event. Host UI thread.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "platform/app-sdk/Microsoft.UI.Windowing.h"

namespace nuvexwin {

// Shows, restores, raises and focuses the main window; clears the pending
// deactivation and the auto-hide time.
void ShowMainWindow();
// Hides a shown main window; `recordTick` records the time of the hide.
void HideMainWindow(bool recordTick);
// Hides a shown main window (without recording the time), shows a hidden one.
void ToggleMainWindow();
// Puts the main window at the top of the z-order.
void BringMainWindowToTop();
// Shows the main window, restores it when minimized and puts it on top; the
// host's model of the window is left to the caller. MainAppWindow must be set.
void ShowRestoreAndRaiseMainWindow();

// The main window's procedure while the subclass is installed.
LRESULT CALLBACK MainWindowSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// AppWindow.Closing: cancels the close and toggles the window unless the host is exiting.
HRESULT OnMainWindowClosing(const winrt::Microsoft::UI::Windowing::AppWindow& sender,
                            const winrt::Microsoft::UI::Windowing::AppWindowClosingEventArgs& args) noexcept;

// Sends "nuvexWindowStateChanged" when the active state changes and a
// script context is saved; the state follows the window either way.
void EmitWindowStateChanged(bool active) noexcept;

}  // namespace nuvexwin
