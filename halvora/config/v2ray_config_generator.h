// Builds the V2Ray client configuration text of one node.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "node_config.h"
#include "v2ray_config.h"

namespace halvora {

// Routing modes 2 and 3 send this public web API through the proxy.
inline constexpr std::string_view kProxyApiDomain = "googleapis.com";

// What a custom node yields in place of a configuration.
inline constexpr std::string_view kCustomConfigError =
    R"({"error":"Custom config generation not implemented in this translation."})";

struct V2RayConfigSettings {
    std::string loglevel;
    std::int32_t socksPort = 0;
    std::int32_t httpPort = 0;
    bool allowLan = false;
    bool fakedns = false;
    bool sniffing = false;
    bool statistics = false;
    std::string domainStrategy;
    std::uint32_t routingMode = 0;  // 0 none, 1 private direct, 2 cn direct, 3 both, 4 all ports direct
    std::string proxyRules;         // comma-separated entries for each outbound tag
    std::string directRules;
    std::string blockRules;
};

// The fixed settings of a latency test: log level "warning", socks 10808 and
// http 10809 on loopback, sniffing and statistics on, no fake DNS,
// "IPIfNonMatch", no preset routing and no user rules.
V2RayConfigSettings latencyTestSettings();

// The configuration text, the custom-node error text for a custom node, or no
// value after a failure (one "Error generating V2Ray config: " line on
// standard error). Never throws a standard exception.
std::optional<std::string> generateConfigJson(const NodeConfig& node, const V2RayConfigSettings& settings);

// Listen addresses, ports and sniffing of the two inbounds.
void applyInboundSettings(V2RayConfig& config, const V2RayConfigSettings& settings);

// User rule lists, domain strategy and the routing mode's preset rules.
void applyRouting(V2RayConfig& config, const V2RayConfigSettings& settings);

// Appends a domain rule and an address rule for a comma-separated entry list.
void addUserRules(std::string_view entries, std::string_view outboundTag, V2RayConfig& config);

// Appends the geoip ("ip"), geosite ("domain") or both (empty kind) direct rules of a code.
void addDirectRule(std::string_view kind, std::string_view code, V2RayConfig& config);

// Fake-DNS pool and the freedom outbounds' "UseIP" strategy.
void applyFakeDns(V2RayConfig& config, const V2RayConfigSettings& settings);

}  // namespace halvora
