// Judging the best routes to the two probe addresses: both halves of the IPv4
// space must leave through the core's TUN adapter on split, on-link routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvora::runtime {

// Every UTF-16 unit through the C library's towlower.
std::wstring ToLowerWide(std::wstring text);

// The core's adapter: alias "tun0", or a description holding "sing-tun" or
// "wintun", in any case.
bool IsTunAdapter(const std::wstring& alias, const std::wstring& description);

// What Windows said about the best route to one probe address.
struct ObservedRoute {
    std::string alias;               // the interface's alias, UTF-8
    std::uint32_t interfaceIndex = 0;
    bool tunAdapter = false;
    bool operationalUp = false;
    unsigned prefixLength = 0;       // of the route's destination prefix
    bool nextHopUnspecified = false;  // next hop 0.0.0.0: an on-link route
};

// The failure text of the first check this route fails; no value when it passes.
std::optional<std::string> ProbeFailureText(std::string_view label, const ObservedRoute& route);

// Failure texts of the two system queries.
std::string BestRouteErrorText(std::string_view label, std::uint32_t error);
std::string InterfaceStateErrorText(std::string_view label, std::uint32_t interfaceIndex, std::uint32_t error);

// The text of a passing check; alias is that of the second probe.
std::string RoutesPassText(std::string_view alias);

inline constexpr std::string_view kRouteInspectionFailedText = "Unable to inspect the Windows sing-tun routes";

}  // namespace halvora::runtime
