// Typed model of the V2Ray client configuration document and its JSON form.
// Readers look every key up with at() (missing: out_of_range 403; container
// not an object: type_error 304; wrong type: type_error 302). Optionals are
// written as null when absent, except the root's dns, stats, policy and
// fakedns, which are then left out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_optional.h"
#include "node_config.h"

namespace halvora {

// The default is replaced by settings.loglevel in generateConfigJson.
struct LogConfig {
    std::string loglevel = "warning";
};

struct SniffingConfig {
    // These defaults equal the template's sniffing blocks; applyInboundSettings edits only the
    // first inbound's.
    bool enabled = true;
    std::vector<std::string> destOverride{"http", "tls"};
};

struct InboundConfig {
    std::string tag;
    // applyInboundSettings sets the ports by position: index 0 gets socksPort and index 1 gets
    // httpPort.
    std::int32_t port = 0;
    // applyInboundSettings forces this loopback address on every inbound when LAN access is off.
    std::string listen = "127.0.0.1";
    std::string protocol;
    std::optional<SniffingConfig> sniffing;
    std::optional<nlohmann::json> settings;
};

// Its conditions are domain, ip, inboundTag and port; generateConfigJson drops any rule in which
// all four are absent or empty.
struct RoutingRule {
    std::string type = "field";
    std::optional<std::string> outboundTag;
    std::optional<std::vector<std::string>> inboundTag;
    std::optional<std::vector<std::string>> ip;
    std::optional<std::vector<std::string>> domain;
    // A single port or a range as text, such as "0-65535" in routing mode 4.
    std::optional<std::string> port;
};

struct RoutingConfig {
    std::string domainStrategy = "IPIfNonMatch";
    std::optional<std::string> domainMatcher = "mph";
    std::vector<RoutingRule> rules;
};

struct DnsConfig {
    std::optional<std::map<std::string, std::string>> hosts;
    std::optional<std::vector<nlohmann::json>> servers;
};

struct FakeDnsPool {
    // A /15 spans 2^17 = 131072 addresses, of which poolSize 65535 are used.
    std::string ipPool = "198.18.0.0/15";
    std::int32_t poolSize = 65535;
};

struct V2RayConfig {
    LogConfig log;
    std::vector<InboundConfig> inbounds;
    // Raw JSON objects; generateConfigJson inserts the node's proxy outbound at index 0.
    std::vector<nlohmann::json> outbounds;
    RoutingConfig routing;
    std::optional<DnsConfig> dns;
    // A value holding a JSON null still writes the key, as null.
    std::optional<nlohmann::json> stats;
    std::optional<nlohmann::json> policy;
    std::optional<std::vector<FakeDnsPool>> fakedns;
};

void to_json(nlohmann::json& json, const V2RayConfig& config);
void from_json(const nlohmann::json& json, V2RayConfig& config);
void to_json(nlohmann::json& json, const LogConfig& log);
void from_json(const nlohmann::json& json, LogConfig& log);
void to_json(nlohmann::json& json, const InboundConfig& inbound);
void from_json(const nlohmann::json& json, InboundConfig& inbound);
void to_json(nlohmann::json& json, const SniffingConfig& sniffing);
void from_json(const nlohmann::json& json, SniffingConfig& sniffing);
void to_json(nlohmann::json& json, const RoutingConfig& routing);
void from_json(const nlohmann::json& json, RoutingConfig& routing);
void to_json(nlohmann::json& json, const RoutingRule& rule);
void from_json(const nlohmann::json& json, RoutingRule& rule);
void to_json(nlohmann::json& json, const DnsConfig& dns);
void from_json(const nlohmann::json& json, DnsConfig& dns);
void to_json(nlohmann::json& json, const FakeDnsPool& pool);
void from_json(const nlohmann::json& json, FakeDnsPool& pool);

// The node's outbound tree is only ever written.
void to_json(nlohmann::json& json, const OutboundConfig& outbound);
void to_json(nlohmann::json& json, const OutboundSettings& settings);
void to_json(nlohmann::json& json, const VnextServer& server);
void to_json(nlohmann::json& json, const VnextUser& user);
void to_json(nlohmann::json& json, const ServerEntry& server);
void to_json(nlohmann::json& json, const SocksUser& user);
void to_json(nlohmann::json& json, const StreamSettings& stream);
void to_json(nlohmann::json& json, const TlsSettings& tls);
void to_json(nlohmann::json& json, const WsSettings& ws);

}  // namespace halvora
