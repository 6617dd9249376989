#include "host/single_instance.h"

#include <winsock2.h>
#include <windows.h>

#include <cstring>

#include "host/host_constants.h"
#include "host/host_state.h"
#include "host/host_system_calls.h"

namespace nuvexwin {

namespace {

bool IsElevatedRelaunch(const char* commandLine) noexcept {
    return commandLine != nullptr && std::strstr(commandLine, kElevatedRelaunchSwitch) != nullptr;
}

// The elevated copy waits for the instance that started it to exit; an
// instance that ended without releasing the mutex leaves it abandoned, which
// counts as free.
bool WaitForRunningInstance() noexcept {
    if (!InstanceMutex) {
        return false;  // the mutex could not even be opened
    }
    const DWORD result = ::WaitForSingleObject(InstanceMutex.get(), kElevatedWaitMs);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

// Windows lets a process take the foreground only when the process that holds
// the right to it (this launch, which received the user's input) passes it on.
void AllowForegroundTo(HWND tray) noexcept {
    DWORD owner = 0;
    if (::GetWindowThreadProcessId(tray, &owner) == 0) {
        return;  // the window is gone already; the post that follows fails as well
    }
    // Refused when this launch has no right to pass on itself; the running
    // instance is then shown without the foreground.
    (void)HostSystem().allowSetForegroundWindow(owner);
}

// Asks the running instance, through its tray window, to show its main window.
void HandOffToRunningInstance() noexcept {
    for (int attempt = 0; attempt < kHandOffTries; ++attempt) {
        if (const HWND tray = ::FindWindowExW(HWND_MESSAGE, nullptr, kTrayWindowClass, kTrayWindowTitle)) {
            AllowForegroundTo(tray);
            // Ignored: nothing more can be done for a running instance that does not listen.
            ::PostMessageW(tray, ShowRequestMessage, 0, 0);
            return;
        }
        ::Sleep(kHandOffPauseMs);
    }
}

}  // namespace

bool AcquireSingleInstance(const char* commandLine) noexcept {
    InstanceMutex.reset(::CreateMutexW(nullptr, TRUE, kSingleInstanceMutexName));
    const DWORD error = ::GetLastError();
    // A mutex made by an elevated instance cannot be opened by a normal launch:
    // that still means an instance runs.
    const bool alreadyExists =
        InstanceMutex ? error == ERROR_ALREADY_EXISTS : error == ERROR_ACCESS_DENIED;
    if (!alreadyExists) {
        return true;  // a new mutex, or none at all: start-up goes on
    }
    if (IsElevatedRelaunch(commandLine)) {
        if (WaitForRunningInstance()) {
            return true;
        }
    } else {
        HandOffToRunningInstance();
    }
    InstanceMutex.reset();
    return false;
}

void ReleaseSingleInstance() noexcept {
    if (InstanceMutex) {
        ::ReleaseMutex(InstanceMutex.get());
        InstanceMutex.reset();
    }
}

}  // namespace nuvexwin
