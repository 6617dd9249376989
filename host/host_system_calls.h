// The few system calls whose other answers Wine cannot give (package
// identity: never packaged; token elevation: always elevated) or whose
// arguments it never shows (the foreground right handed to another process,
// the balloon texts of a tray icon, the program a shell start runs), kept
// behind one process-wide table of function pointers. The table defaults to
// the real calls; only tests replace entries. Internal to the host.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <shellapi.h>

namespace nuvexwin {

struct HostSystemCalls {
    // GetCurrentPackageFamilyName: a Win32 error code; `length` in and out in
    // characters, terminator included.
    LONG (*getCurrentPackageFamilyName)(UINT32* length, PWSTR packageFamilyName) noexcept;
    // GetTokenInformation(TokenElevation) of `token`: FALSE when unreadable.
    BOOL (*getTokenElevation)(HANDLE token, TOKEN_ELEVATION* elevation) noexcept;
    // AllowSetForegroundWindow: lets process `processId` take the foreground.
    BOOL (*allowSetForegroundWindow)(DWORD processId) noexcept;
    // Shell_NotifyIconW.
    BOOL (*shellNotifyIcon)(DWORD message, NOTIFYICONDATAW* data) noexcept;
    // ShellExecuteW: a value above 32 on success.
    HINSTANCE (*shellExecute)(HWND owner, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                              const wchar_t* directory, int show) noexcept;
};

// The real calls.
[[nodiscard]] HostSystemCalls RealHostSystemCalls() noexcept;
// The process-wide table that the host's code calls through.
[[nodiscard]] HostSystemCalls& HostSystem() noexcept;

}  // namespace nuvexwin
