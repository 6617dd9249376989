// The host's one orderly way out, and the watchdog that bounds it.
#pragma once

#include <winsock2.h>
#include <windows.h>

namespace nuvexwin {

// Once per process: removes the tray icon, greys the exit item, arms the
// watchdog and destroys the main window (or posts a quit message). UI thread.
void RequestExit() noexcept;

// Thread procedure: after 20 s ends the process with exit code 0.
DWORD WINAPI ShutdownWatchdog(LPVOID) noexcept;

}  // namespace nuvexwin
