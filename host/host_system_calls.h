// The few system queries whose other answers Wine cannot give (package
// identity: never packaged; token elevation: always elevated), kept behind
// one process-wide table of function pointers. The table defaults to the
// real calls; only tests replace entries. Internal to the host.
#pragma once

#include <winsock2.h>
#include <windows.h>

namespace nuvexwin {

struct HostSystemCalls {
    // GetCurrentPackageFamilyName: a Win32 error code; `length` in and out in
    // characters, terminator included.
    LONG (*getCurrentPackageFamilyName)(UINT32* length, PWSTR packageFamilyName) noexcept;
    // GetTokenInformation(TokenElevation) of `token`: FALSE when unreadable.
    BOOL (*getTokenElevation)(HANDLE token, TOKEN_ELEVATION* elevation) noexcept;
};

// The real calls.
[[nodiscard]] HostSystemCalls RealHostSystemCalls() noexcept;
// The process-wide table that the host's code calls through.
[[nodiscard]] HostSystemCalls& HostSystem() noexcept;

}  // namespace nuvexwin
