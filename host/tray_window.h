// The message-only tray window, the tray icon and its popup menu. Host UI thread.
#pragma once

#include <winsock2.h>
#include <windows.h>

namespace nuvexwin {

// The tray window's procedure: icon callbacks, menu commands, show requests
// and the deferred auto-hide.
LRESULT CALLBACK TrayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Registers the class and creates the window into TrayWindowHandle; false when
// no window came back.
[[nodiscard]] bool CreateTrayWindow(HINSTANCE instance) noexcept;
// Fills TrayIconData and adds the icon (result ignored: the host runs without it).
void AddTrayIcon(HINSTANCE instance) noexcept;
// Creates TrayMenu with its toggle item, a separator and its exit item.
void CreateTrayMenu() noexcept;

}  // namespace nuvexwin
