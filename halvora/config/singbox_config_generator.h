// Builds the sing-box (proxy core) configuration text of one node.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "node_config.h"

namespace halvora {

// The template with the node's proxy outbound first among the outbounds and
// its tag first in the first selector. No value when the node yields no
// proxy outbound (connecting would otherwise run unproxied while reporting
// success), and no value after a failure, which writes one
// "Error generating sing-box config: " line on standard error.
std::optional<std::string> generateSingBoxConfig(const NodeConfig& node);

// The proxy outbound for the outbound's protocol; an empty object when the
// protocol has no builder (vmess included) or the builder finds no server.
nlohmann::json buildSingBoxOutbound(const OutboundConfig& outbound);

nlohmann::json buildVlessOutbound(const OutboundConfig& outbound);
nlohmann::json buildShadowsocksOutbound(const OutboundConfig& outbound);
nlohmann::json buildTrojanOutbound(const OutboundConfig& outbound);
nlohmann::json buildSocksOutbound(const OutboundConfig& outbound);

}  // namespace halvora
