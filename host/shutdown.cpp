// RequestExit and the watchdog that ends a shutdown that hangs.
#include "host/shutdown.h"

#include <shellapi.h>

#include "common/win32/unique_handle.h"
#include "host/debug_line.h"
#include "host/host_constants.h"
#include "host/host_state.h"

namespace nuvexwin {

namespace {

constexpr wchar_t kDestroyFailedLine[] = L"Unable to destroy the Morvane VPN window during shutdown.";
constexpr wchar_t kWatchdogLine[] = L"Morvane VPN shutdown timed out; forcing the process to exit.";

void StartShutdownWatchdog() noexcept {
    morvane::win32::UniqueKernelHandle thread(::CreateThread(nullptr, 0, &ShutdownWatchdog, nullptr, 0, nullptr));
    if (!thread) {
        // The shutdown goes on unguarded.
        DebugLine(L"Unable to start the Morvane VPN shutdown watchdog.");
    }
}

}  // namespace

void RequestExit() noexcept {
    std::uint8_t expected = 0;
    if (!ExitRequested.compare_exchange_strong(expected, 1)) {
        return;
    }
    // The icon goes at once, before the window and the script wind down.
    ::Shell_NotifyIconW(NIM_DELETE, &TrayIconData);
    if (TrayMenu != nullptr) {
        ::EnableMenuItem(TrayMenu, MenuExitId, MF_BYCOMMAND | MF_DISABLED | MF_GRAYED);
    }
    StartShutdownWatchdog();
    if (MainAppWindow) {
        try {
            MainAppWindow.Destroy();
            return;  // the app ends its message loop when its window is gone
        } catch (...) {
            DebugLine(kDestroyFailedLine);
        }
    }
    ::PostQuitMessage(0);
}

DWORD WINAPI ShutdownWatchdog(LPVOID) noexcept {
    ::Sleep(kWatchdogDelayMs);
    DebugLine(kWatchdogLine);
    ::TerminateProcess(::GetCurrentProcess(), 0);
    return 0;
}

}  // namespace nuvexwin
