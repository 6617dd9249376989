/*
 * Installs, at most once per process, a console control handler that swallows every event; the
 * static mutex makes concurrent first calls install it only once.
 */
#include "console_control.h"

#include <mutex>

namespace halvora::runtime {

BOOL WINAPI IgnoreConsoleControl(DWORD) { return TRUE; }

bool KeepConsoleControlIgnored(DWORD& error) {
    static std::mutex installing;
    static bool installed = false;
    std::lock_guard lock(installing);
    if (!installed) {
        if (!::SetConsoleCtrlHandler(IgnoreConsoleControl, TRUE)) {
            error = ::GetLastError();
            return false;
        }
        installed = true;
    }
    return true;
}

}  // namespace halvora::runtime
