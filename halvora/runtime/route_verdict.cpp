/*
 * Classifies the interface and route Windows picked for a probe address, and turns each outcome
 * into user-facing text. IsTunAdapter recognises the core's adapter by its alias or its
 * description. ProbeFailureText applies the route checks in a fixed order and returns only the
 * first failure. The remaining functions format the two query errors and the passing message;
 * nothing here calls the system, so every decision can be tested on plain values.
 */
#include "route_verdict.h"

#include <cwctype>

namespace halvora::runtime {

namespace {
constexpr std::wstring_view kTunAlias = L"tun0";
constexpr std::wstring_view kTunDescriptions[] = {L"sing-tun", L"wintun"};
}  // namespace

// Each UTF-16 unit is lowered on its own, so the comparisons below ignore case for every letter
// towlower maps; the by-value copy is changed and returned.
std::wstring ToLowerWide(std::wstring text) {
    for (wchar_t& unit : text) {
        unit = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(unit)));
    }
    return text;
}

bool IsTunAdapter(const std::wstring& alias, const std::wstring& description) {
    // The alias must match exactly after lowering: "TUN0" passes, while "tun01" falls through to
    // the description test.
    if (ToLowerWide(alias) == kTunAlias) {
        return true;
    }
    const std::wstring lowered = ToLowerWide(description);
    // Descriptions match by substring, so "WinTun Userspace Tunnel" lowers to a text containing
    // "wintun" and passes.
    for (std::wstring_view name : kTunDescriptions) {
        if (lowered.find(name) != std::wstring::npos) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> ProbeFailureText(std::string_view label, const ObservedRoute& route) {
    const std::string probe(label);
    // Checks run in this order and only the first failure is reported: a TUN route that is both
    // down and a /0 default yields only the "not up" text.
    if (!route.tunAdapter) {
        return "Best route to " + probe + " uses interface '" + route.alias + "' (index " +
               std::to_string(route.interfaceIndex) + ") instead of sing-tun";
    }
    if (!route.operationalUp) {
        return "Best route to " + probe + " uses sing-tun interface '" + route.alias + "', but the adapter is not up";
    }
    // A prefix length of 0 is the default route, which is rejected even when it sits on the TUN
    // adapter.
    if (route.prefixLength == 0) {
        return "Best route to " + probe + " still uses a default /0 route instead of a split sing-tun route";
    }
    if (!route.nextHopUnspecified) {
        return "Best route to " + probe + " still depends on a virtual gateway instead of an on-link sing-tun route";
    }
    return std::nullopt;
}

std::string BestRouteErrorText(std::string_view label, std::uint32_t error) {
    return "Windows could not resolve the best route to " + std::string(label) + ": error " + std::to_string(error);
}

std::string InterfaceStateErrorText(std::string_view label, std::uint32_t interfaceIndex, std::uint32_t error) {
    return "Windows selected interface index " + std::to_string(interfaceIndex) + " for " + std::string(label) +
           ", but its adapter state could not be read: error " + std::to_string(error);
}

std::string RoutesPassText(std::string_view alias) {
    return "split on-link routes to both IPv4 halves use '" + std::string(alias) + "'";
}

}  // namespace halvora::runtime
