// One proxy node as parsed from a share link, and the outbound tree that
// mirrors the outbound object of a V2Ray configuration.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvora {

inline constexpr std::string_view kDefaultSecurity = "auto";
inline constexpr std::string_view kTlsSecurity = "tls";
inline constexpr std::string_view kProxyTag = "proxy";
inline constexpr std::string_view kDirectTag = "direct";
inline constexpr std::string_view kBlockTag = "block";

// Protocol kind of a node; values outside the named ones may be held too.
enum class ConfigType : std::int32_t {
    Vmess = 1,
    Custom = 2,
    Shadowsocks = 3,
    Socks = 4,
    Vless = 5,
    Trojan = 6,
    Wireguard = 7,
};

struct VnextUser {
    std::string id;
    std::int32_t alterId = 0;
    std::string security{kDefaultSecurity};
    std::string encryption = "none";
    std::string flow;
};

struct VnextServer {
    std::string address;
    std::int32_t port = 0;
    std::vector<VnextUser> users;
};

struct SocksUser {
    std::string user;
    std::string pass;
};

struct ServerEntry {
    std::string address;
    std::int32_t port = 0;
    std::string method;
    std::string password;
    std::optional<std::vector<SocksUser>> users;
    std::string flow;
};

struct OutboundSettings {
    std::optional<std::vector<VnextServer>> vnext;
    std::optional<std::vector<ServerEntry>> servers;
};

struct TlsSettings {
    std::optional<std::string> serverName;
    std::optional<bool> allowInsecure;
    std::optional<std::string> fingerprint;
    std::optional<std::vector<std::string>> alpn;
};

struct WsSettings {
    std::optional<std::string> path;
    std::optional<std::map<std::string, std::string>> headers;
};

struct StreamSettings {
    std::optional<std::string> network;
    std::optional<std::string> security;
    std::optional<TlsSettings> tlsSettings;
    std::optional<WsSettings> wsSettings;
};

struct OutboundConfig {
    std::string protocol;
    std::optional<OutboundSettings> settings;
    std::optional<StreamSettings> streamSettings;
    std::optional<std::string> tag;
};

struct NodeConfig {
    std::int32_t configVersion = 3;
    ConfigType configType = ConfigType::Custom;
    std::string reserved;
    std::int64_t createdAt = 0;
    std::string remarks;
    std::optional<OutboundConfig> outbound;
};

// The one factory of node records: version 3, the current time, and an
// outbound whose settings hold the single server (and user) that the
// parser fills in for the protocol kinds that have one.
NodeConfig makeNode(ConfigType type);

// Share-link prefix of a protocol kind ("ss://" for Shadowsocks); empty for
// kinds without one.
std::string schemePrefix(ConfigType type);

}  // namespace halvora
