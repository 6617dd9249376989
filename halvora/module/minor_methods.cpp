// The script's small methods: the administrator check, multiply, three that
// only leave a debug line, and the event-emitter protocol's two no-ops.
#include "halvora/module/debug_line.h"
#include "halvora/module/halvora_module.h"

namespace winrt::Halvora {

using halvora::module::DebugLine;

namespace {

constexpr char kSetUnlimitedText[] = "setUnlimited called";
constexpr char kAddRewardText[] = "addReward called";
constexpr char kCopyTheInviteCodeText[] = "copyTheInviteCode called";

}  // namespace

bool Halvora::doPrepare() noexcept {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!::AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                    0, 0, &administrators)) {
        return false;
    }
    BOOL member = FALSE;
    // No token: the calling thread's effective one. Under user account control
    // the group only counts in an elevated process.
    if (!::CheckTokenMembership(nullptr, administrators, &member)) {
        member = FALSE;
    }
    ::FreeSid(administrators);
    return member != FALSE;
}

double Halvora::multiply(double left, double right) noexcept { return left * right; }

void Halvora::setUnlimited(std::string) noexcept { DebugLine(kSetUnlimitedText); }

void Halvora::addReward() noexcept { DebugLine(kAddRewardText); }

void Halvora::copyTheInviteCode(std::string) noexcept { DebugLine(kCopyTheInviteCodeText); }

void Halvora::addListener(const std::string&) noexcept {}

void Halvora::removeListeners(double) noexcept {}

}  // namespace winrt::Halvora
