/*
 * Converts the V2Ray configuration model to and from nlohmann JSON through to_json and from_json
 * overloads, which the library finds by argument-dependent lookup, so json(config) and
 * get<V2RayConfig>() recurse through the nested types. Reading covers the root and the sections
 * the template holds, while the node's outbound tree is only written. The root keeps its outbounds
 * as raw JSON, so the node's proxy outbound and the template's direct and block outbounds sit in
 * one list. Each writer builds its object afresh, and nlohmann's default object map orders keys
 * alphabetically, not in the listed order.
 */
#include "v2ray_config.h"

namespace halvora {

using nlohmann::json;

// The four required sections are always written. Each optional section is written only when it
// holds a value, and an optional holding a JSON null, as generateConfigJson sets for stats and
// policy, still counts as a value, so its key is written as null.
void to_json(json& j, const V2RayConfig& config) {
    j = json::object();
    j["log"] = config.log;
    j["inbounds"] = config.inbounds;
    j["outbounds"] = config.outbounds;
    j["routing"] = config.routing;
    if (config.dns) {
        j["dns"] = *config.dns;
    }
    if (config.stats) {
        j["stats"] = *config.stats;
    }
    if (config.policy) {
        j["policy"] = *config.policy;
    }
    if (config.fakedns) {
        j["fakedns"] = *config.fakedns;
    }
}

void from_json(const json& j, V2RayConfig& config) {
    // Only loglevel is taken from the log section; any other key there is ignored.
    config.log.loglevel = j.at("log").at("loglevel").get<std::string>();
    config.inbounds = j.at("inbounds").get<std::vector<InboundConfig>>();
    // Outbounds stay raw JSON, since the model has writers but no readers for OutboundConfig.
    config.outbounds = j.at("outbounds").get<std::vector<json>>();
    config.routing = j.at("routing").get<RoutingConfig>();
    // The optional sections are read only when their key is there; a missing
    // key leaves the field as it was.
    if (j.contains("dns")) {
        j.at("dns").get_to(config.dns);
    }
    if (j.contains("stats")) {
        const json& stats = j.at("stats");
        // A null stats key leaves the field with no value, while any other JSON is kept whole; the
        // template's {} therefore comes back out as {}.
        config.stats = stats.is_null() ? std::nullopt : std::optional<json>(stats);
    }
    if (j.contains("policy")) {
        const json& policy = j.at("policy");
        config.policy = policy.is_null() ? std::nullopt : std::optional<json>(policy);
    }
    if (j.contains("fakedns")) {
        j.at("fakedns").get_to(config.fakedns);
    }
}

void to_json(json& j, const LogConfig& log) { j = json{{"loglevel", log.loglevel}}; }

void from_json(const json& j, LogConfig& log) { j.at("loglevel").get_to(log.loglevel); }

void to_json(json& j, const InboundConfig& inbound) {
    // sniffing and settings are written even when absent, as null.
    j = json{{"tag", inbound.tag},       {"port", inbound.port},         {"listen", inbound.listen},
             {"protocol", inbound.protocol}, {"sniffing", inbound.sniffing}, {"settings", inbound.settings}};
}

void from_json(const json& j, InboundConfig& inbound) {
    j.at("tag").get_to(inbound.tag);
    j.at("port").get_to(inbound.port);
    j.at("listen").get_to(inbound.listen);
    j.at("protocol").get_to(inbound.protocol);
    // Though optional in the model, both keys must be present, possibly as null; a missing one
    // throws out_of_range 403.
    j.at("sniffing").get_to(inbound.sniffing);
    j.at("settings").get_to(inbound.settings);
}

void to_json(json& j, const SniffingConfig& sniffing) {
    j = json{{"enabled", sniffing.enabled}, {"destOverride", sniffing.destOverride}};
}

void from_json(const json& j, SniffingConfig& sniffing) {
    j.at("enabled").get_to(sniffing.enabled);
    j.at("destOverride").get_to(sniffing.destOverride);
}

void to_json(json& j, const RoutingConfig& routing) {
    j = json{{"domainStrategy", routing.domainStrategy},
             {"domainMatcher", routing.domainMatcher},
             {"rules", routing.rules}};
}

void from_json(const json& j, RoutingConfig& routing) {
    j.at("domainStrategy").get_to(routing.domainStrategy);
    j.at("domainMatcher").get_to(routing.domainMatcher);
    j.at("rules").get_to(routing.rules);
}

void to_json(json& j, const RoutingRule& rule) {
    // All six keys are written for every rule, so a rule with only an outboundTag carries five
    // keys besides it, four of them null.
    j = json{{"type", rule.type}, {"outboundTag", rule.outboundTag}, {"inboundTag", rule.inboundTag},
             {"ip", rule.ip},     {"domain", rule.domain},           {"port", rule.port}};
}

// Every key must be present, even as null. The template's rule lists all six, and its extra
// "enabled" key is not read, so it disappears from the written output.
void from_json(const json& j, RoutingRule& rule) {
    j.at("type").get_to(rule.type);
    j.at("outboundTag").get_to(rule.outboundTag);
    j.at("inboundTag").get_to(rule.inboundTag);
    j.at("ip").get_to(rule.ip);
    j.at("domain").get_to(rule.domain);
    j.at("port").get_to(rule.port);
}

// Both keys are written, as null when absent.
void to_json(json& j, const DnsConfig& dns) { j = json{{"hosts", dns.hosts}, {"servers", dns.servers}}; }

void from_json(const json& j, DnsConfig& dns) {
    j.at("hosts").get_to(dns.hosts);
    j.at("servers").get_to(dns.servers);
}

void to_json(json& j, const FakeDnsPool& pool) { j = json{{"ipPool", pool.ipPool}, {"poolSize", pool.poolSize}}; }

void from_json(const json& j, FakeDnsPool& pool) {
    j.at("ipPool").get_to(pool.ipPool);
    j.at("poolSize").get_to(pool.poolSize);
}

// The tag written here is overwritten by makeProxyOutbound once this object has been built.
void to_json(json& j, const OutboundConfig& outbound) {
    j = json{{"protocol", outbound.protocol},
             {"settings", outbound.settings},
             {"streamSettings", outbound.streamSettings},
             {"tag", outbound.tag}};
}

void to_json(json& j, const OutboundSettings& settings) {
    // Both vnext and servers are written whatever the protocol.
    j = json{{"vnext", settings.vnext}, {"servers", settings.servers}};
}

void to_json(json& j, const VnextServer& server) {
    j = json{{"address", server.address}, {"port", server.port}, {"users", server.users}};
}

void to_json(json& j, const VnextUser& user) {
    j = json{{"id", user.id},
             {"alterId", user.alterId},
             {"security", user.security},
             {"encryption", user.encryption},
             {"flow", user.flow}};
}

void to_json(json& j, const ServerEntry& server) {
    j = json{{"address", server.address},   {"port", server.port},   {"method", server.method},
             {"password", server.password}, {"users", server.users}, {"flow", server.flow}};
}

void to_json(json& j, const SocksUser& user) { j = json{{"user", user.user}, {"pass", user.pass}}; }

void to_json(json& j, const StreamSettings& stream) {
    j = json{{"network", stream.network},
             {"security", stream.security},
             {"tlsSettings", stream.tlsSettings},
             {"wsSettings", stream.wsSettings}};
}

// alpn is written as held; makeProxyOutbound later turns a null alpn into an empty array.
void to_json(json& j, const TlsSettings& tls) {
    j = json{{"serverName", tls.serverName},
             {"allowInsecure", tls.allowInsecure},
             {"fingerprint", tls.fingerprint},
             {"alpn", tls.alpn}};
}

void to_json(json& j, const WsSettings& ws) { j = json{{"path", ws.path}, {"headers", ws.headers}}; }

}  // namespace halvora
