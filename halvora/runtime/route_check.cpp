/*
 * Checks that Windows routes both probe addresses through an up TUN interface. For each probe,
 * GetBestRoute2 finds the route and GetIfEntry2 reads its interface. The facts go into an
 * ObservedRoute that ProbeFailureText judges. The first failing probe ends the check with its text
 * in message. When all pass, the message names the alias of the last probe's interface.
 */
#include "route_check.h"

#include <cstdint>
#include <cwchar>
#include <optional>

#include "common/win32/text_conversion.h"
#include "halvora/runtime/route_verdict.h"
#include "halvora/runtime/system_calls.h"

namespace halvora::runtime {

namespace {

// One address in each half of the IPv4 space that the core's TUN inbound
// routes (0.0.0.0/1 and 128.0.0.0/1); only looked up, never contacted.
struct Probe {
    std::uint32_t address;  // host byte order
    const char* label;
};
constexpr Probe kProbes[] = {
    {0x01010101u, "1.1.1.1"},
    {0xDF050505u, "223.5.5.5"},
};

// wcsnlen stops at the array's capacity, so a name without a terminator cannot be read past the
// end.
std::wstring TextOf(const wchar_t* text, std::size_t capacity) { return std::wstring(text, wcsnlen(text, capacity)); }

// The failure text of one probe, or no value when it passes (alias set).
std::optional<std::string> CheckProbe(const Probe& probe, std::string& alias) {
    SOCKADDR_INET destination{};
    destination.Ipv4.sin_family = AF_INET;
    // The route lookup expects the address in network byte order.
    destination.Ipv4.sin_addr.s_addr = ::htonl(probe.address);
    MIB_IPFORWARD_ROW2 route{};
    SOCKADDR_INET source{};
    // Null LUID and index 0 leave the interface open, and no source address is given, so the
    // system picks the best route.
    NETIO_STATUS status = System().getBestRoute2(nullptr, 0, nullptr, &destination, 0, &route, &source);
    if (status != NO_ERROR) {
        return BestRouteErrorText(probe.label, status);
    }
    MIB_IF_ROW2 row{};
    // Both identifiers of the route's interface are copied into the row before the lookup.
    row.InterfaceLuid = route.InterfaceLuid;
    row.InterfaceIndex = route.InterfaceIndex;
    status = System().getIfEntry2(&row);
    if (status != NO_ERROR) {
        return InterfaceStateErrorText(probe.label, route.InterfaceIndex, status);
    }
    ObservedRoute observed;
    observed.alias = morvane::win32::WideToUtf8(TextOf(row.Alias, IF_MAX_STRING_SIZE + 1));
    observed.interfaceIndex = route.InterfaceIndex;
    observed.tunAdapter = IsTunInterface(row);
    observed.operationalUp = row.OperStatus == IfOperStatusUp;
    observed.prefixLength = route.DestinationPrefix.PrefixLength;
    // A zero next hop means an on-link route without a gateway.
    observed.nextHopUnspecified = route.NextHop.Ipv4.sin_addr.s_addr == 0;
    std::optional<std::string> failure = ProbeFailureText(probe.label, observed);
    // Each passing probe overwrites the alias, so the pass text names the last probe's interface.
    if (!failure) {
        alias = observed.alias;
    }
    return failure;
}

}  // namespace

bool IsTunInterface(const MIB_IF_ROW2& row) {
    return IsTunAdapter(TextOf(row.Alias, IF_MAX_STRING_SIZE + 1), TextOf(row.Description, IF_MAX_STRING_SIZE + 1));
}

bool RouteCheck(std::string& message) noexcept {
    try {
        std::string alias;
        for (const Probe& probe : kProbes) {
            if (std::optional<std::string> failure = CheckProbe(probe, alias)) {
                message = std::move(*failure);
                return false;
            }
        }
        message = RoutesPassText(alias);
        return true;
    } catch (...) {
        // The assignment itself can throw on allocation, so clear(), which cannot throw, is the
        // fallback.
        try {
            message = kRouteInspectionFailedText;
        } catch (...) {
            message.clear();
        }
        return false;
    }
}

}  // namespace halvora::runtime
