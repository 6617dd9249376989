/*
 * Turns one node and the user's settings into V2Ray configuration text. It parses the fixed
 * template into the typed model, then edits it in a fixed order: log level, inbounds, the node's
 * outbound placed first, routing, fake DNS and statistics. Rules without any condition are removed
 * last. Routing rules are appended after the template's single rule, so user lists precede the
 * routing mode's presets, except the API-domain rule of modes 2 and 3, which goes in front of all.
 * Any std::exception from parsing, conversion or dumping becomes one logged line and no value.
 */
#include "v2ray_config_generator.h"

#include <algorithm>
#include <exception>
#include <iostream>

#include "link_text.h"
#include "text_patterns.h"
#include "v2ray_config_template.h"

namespace halvora {
namespace {

using nlohmann::json;

constexpr std::string_view kErrorPrefix = "Error generating V2Ray config: ";
constexpr std::string_view kGeoIpPrefix = "geoip:";
constexpr std::string_view kGeoSitePrefix = "geosite:";
constexpr std::string_view kFakeDnsTarget = "fakedns";

// Type stays "field" and every condition is absent, so the caller must add one, or
// removeRulesWithoutCondition drops the rule.
RoutingRule makeRule(std::string_view outboundTag) {
    RoutingRule rule;
    rule.outboundTag = std::string(outboundTag);
    return rule;
}

RoutingRule makeApiDomainRule() {
    RoutingRule rule = makeRule(kProxyTag);
    // For example, the rule gets the single entry "domain:googleapis.com".
    rule.domain = std::vector<std::string>{"domain:" + std::string(kProxyApiDomain)};
    return rule;
}

// The node's outbound as JSON, tagged "proxy"; TLS settings without an ALPN
// list get an empty one.
json makeProxyOutbound(const NodeConfig& node) {
    // operator[] on a null json turns it into an object, so a node without an outbound yields an
    // object holding only the tag.
    json outbound = node.outbound ? json(*node.outbound) : json(nullptr);
    outbound["tag"] = kProxyTag;
    const auto stream = outbound.find("streamSettings");
    if (stream != outbound.end() && stream->is_object()) {
        const auto tls = stream->find("tlsSettings");
        if (tls != stream->end() && tls->is_object()) {
            const auto alpn = tls->find("alpn");
            // Only an explicit null is replaced; a missing alpn key or an existing list is left as
            // it is.
            if (alpn != tls->end() && alpn->is_null()) {
                *alpn = json::array();
            }
        }
    }
    return outbound;
}

bool isEmptyOrAbsent(const std::optional<std::vector<std::string>>& list) { return !list || list->empty(); }

// V2Ray refuses a whole configuration that holds a rule without any
// condition ("this rule has no effective fields"), such as the template's
// rule with its empty "ip" list. Such rules match nothing and are dropped.
void removeRulesWithoutCondition(RoutingConfig& routing) {
    // outboundTag and type do not count as conditions. The template's rule, with an empty ip list
    // and null domain, inboundTag and port, matches this test and is removed.
    std::erase_if(routing.rules, [](const RoutingRule& rule) {
        return isEmptyOrAbsent(rule.domain) && isEmptyOrAbsent(rule.ip) && isEmptyOrAbsent(rule.inboundTag) &&
               (!rule.port || rule.port->empty());
    });
}

bool isFreedomOutbound(const json& outbound) {
    if (!outbound.is_object()) {
        return false;
    }
    const auto protocol = outbound.find("protocol");
    // get_ref is reached only after is_string, so a non-string protocol returns false instead of
    // throwing.
    return protocol != outbound.end() && protocol->is_string() && protocol->get_ref<const std::string&>() == "freedom";
}

}  // namespace

// The three user rule lists stay empty, so addUserRules adds nothing for a latency test.
V2RayConfigSettings latencyTestSettings() {
    V2RayConfigSettings settings;
    settings.loglevel = "warning";
    settings.socksPort = 10808;
    settings.httpPort = 10809;
    settings.allowLan = false;
    settings.fakedns = false;
    settings.sniffing = true;
    settings.statistics = true;
    settings.domainStrategy = "IPIfNonMatch";
    settings.routingMode = 0;
    return settings;
}

std::optional<std::string> generateConfigJson(const NodeConfig& node, const V2RayConfigSettings& settings) {
    try {
        if (node.configType == ConfigType::Custom) {
            // A custom node gets an error object as a value, not std::nullopt, so callers receive
            // text either way.
            return std::string(kCustomConfigError);
        }
        // Parsing or a missing template key throws here and ends in the catch below.
        V2RayConfig config = json::parse(kV2RayConfigTemplate).get<V2RayConfig>();
        config.log.loglevel = settings.loglevel;
        applyInboundSettings(config, settings);
        // Placed first, the proxy outbound comes ahead of direct and block, and V2Ray takes the
        // first outbound as its default for unmatched traffic.
        config.outbounds.insert(config.outbounds.begin(), makeProxyOutbound(node));
        applyRouting(config, settings);
        applyFakeDns(config, settings);
        if (!settings.statistics) {
            // The sections are written as null keys, not left out, because the optionals still
            // hold a value.
            config.stats = json(nullptr);
            config.policy = json(nullptr);
        }
        // Runs after every rule has been added, so a condition-less rule from any earlier step is
        // caught.
        removeRulesWithoutCondition(config.routing);
        // The arguments are indent 2, no ASCII escaping, and the strict handler. With the strict
        // handler, invalid UTF-8 in any string throws type_error 316, which the catch turns into
        // no value.
        return json(config).dump(2, ' ', false, json::error_handler_t::strict);
    } catch (const std::exception& error) {
        std::cerr << kErrorPrefix << error.what() << std::endl;
        return std::nullopt;
    }
}

void applyInboundSettings(V2RayConfig& config, const V2RayConfigSettings& settings) {
    // When LAN access is allowed, the template's listen values stay unchanged.
    if (!settings.allowLan) {
        for (InboundConfig& inbound : config.inbounds) {
            inbound.listen = "127.0.0.1";
        }
    }
    if (!config.inbounds.empty()) {
        // Inbounds are chosen by position, not by tag; index 0 is the template's socks inbound.
        InboundConfig& socks = config.inbounds[0];
        socks.port = settings.socksPort;
        if (socks.sniffing) {
            SniffingConfig& sniffing = *socks.sniffing;
            // With fakedns on and sniffing off, sniffing is enabled and destOverride ends as
            // ["fakedns"]. With both on, it ends as ["http","tls","fakedns"]. With both off, it is
            // disabled and the list is empty.
            sniffing.enabled = settings.fakedns || settings.sniffing;
            if (!settings.sniffing) {
                sniffing.destOverride.clear();
            }
            // The find keeps "fakedns" from being listed twice.
            if (settings.fakedns && std::find(sniffing.destOverride.begin(), sniffing.destOverride.end(),
                                              kFakeDnsTarget) == sniffing.destOverride.end()) {
                sniffing.destOverride.emplace_back(kFakeDnsTarget);
            }
        }
    }
    if (config.inbounds.size() >= 2) {
        config.inbounds[1].port = settings.httpPort;
    }
}

void applyRouting(V2RayConfig& config, const V2RayConfigSettings& settings) {
    // Each list appends its domain rule and then its address rule, in the order proxy, direct,
    // block.
    addUserRules(settings.proxyRules, kProxyTag, config);
    addUserRules(settings.directRules, kDirectTag, config);
    addUserRules(settings.blockRules, kBlockTag, config);
    config.routing.domainStrategy = settings.domainStrategy;

    std::vector<RoutingRule>& rules = config.routing.rules;
    // Modes above 4 add no preset, the same as 0.
    switch (settings.routingMode) {
        case 1:
            addDirectRule("ip", "private", config);
            break;
        case 2:
            // An empty kind adds both a geoip:cn rule and a geosite:cn rule.
            addDirectRule("", "cn", config);
            // V2Ray uses the first matching rule, so putting this rule first sends the API domain
            // through the proxy even where the cn direct rules would match.
            rules.insert(rules.begin(), makeApiDomainRule());
            break;
        case 3:
            addDirectRule("ip", "private", config);
            addDirectRule("", "cn", config);
            rules.insert(rules.begin(), makeApiDomainRule());
            break;
        case 4: {
            RoutingRule allPorts = makeRule(kDirectTag);
            // This rule matches every port, so traffic not caught by an earlier rule goes direct.
            allPorts.port = "0-65535";
            rules.push_back(std::move(allPorts));
            break;
        }
        default:
            break;
    }
}

void addUserRules(std::string_view entries, std::string_view outboundTag, V2RayConfig& config) {
    // An empty list adds no rule at all.
    if (entries.empty()) {
        return;
    }
    RoutingRule domainRule = makeRule(outboundTag);
    domainRule.domain.emplace();
    RoutingRule addressRule = makeRule(outboundTag);
    addressRule.ip.emplace();

    for (const std::string& field : splitString(entries, ',')) {
        if (field.empty()) {
            continue;
        }
        // Emptiness is tested before trimming, so a blank field stays as "".
        std::string entry = trimWhitespace(field);
        if (isAddressEntry(entry) || entry.starts_with(kGeoIpPrefix)) {
            addressRule.ip->push_back(std::move(entry));
        } else {
            domainRule.domain->push_back(std::move(entry));
        }
    }
    // A rule is pushed only if it got entries, so neither can be condition-less.
    if (!domainRule.domain->empty()) {
        config.routing.rules.push_back(std::move(domainRule));
    }
    if (!addressRule.ip->empty()) {
        config.routing.rules.push_back(std::move(addressRule));
    }
}

void addDirectRule(std::string_view kind, std::string_view code, V2RayConfig& config) {
    // An empty code, or a kind other than "ip", "domain" or empty, adds nothing.
    if (code.empty()) {
        return;
    }
    if (kind == "ip" || kind.empty()) {
        RoutingRule rule = makeRule(kDirectTag);
        rule.ip = std::vector<std::string>{std::string(kGeoIpPrefix) + std::string(code)};
        config.routing.rules.push_back(std::move(rule));
    }
    if (kind == "domain" || kind.empty()) {
        RoutingRule rule = makeRule(kDirectTag);
        rule.domain = std::vector<std::string>{std::string(kGeoSitePrefix) + std::string(code)};
        config.routing.rules.push_back(std::move(rule));
    }
}

void applyFakeDns(V2RayConfig& config, const V2RayConfigSettings& settings) {
    if (!settings.fakedns) {
        return;
    }
    // This replaces any existing pools with one pool of FakeDnsPool defaults.
    config.fakedns = std::vector<FakeDnsPool>{FakeDnsPool{}};
    for (json& outbound : config.outbounds) {
        if (!isFreedomOutbound(outbound)) {
            continue;
        }
        // A missing settings key is created as null here and then made an object. A non-object,
        // non-null value makes the next line throw, which generateConfigJson catches.
        json& outboundSettings = outbound["settings"];
        if (outboundSettings.is_null()) {
            outboundSettings = json::object();
        }
        // Every freedom outbound is changed, the node's own included if its protocol is freedom.
        outboundSettings["domainStrategy"] = "UseIP";
    }
}

}  // namespace halvora
