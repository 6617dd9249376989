/*
 * Builds the table of system-call pointers that host code calls through. RealHostSystemCalls fills
 * it with thin wrappers around the real Win32 calls. HostSystem keeps one copy in a function-local
 * static, so the first call creates it and every later caller shares it, including tests that
 * overwrite entries. The package-family-name wrapper resolves its kernel32 export once and answers
 * "no package" when the export is absent.
 */
#include "host/host_system_calls.h"

namespace nuvexwin {

namespace {

using PackageFamilyNameFunction = LONG(WINAPI*)(UINT32*, PWSTR);

// mingw-w64 declares no GetCurrentPackageFamilyName, and Windows before 8
// has none: look it up in kernel32 once.
PackageFamilyNameFunction LookUpPackageFamilyName() noexcept {
    const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<PackageFamilyNameFunction>(
        reinterpret_cast<void*>(::GetProcAddress(kernel32, "GetCurrentPackageFamilyName")));
}

LONG RealGetCurrentPackageFamilyName(UINT32* length, PWSTR packageFamilyName) noexcept {
    // Resolved on the first call only, under C++'s guarded static initialisation; a null result is
    // kept too, so a missing export is never looked up again.
    static const PackageFamilyNameFunction function = LookUpPackageFamilyName();
    if (function == nullptr) {
        // No package identity exists on a system without the call.
        return APPMODEL_ERROR_NO_PACKAGE;
    }
    return function(length, packageFamilyName);
}

BOOL RealGetTokenElevation(HANDLE token, TOKEN_ELEVATION* elevation) noexcept {
    DWORD returned = 0;
    // The byte count written into `returned` is discarded; only the BOOL and the filled structure
    // reach the caller.
    return ::GetTokenInformation(token, TokenElevation, elevation, sizeof(*elevation), &returned);
}

BOOL RealAllowSetForegroundWindow(DWORD processId) noexcept { return ::AllowSetForegroundWindow(processId); }

BOOL RealShellNotifyIcon(DWORD message, NOTIFYICONDATAW* data) noexcept { return ::Shell_NotifyIconW(message, data); }

HINSTANCE RealShellExecute(HWND owner, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                           const wchar_t* directory, int show) noexcept {
    return ::ShellExecuteW(owner, verb, file, parameters, directory, show);
}

}  // namespace

HostSystemCalls RealHostSystemCalls() noexcept {
    return HostSystemCalls{&RealGetCurrentPackageFamilyName, &RealGetTokenElevation, &RealAllowSetForegroundWindow,
                           &RealShellNotifyIcon, &RealShellExecute};
}

HostSystemCalls& HostSystem() noexcept {
    // Built on first use and handed out by reference, so an entry a test assigns stays in force
    // for all later calls until it is replaced.
    static HostSystemCalls calls = RealHostSystemCalls();
    return calls;
}

}  // namespace nuvexwin
