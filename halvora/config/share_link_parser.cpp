/*
 * Parses vmess, vless and ss share links into node records. parseShareLink chooses a parser by
 * scheme prefix, and it turns any exception from the helpers (malformed JSON, unreadable numbers)
 * into no value. Each parser starts from makeNode, so the server and user slots it writes already
 * exist. It then fills transport and TLS through bindTransportSettings and bindTlsSettings, in
 * that order, because the host that the first returns becomes the fallback TLS server name. A
 * vmess link containing '?' is read in the compact form; otherwise its base64 payload is JSON.
 */
#include "share_link_parser.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <map>

#include <nlohmann/json.hpp>

#include "link_text.h"
#include "text_patterns.h"

namespace halvora {
namespace {

using nlohmann::json;

constexpr std::string_view kVmessScheme = "vmess://";
constexpr std::string_view kVlessScheme = "vless://";
constexpr std::string_view kShadowsocksScheme = "ss://";
constexpr std::string_view kCompactVmessRemarks = "Kitsunebi/Alien";
constexpr std::string_view kParseErrorPrefix = "Error parsing config: ";

// The JSON payload of a vmess link; `version` is never read from it.
struct VmessLinkInfo {
    std::string version = "2";
    std::string ps;
    std::string add;
    std::string port;
    std::string id;
    // Defaulting to "0" lets a payload without aid read as alterId 0, where empty text would make
    // readInteger throw.
    std::string aid = "0";
    std::string scy{kDefaultSecurity};
    std::string net;
    std::string type;
    std::string host;
    std::string path;
    std::string tls;
    std::string sni;
    std::string alpn;
    std::string fp;
};

// Missing keys keep their defaults; json::value throws type error 306 for a
// document that is no object and 302 for a member that is no string.
VmessLinkInfo readVmessLinkInfo(const json& document) {
    VmessLinkInfo info;
    info.ps = document.value("ps", info.ps);
    info.add = document.value("add", info.add);
    // A payload whose port is a JSON number rather than a string therefore fails as a whole
    // through parseShareLink's catch.
    info.port = document.value("port", info.port);
    info.id = document.value("id", info.id);
    info.aid = document.value("aid", info.aid);
    info.scy = document.value("scy", info.scy);
    info.net = document.value("net", info.net);
    info.type = document.value("type", info.type);
    info.host = document.value("host", info.host);
    info.path = document.value("path", info.path);
    info.tls = document.value("tls", info.tls);
    info.sni = document.value("sni", info.sni);
    info.alpn = document.value("alpn", info.alpn);
    info.fp = document.value("fp", info.fp);
    return info;
}

// Only no security, "none" and "tls" are understood. Anything else (reality,
// xtls, "TLS") names an encryption this node would silently go without, which
// would send the user's id and traffic in the clear; such links are refused.
bool isSupportedSecurity(std::string_view security) {
    return security.empty() || security == "none" || security == kTlsSecurity;
}

// Precondition: the node came from makeNode for vmess or vless, whose settings hold a one-element
// vnext list.
VnextServer& firstVnextServer(NodeConfig& node) { return node.outbound->settings->vnext->front(); }

// Precondition: the node came from makeNode for a server-list kind, whose settings hold a
// one-element servers list.
ServerEntry& firstServerEntry(NodeConfig& node) { return node.outbound->settings->servers->front(); }

StreamSettings& streamSettingsOf(NodeConfig& node) { return *node.outbound->streamSettings; }

// Copies the value out so a missing name stays distinct from an empty one; callers add per-key
// defaults with value_or.
template <class Map>
std::optional<std::string> lookup(const Map& parameters, const std::string& name) {
    const auto it = parameters.find(name);
    if (it == parameters.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<NodeConfig> parseVmessLink(std::string_view link) {
    NodeConfig node = makeNode(ConfigType::Vmess);
    // Any '?' sends the link to the compact form, and a failure there rejects the link instead of
    // falling back to JSON.
    if (link.find('?') != std::string_view::npos) {
        if (!parseVmessCompactLink(link, node)) {
            return std::nullopt;
        }
        return node;
    }

    const std::string payload = base64Decode(link.substr(schemePrefix(ConfigType::Vmess).size()));
    // A decode with no alphabet bytes is rejected here; json::parse would throw on empty text.
    if (payload.empty()) {
        return std::nullopt;
    }
    const VmessLinkInfo info = readVmessLinkInfo(json::parse(payload));
    // net is required here although bindTransportSettings accepts any name; scy, aid, tls, sni and
    // the rest may be absent.
    if (info.add.empty() || info.port.empty() || info.id.empty() || info.net.empty()) {
        return std::nullopt;
    }
    // The refusal comes before any field of the node is written.
    if (!isSupportedSecurity(info.tls)) {
        return std::nullopt;
    }

    VnextServer& server = firstVnextServer(node);
    VnextUser& user = server.users.front();
    node.remarks = info.ps;
    server.address = info.add;
    // Leading digits are enough: "443abc" gives 443, but "abc" throws and rejects the link.
    server.port = readInteger(info.port);
    user.id = info.id;
    // An explicitly empty scy falls back to "auto", the same as a missing one.
    user.security = info.scy.empty() ? std::string(kDefaultSecurity) : info.scy;
    user.alterId = readInteger(info.aid);

    // Passing the plain string makes host always present, so a "ws" node gets a Host header even
    // when the host is empty.
    const std::string hostUsed = bindTransportSettings(streamSettingsOf(node), info.net, info.host, info.path);
    bindTlsSettings(streamSettingsOf(node), info.tls, info.sni.empty() ? hostUsed : info.sni, info.fp,
                    info.alpn);
    return node;
}

std::optional<NodeConfig> parseVlessLink(std::string_view link) {
    std::string_view body = link.substr(kVlessScheme.size());

    std::string remark;
    // The fragment is cut first, so a '?' or '@' inside the remark cannot disturb the query or the
    // user split.
    if (const std::size_t hash = body.find('#'); hash != std::string_view::npos) {
        remark = urlDecode(body.substr(hash + 1));
        body = body.substr(0, hash);
    }
    std::string_view query;
    if (const std::size_t question = body.find('?'); question != std::string_view::npos) {
        query = body.substr(question + 1);
        body = body.substr(0, question);
    }
    // An empty query gives an empty map, because splitString returns no fields for empty text.
    const std::map<std::string, std::string> params = parseQuery(query);

    const std::size_t at = body.find('@');
    if (body.empty() || at == std::string_view::npos) {
        return std::nullopt;
    }
    // A missing security parameter means no TLS; a present but unsupported one refuses the link.
    const std::optional<std::string> security = lookup(params, "security");
    if (security && !isSupportedSecurity(*security)) {
        return std::nullopt;
    }
    const std::string_view uuid = body.substr(0, at);
    const std::string_view hostPort = body.substr(at + 1);

    // The last colon separates the port, so a bracketed IPv6 address keeps its brackets.
    std::string_view address = hostPort;
    std::int32_t port = 0;
    // "[::1]:443" gives address "[::1]" and port 443. Text with no colon keeps the whole text as
    // address and leaves port 0.
    if (const std::size_t colon = hostPort.rfind(':'); colon != std::string_view::npos) {
        address = hostPort.substr(0, colon);
        // An empty or non-numeric port after the colon throws and rejects the link.
        port = readInteger(hostPort.substr(colon + 1));
    }

    NodeConfig node = makeNode(ConfigType::Vless);
    VnextServer& server = firstVnextServer(node);
    VnextUser& user = server.users.front();
    node.remarks = std::move(remark);
    server.address = std::string(address);
    server.port = port;
    user.id = std::string(uuid);
    user.encryption = lookup(params, "encryption").value_or("none");
    user.flow = lookup(params, "flow").value_or("");

    // Unlike vmess, host and path stay absent here when not given, so a ws node without a host
    // parameter gets no headers.
    const std::string network = lookup(params, "type").value_or("tcp");
    const std::string hostUsed =
        bindTransportSettings(streamSettingsOf(node), network, lookup(params, "host"), lookup(params, "path"));
    // sni wins over host for the TLS server name. fp and alpn default to empty, which
    // bindTlsSettings leaves unset.
    bindTlsSettings(streamSettingsOf(node), security.value_or(""), lookup(params, "sni").value_or(hostUsed),
                    lookup(params, "fp").value_or(""), lookup(params, "alpn").value_or(""));
    return node;
}

std::optional<NodeConfig> parseShadowsocksLink(std::string_view link) {
    NodeConfig node = makeNode(ConfigType::Shadowsocks);
    std::string_view rest = link.substr(schemePrefix(ConfigType::Shadowsocks).size());

    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        node.remarks = urlDecode(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    std::string body;
    // Only the part before '@' is base64-decoded. The '@' and the server part are appended as
    // written, so a fully encoded link and one with encoded user info both reach the matcher in
    // the same shape.
    if (const std::size_t at = rest.find('@'); at != std::string_view::npos) {
        body = base64Decode(rest.substr(0, at));
        body.append(rest.substr(at));
    } else {
        body = base64Decode(rest);
    }

    std::optional<ShadowsocksBody> parts = matchShadowsocksBody(body);
    if (!parts) {
        return std::nullopt;
    }
    ServerEntry& server = firstServerEntry(node);
    server.method = std::move(parts->method);
    server.password = std::move(parts->password);
    server.address = std::move(parts->address);
    // The port text goes through readInteger, so an empty or non-numeric port throws and rejects
    // the link.
    server.port = readInteger(parts->port);
    return node;
}

}  // namespace

std::optional<NodeConfig> parseShareLink(std::string_view link) {
    if (link.empty()) {
        return std::nullopt;
    }
    // Only std::exception is caught here; the parsers throw from json::parse, json::value and
    // readInteger.
    try {
        if (link.starts_with(kVmessScheme)) {
            return parseVmessLink(link);
        }
        if (link.starts_with(kVlessScheme)) {
            return parseVlessLink(link);
        }
        if (link.starts_with(kShadowsocksScheme)) {
            return parseShadowsocksLink(link);
        }
    } catch (const std::exception& error) {
        std::cerr << kParseErrorPrefix << error.what() << std::endl;
    }
    // Unknown schemes and caught failures both end here with no value.
    return std::nullopt;
}

std::string bindTransportSettings(StreamSettings& streamSettings, const std::string& network,
                                  const std::optional<std::string>& host,
                                  const std::optional<std::string>& path) {
    // network is stored for every value, but only "ws" gets extra settings; for other transports
    // the host and path are not stored.
    streamSettings.network = network;
    if (network == "ws") {
        WsSettings ws;
        if (path) {
            ws.path = *path;
        }
        if (host) {
            ws.headers = std::map<std::string, std::string>{{"Host", *host}};
        }
        streamSettings.wsSettings = std::move(ws);
    }
    // The host is returned for any network, so the host parameter of a tcp link still becomes the
    // TLS server name when sni is absent.
    return host.value_or("");
}

void bindTlsSettings(StreamSettings& streamSettings, const std::string& security,
                     const std::string& serverName, const std::string& fingerprint,
                     const std::string& alpn) {
    // The comparison is exact: empty, "none" and any other text leave the stream settings
    // untouched.
    if (security != kTlsSecurity) {
        return;
    }
    streamSettings.security = std::string(kTlsSecurity);
    TlsSettings tls;
    // allowInsecure is always set, to false, so a generated TLS section carries an explicit
    // insecure flag.
    tls.allowInsecure = false;
    if (!serverName.empty()) {
        tls.serverName = serverName;
    }
    if (!fingerprint.empty()) {
        tls.fingerprint = fingerprint;
    }
    if (!alpn.empty()) {
        // "h2,http/1.1" becomes ["h2", "http/1.1"]; an empty item between two commas is kept.
        tls.alpn = splitString(alpn, ',');
    }
    streamSettings.tlsSettings = std::move(tls);
}

bool parseVmessCompactLink(std::string_view link, NodeConfig& node) {
    // std::min keeps substr from throwing when the text is shorter than the scheme.
    std::string_view body = link.substr(std::min(link.size(), kVmessScheme.size()));
    // Without a query, find returns npos and substr(0, npos) keeps the whole body.
    body = body.substr(0, body.find('?'));

    // A decoded "auto:uuid@host:443" splits into two halves and then two fields each; an extra
    // ':', as in an unbracketed IPv6 host, fails the size check.
    const std::vector<std::string> halves = splitString(base64Decode(body), '@');
    if (halves.size() != 2) {
        return false;
    }
    const std::vector<std::string> left = splitString(halves[0], ':');
    const std::vector<std::string> right = splitString(halves[1], ':');
    if (left.size() != 2 || right.size() != 2) {
        return false;
    }
    VnextServer& server = firstVnextServer(node);
    VnextUser& user = server.users.front();
    // The query part is never read; every compact link gets this fixed remark and alterId 0.
    node.remarks = std::string(kCompactVmessRemarks);
    server.address = right[0];
    server.port = readInteger(right[1]);
    user.id = left[1];
    user.security = left[0];
    user.alterId = 0;
    return true;
}

}  // namespace halvora
