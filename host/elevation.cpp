#include "host/elevation.h"

#include <winsock2.h>
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "common/win32/unique_handle.h"
#include "host/executable_path.h"
#include "host/host_constants.h"
#include "host/host_state.h"
#include "host/host_system_calls.h"

namespace nuvexwin {

namespace {

constexpr wchar_t kElevateVerb[] = L"runas";

// The structure's size on 64-bit Windows, which the call checks.
static_assert(sizeof(SHELLEXECUTEINFOW) == 112);

}  // namespace

bool IsProcessElevated() noexcept {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        return false;
    }
    morvane::win32::UniqueKernelHandle token(raw);
    TOKEN_ELEVATION elevation{};
    const BOOL read = HostSystem().getTokenElevation(token.get(), &elevation);
    token.reset();
    return read != FALSE && elevation.TokenIsElevated != 0;
}

bool RestartElevated() noexcept {
    if (IsProcessElevated()) {
        return true;
    }
    std::wstring exe;
    try {
        exe = GetExecutablePath();
    } catch (...) {
        return false;
    }
    if (exe.empty()) {
        return false;
    }

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = nullptr;
    info.lpVerb = kElevateVerb;
    info.lpFile = exe.c_str();
    info.lpParameters = kElevatedRelaunchSwitchWide;
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWNORMAL;
    // Fails too when the user declines the elevation prompt; this instance runs on.
    if (!::ShellExecuteExW(&info)) {
        return false;
    }
    // The copy is not waited for: it waits for this instance's mutex instead.
    const morvane::win32::UniqueKernelHandle process(info.hProcess);

    if (const HWND tray = TrayWindowHandle.load(); tray != nullptr) {
        // The tray window runs RequestExit; if the post fails this instance
        // stays and the copy gives up after its wait for the mutex.
        ::PostMessageW(tray, WM_COMMAND, MenuExitId, 0);
    }
    return true;
}

}  // namespace nuvexwin
