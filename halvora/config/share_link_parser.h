// Turns one share link (vmess://, vless://, ss://) into a node record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "node_config.h"

namespace halvora {

// The node of a share link, or no value for every link it cannot read.
// Never throws; a failure through an exception writes one
// "Error parsing config: " line on standard error.
std::optional<NodeConfig> parseShareLink(std::string_view link);

// Sets the transport (and ws settings for "ws") in place; returns the host
// when one was given, else the empty text.
std::string bindTransportSettings(StreamSettings& streamSettings, const std::string& network,
                                  const std::optional<std::string>& host,
                                  const std::optional<std::string>& path);

// Turns TLS on in place when, and only when, security is exactly "tls".
void bindTlsSettings(StreamSettings& streamSettings, const std::string& security,
                     const std::string& serverName, const std::string& fingerprint,
                     const std::string& alpn);

// Fills a vmess record from the compact form base64(security:uuid@host:port)
// followed by an optional query; false when the text has not that shape.
bool parseVmessCompactLink(std::string_view link, NodeConfig& node);

}  // namespace halvora
