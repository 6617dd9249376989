/*
 * Builds fresh node records and maps protocol kinds to text. makeNode stamps the version and the
 * creation time, names the outbound protocol, and pre-creates the single server slot that the
 * share-link parser fills later. schemePrefix gives each kind's link prefix.
 */
#include "node_config.h"

#include <chrono>

namespace halvora {
namespace {

std::string protocolText(ConfigType type) {
    switch (type) {
        case ConfigType::Vmess: return "vmess";
        case ConfigType::Shadowsocks: return "shadowsocks";
        case ConfigType::Socks: return "socks";
        case ConfigType::Vless: return "vless";
        case ConfigType::Trojan: return "trojan";
        // Custom and Wireguard fall here, so their outbound protocol text stays empty.
        default: return {};
    }
}

std::int64_t currentTimeMilliseconds() {
    using namespace std::chrono;
    // Milliseconds since the Unix epoch from the system clock; the value follows any adjustment of
    // the wall clock.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

NodeConfig makeNode(ConfigType type) {
    NodeConfig node;
    node.configVersion = 3;
    node.configType = type;
    node.createdAt = currentTimeMilliseconds();

    OutboundConfig outbound;
    outbound.protocol = protocolText(type);
    // Stream settings exist, empty, for every kind, so the parsers dereference them without
    // checking.
    outbound.streamSettings.emplace();

    OutboundSettings settings;
    switch (type) {
        case ConfigType::Vmess:
        case ConfigType::Vless:
            // One server holding one default user; the parsers call front() on both, so these
            // entries must exist.
            settings.vnext = std::vector<VnextServer>{VnextServer{{}, 0, {VnextUser{}}}};
            break;
        case ConfigType::Shadowsocks:
        case ConfigType::Socks:
        case ConfigType::Trojan:
            settings.servers = std::vector<ServerEntry>{ServerEntry{}};
            break;
        default:
            break;
    }
    outbound.settings = std::move(settings);
    node.outbound = std::move(outbound);
    return node;
}

std::string schemePrefix(ConfigType type) {
    switch (type) {
        case ConfigType::Vmess: return "vmess://";
        case ConfigType::Shadowsocks: return "ss://";
        case ConfigType::Socks: return "socks://";
        case ConfigType::Vless: return "vless://";
        case ConfigType::Trojan: return "trojan://";
        case ConfigType::Wireguard: return "wireguard://";
        default: return {};
    }
}

}  // namespace halvora
