/*
 * Renders a node as a sing-box JSON configuration. A per-protocol builder translates the node's
 * outbound, which is inserted at the front of the template's outbounds and named first in the
 * selector that follows it, and the result is dumped with a two-space indent. A builder returns an
 * empty object when the outbound lacks what it needs, and generateSingBoxConfig treats that as no
 * config; vmess has no builder. Any exception, from parsing the template to dumping invalid UTF-8,
 * becomes no value plus one line on standard error.
 */
#include "singbox_config_generator.h"

#include <exception>
#include <iostream>
#include <string_view>

#include "singbox_config_template.h"

namespace halvora {
namespace {

using nlohmann::json;

constexpr std::string_view kErrorPrefix = "Error generating sing-box config: ";
// Fixed tags of the inserted outbound: vless uses the first, the server-list protocols the second.
// The selector refers to whichever tag the proxy carries.
constexpr std::string_view kVlessOutboundTag = "🔯 香港自动";
constexpr std::string_view kServerOutboundTag = "🔯 节点";
// sing-box's uTLS always presents Chrome's fingerprint, whatever the link names.
constexpr std::string_view kUtlsFingerprint = "chrome";

// True only when stream settings exist and name exactly this security.
bool hasSecurity(const std::optional<StreamSettings>& stream, std::string_view security) {
    return stream && stream->security && *stream->security == security;
}

json buildVlessTls(const TlsSettings& tls) {
    json object{{"enabled", true}};
    if (tls.serverName) {
        object["server_name"] = *tls.serverName;
    }
    // bindTlsSettings always sets allowInsecure, so nodes from share links get an explicit
    // insecure: false.
    if (tls.allowInsecure) {
        object["insecure"] = *tls.allowInsecure;
    }
    // An empty alpn list is left out rather than written as [].
    if (tls.alpn && !tls.alpn->empty()) {
        object["alpn"] = *tls.alpn;
    }
    // Only the presence of a fingerprint matters; any fingerprint turns uTLS on.
    if (tls.fingerprint) {
        object["utls"] = json{{"enabled", true}, {"fingerprint", kUtlsFingerprint}};
    }
    return object;
}

json buildWsTransport(const WsSettings& ws) {
    json object{{"type", "ws"}};
    if (ws.path) {
        // sing-box takes the query part of a ws path as early data settings; it is cut off.
        object["path"] = ws.path->substr(0, ws.path->find('?'));
    }
    if (ws.headers) {
        // The header map serializes as a JSON object keyed by header name.
        object["headers"] = json(*ws.headers);
    }
    return object;
}

// tag, type, server and server_port of the first server entry, or no value
// when the outbound has no server list.
std::optional<json> startServerOutbound(const OutboundConfig& outbound, std::string_view type) {
    if (!outbound.settings || !outbound.settings->servers || outbound.settings->servers->empty()) {
        return std::nullopt;
    }
    const ServerEntry& entry = outbound.settings->servers->front();
    return json{{"tag", kServerOutboundTag}, {"type", type}, {"server", entry.address}, {"server_port", entry.port}};
}

// Precondition: startServerOutbound succeeded on the same outbound, which proves its server list
// is non-empty.
const ServerEntry& firstServer(const OutboundConfig& outbound) { return outbound.settings->servers->front(); }

}  // namespace

std::optional<std::string> generateSingBoxConfig(const NodeConfig& node) {
    try {
        if (!node.outbound) {
            return std::nullopt;
        }
        json proxy = buildSingBoxOutbound(*node.outbound);
        // Every built outbound has at least a tag, so an empty object can only mean no builder or
        // missing server data.
        if (proxy.empty()) {
            return std::nullopt;
        }
        // The template is parsed afresh on each call, so an inserted node never carries over into
        // later calls.
        json root = json::parse(kSingBoxConfigTemplate);
        json& outbounds = root["outbounds"];
        // The node takes index 0, so the template's first outbound moves to index 1.
        outbounds.insert(outbounds.begin(), proxy);
        // The first selector, found by its position, lists the node first.
        if (outbounds.size() >= 2 && outbounds[1].is_object()) {
            // Template outbounds [selector, direct] become [node, selector, direct], and that
            // selector's list [a, b] becomes [tag, a, b]; without such a list nothing is added.
            const auto members = outbounds[1].find("outbounds");
            if (members != outbounds[1].end() && members->is_array()) {
                members->insert(members->begin(), proxy["tag"]);
            }
        }
        // Strict error handling makes invalid UTF-8 in any string, such as a password, throw; the
        // catch below turns that into no value.
        return root.dump(2, ' ', false, json::error_handler_t::strict);
    } catch (const std::exception& error) {
        std::cerr << kErrorPrefix << error.what() << std::endl;
        return std::nullopt;
    }
}

json buildSingBoxOutbound(const OutboundConfig& outbound) {
    // Dispatch is on the protocol text that makeNode wrote, not on the node's ConfigType.
    if (outbound.protocol == "vless") {
        return buildVlessOutbound(outbound);
    }
    if (outbound.protocol == "shadowsocks") {
        return buildShadowsocksOutbound(outbound);
    }
    if (outbound.protocol == "trojan") {
        return buildTrojanOutbound(outbound);
    }
    if (outbound.protocol == "socks") {
        return buildSocksOutbound(outbound);
    }
    return json::object();  // vmess and unknown protocols have no builder
}

json buildVlessOutbound(const OutboundConfig& outbound) {
    if (!outbound.settings || !outbound.settings->vnext || outbound.settings->vnext->empty()) {
        return json::object();
    }
    const VnextServer& server = outbound.settings->vnext->front();
    // A vnext entry without users still yields an outbound, with an empty uuid.
    const VnextUser user = server.users.empty() ? VnextUser{} : server.users.front();
    json result{{"tag", kVlessOutboundTag},
                {"type", "vless"},
                {"server", server.address},
                {"server_port", server.port},
                {"uuid", user.id}};

    const std::optional<StreamSettings>& stream = outbound.streamSettings;
    // TLS is written only when security is "tls" and TLS settings exist; bindTlsSettings always
    // creates both together.
    if (hasSecurity(stream, kTlsSecurity) && stream->tlsSettings) {
        result["tls"] = buildVlessTls(*stream->tlsSettings);
    }
    // Only a ws transport is written; any other network produces no transport key.
    if (stream && stream->network && *stream->network == "ws" && stream->wsSettings) {
        result["transport"] = buildWsTransport(*stream->wsSettings);
    }
    return result;
}

json buildShadowsocksOutbound(const OutboundConfig& outbound) {
    std::optional<json> result = startServerOutbound(outbound, "shadowsocks");
    if (!result) {
        return json::object();
    }
    (*result)["method"] = firstServer(outbound).method;
    (*result)["password"] = firstServer(outbound).password;
    return *result;
}

json buildTrojanOutbound(const OutboundConfig& outbound) {
    std::optional<json> result = startServerOutbound(outbound, "trojan");
    if (!result) {
        return json::object();
    }
    (*result)["password"] = firstServer(outbound).password;
    const std::optional<StreamSettings>& stream = outbound.streamSettings;
    // Trojan gets a TLS section even without TLS settings; unlike vless, neither fingerprint nor
    // alpn is carried over.
    if (hasSecurity(stream, kTlsSecurity)) {
        json tls{{"enabled", true}};
        if (stream->tlsSettings) {
            if (stream->tlsSettings->serverName) {
                tls["server_name"] = *stream->tlsSettings->serverName;
            }
            if (stream->tlsSettings->allowInsecure) {
                tls["insecure"] = *stream->tlsSettings->allowInsecure;
            }
        }
        (*result)["tls"] = std::move(tls);
    }
    return *result;
}

json buildSocksOutbound(const OutboundConfig& outbound) {
    std::optional<json> result = startServerOutbound(outbound, "socks");
    if (!result) {
        return json::object();
    }
    const ServerEntry& entry = firstServer(outbound);
    // Without a user list the outbound has no credentials; only the first user is written.
    if (entry.users && !entry.users->empty()) {
        (*result)["username"] = entry.users->front().user;
        (*result)["password"] = entry.users->front().pass;
    }
    return *result;
}

}  // namespace halvora
