/*
 * Tests generateSingBoxConfig and the per-protocol builders behind it. Outbound trees are read
 * from embedded table rows into V2Ray-style records, built into sing-box objects and compared with
 * each row's expected JSON. The same rows then go through the whole generator, whose document must
 * equal the embedded template except for the proxy outbound placed first and its tag at the head
 * of the first selector. Further tests cover which nodes give no configuration, invalid UTF-8
 * giving one standard-error line, the exact text layout, fixed values for the process manager, and
 * byte-exact texts for parsed share links.
 */
#include "halvora/config/singbox_config_generator.h"

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "halvora/config/node_config.h"
#include "halvora/config/share_link_parser.h"
#include "halvora_test_support_embedded.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/test_text.h"

namespace halvora {
namespace {

using nlohmann::json;
using testing::CaptureStderr;

// Start of the single line written to standard error when building the text throws; the
// exception's message and a line break follow it.
constexpr std::string_view kErrorPrefix = "Error generating sing-box config: ";
// The tags are raw UTF-8 and are compared by their bytes.
constexpr std::string_view kNodeSelectTag = "🚀 节点选择";
constexpr std::string_view kFallbackTag = "🐠 漏网之鱼";
// The member that must follow the proxy tag in the first selector's list.
constexpr std::string_view kDirectOutboundTag = "🎯 全球直连";
// Tag given to a vless proxy outbound.
constexpr std::string_view kVlessTag = "🔯 香港自动";
// Tag given to shadowsocks, trojan and socks proxy outbounds.
constexpr std::string_view kServerTag = "🔯 节点";

// --- Outbound trees from table rows, keyed by the V2Ray outbound's own names;
// a key that is missing leaves its member absent (or at its default).

template <class T>
std::optional<T> optionalMember(const json& object, const char* key) {
    // A missing key gives nullopt; a present key is converted with get<T>, which throws when the
    // JSON type does not fit T.
    if (!object.contains(key)) {
        return std::nullopt;
    }
    return object.at(key).get<T>();
}

VnextUser readVnextUser(const json& row) {
    VnextUser user;
    // value() keeps the record's own default for a missing key, so a row needs to list only what
    // differs.
    user.id = row.value("id", user.id);
    user.alterId = row.value("alterId", user.alterId);
    user.security = row.value("security", user.security);
    user.encryption = row.value("encryption", user.encryption);
    user.flow = row.value("flow", user.flow);
    return user;
}

VnextServer readVnextServer(const json& row) {
    VnextServer server;
    server.address = row.value("address", server.address);
    server.port = row.value("port", server.port);
    // A missing users key gives an empty list, not the factory's single default user.
    for (const json& user : row.value("users", json::array())) {
        server.users.push_back(readVnextUser(user));
    }
    return server;
}

ServerEntry readServerEntry(const json& row) {
    ServerEntry entry;
    entry.address = row.value("address", entry.address);
    entry.port = row.value("port", entry.port);
    entry.method = row.value("method", entry.method);
    entry.password = row.value("password", entry.password);
    entry.flow = row.value("flow", entry.flow);
    // users stays nullopt unless the row has the key; an empty array gives a list that is present
    // but empty, and the two serialize differently.
    if (row.contains("users")) {
        entry.users.emplace();
        for (const json& user : row.at("users")) {
            // Each user row is read from the keys user and pass; a missing key becomes empty text.
            entry.users->push_back(SocksUser{user.value("user", ""), user.value("pass", "")});
        }
    }
    return entry;
}

OutboundSettings readSettings(const json& row) {
    OutboundSettings settings;
    // As with users, the vnext and servers lists are created only when the row names them.
    if (row.contains("vnext")) {
        settings.vnext.emplace();
        for (const json& server : row.at("vnext")) {
            settings.vnext->push_back(readVnextServer(server));
        }
    }
    if (row.contains("servers")) {
        settings.servers.emplace();
        for (const json& entry : row.at("servers")) {
            settings.servers->push_back(readServerEntry(entry));
        }
    }
    return settings;
}

StreamSettings readStreamSettings(const json& row) {
    StreamSettings stream;
    stream.network = optionalMember<std::string>(row, "network");
    stream.security = optionalMember<std::string>(row, "security");
    if (row.contains("tlsSettings")) {
        const json& tls = row.at("tlsSettings");
        // Every TLS member read here is optional, so a row without allowInsecure leaves it unset
        // rather than false.
        stream.tlsSettings = TlsSettings{optionalMember<std::string>(tls, "serverName"),
                                         optionalMember<bool>(tls, "allowInsecure"),
                                         optionalMember<std::string>(tls, "fingerprint"),
                                         optionalMember<std::vector<std::string>>(tls, "alpn")};
    }
    if (row.contains("wsSettings")) {
        const json& ws = row.at("wsSettings");
        stream.wsSettings = WsSettings{optionalMember<std::string>(ws, "path"),
                                       optionalMember<std::map<std::string, std::string>>(ws, "headers")};
    }
    return stream;
}

OutboundConfig readOutbound(const json& row) {
    OutboundConfig outbound;
    // A missing protocol gives empty text, which the generator treats as having no proxy to build.
    outbound.protocol = row.value("protocol", "");
    if (row.contains("settings")) {
        outbound.settings = readSettings(row.at("settings"));
    }
    if (row.contains("streamSettings")) {
        outbound.streamSettings = readStreamSettings(row.at("streamSettings"));
    }
    outbound.tag = optionalMember<std::string>(row, "tag");
    return outbound;
}

// A node whose outbound is the given tree; the record's other fields are those
// of a custom node, since the generator reads the outbound alone.
NodeConfig nodeWith(OutboundConfig outbound) {
    NodeConfig node = makeNode(ConfigType::Custom);
    node.outbound = std::move(outbound);
    return node;
}

OutboundConfig vlessOutbound() {
    // Starts from the factory's vless outbound so the user keeps its defaults, then fills in the
    // server, the id and a ws-over-tls stream.
    OutboundConfig outbound = *makeNode(ConfigType::Vless).outbound;
    VnextServer& server = outbound.settings->vnext->front();
    server.address = "192.0.2.1";
    server.port = 443;
    server.users.front().id = "u1";
    // Aggregate order: network, security, TLS (server name, allowInsecure, fingerprint, alpn),
    // then ws (path, headers).
    outbound.streamSettings = StreamSettings{"ws", "tls", TlsSettings{"s1", false, "chrome", std::vector<std::string>{"h2"}},
                                             WsSettings{"/ws", std::map<std::string, std::string>{{"Host", "cdn"}}}};
    return outbound;
}

OutboundConfig serverOutbound(ConfigType type) {
    // Only for types whose factory outbound has a servers list (shadowsocks, socks, trojan);
    // front() needs that single entry.
    OutboundConfig outbound = *makeNode(type).outbound;
    ServerEntry& entry = outbound.settings->servers->front();
    entry.address = "192.0.2.2";
    entry.port = 8388;
    entry.method = "aes-256-gcm";
    entry.password = "pw";
    return outbound;
}

// The document of a generated text; fails the test when there is none.
json generatedDocument(const NodeConfig& node) {
    const std::optional<std::string> text = generateSingBoxConfig(node);
    if (!text) {
        ADD_FAILURE() << "no configuration generated";
        // Returns null JSON so that the caller's later at() calls throw, and gtest reports that as
        // a failure of the test.
        return json();
    }
    return json::parse(*text);
}

// The template's document as its member list reads, built independently of
// the embedded template text.
json templateMembers() { return testing::parseTable(testdata_singbox_template_members_json); }

// Checks that the document is the template with the proxy outbound first
// among the outbounds and its tag first in the first selector, and nothing
// else changed.
void expectTemplateAroundProxy(json document, const json& proxy) {
    // Taken by value, so the erasures below change only this copy.
    json& outbounds = document.at("outbounds");
    // Template outbounds plus the proxy; after removing the proxy the count must match the
    // template's.
    ASSERT_EQ(outbounds.size(), 4u) << outbounds.dump(2);
    EXPECT_EQ(outbounds[0], proxy);
    // The selector's list must be exactly the proxy tag, then the direct tag.
    EXPECT_EQ(outbounds[1].at("outbounds"), (json{proxy.at("tag"), kDirectOutboundTag}));
    outbounds.erase(outbounds.begin());
    json& selectorList = outbounds[0].at("outbounds");
    selectorList.erase(selectorList.begin());
    // json::diff gives an empty patch only when the pruned document equals the template member for
    // member.
    const json difference = json::diff(templateMembers(), document);
    EXPECT_TRUE(difference.empty()) << difference.dump(2);
}

// --- Builders and placement, one table row per case.

struct OutboundCase {
    std::string name;
    json outbound;
    json expected;
};

// Lets gtest print a row by its name instead of dumping the struct's bytes.
void PrintTo(const OutboundCase& row, std::ostream* out) { *out << row.name; }

std::vector<OutboundCase> outboundCases() {
    std::vector<OutboundCase> cases;
    // Each row becomes a named case holding the input outbound tree and the expected sing-box
    // object.
    for (const json& row : testing::parseTable(testdata_singbox_outbounds_json)) {
        cases.push_back({row.at("name").get<std::string>(), row.at("outbound"), row.at("expected")});
    }
    return cases;
}

class SingBoxOutboundTable : public ::testing::TestWithParam<OutboundCase> {};

TEST_P(SingBoxOutboundTable, BuildSingBoxOutbound_Row_GivesExpectedObject) {
    const OutboundConfig outbound = readOutbound(GetParam().outbound);
    const json& expected = GetParam().expected;
    const json built = buildSingBoxOutbound(outbound);
    // Rows that build no proxy expect an empty object, which the generator test below detects with
    // empty().
    EXPECT_TRUE(built.is_object());
    EXPECT_EQ(built, expected) << "built: " << built.dump(2);

    // The builder that the protocol names gives the same object when called itself.
    const std::map<std::string, std::function<json(const OutboundConfig&)>> builders{
        {"vless", buildVlessOutbound},
        {"shadowsocks", buildShadowsocksOutbound},
        {"trojan", buildTrojanOutbound},
        {"socks", buildSocksOutbound}};
    if (const auto builder = builders.find(outbound.protocol); builder != builders.end()) {
        EXPECT_EQ(builder->second(outbound), expected);
    }
}

TEST_P(SingBoxOutboundTable, GenerateSingBoxConfig_Row_PlacesOutboundOrGivesNoValue) {
    const NodeConfig node = nodeWith(readOutbound(GetParam().outbound));
    const json& expected = GetParam().expected;
    CaptureStderr captured;
    const std::optional<std::string> text = generateSingBoxConfig(node);
    // No row is expected to write anything to standard error.
    EXPECT_EQ(captured.text(), "");
    if (expected.empty()) {
        // No proxy outbound: no configuration rather than a direct-only one.
        EXPECT_FALSE(text.has_value());
        return;
    }
    ASSERT_TRUE(text.has_value());
    // The parsed text must be the template with this row's object as the proxy.
    expectTemplateAroundProxy(json::parse(*text), expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, SingBoxOutboundTable, ::testing::ValuesIn(outboundCases()),
                         [](const auto& info) { return testing::testNameOf(info.param.name); });

// --- Which nodes give a configuration.

TEST(SingBoxConfigGenerator, NodeWithoutOutbound_NoValueAndNothingOnStderr) {
    NodeConfig node = makeNode(ConfigType::Vless);
    // With no outbound there is nothing to build: no value, and no error line.
    node.outbound.reset();
    CaptureStderr captured;
    EXPECT_FALSE(generateSingBoxConfig(node).has_value());
    EXPECT_EQ(captured.text(), "");
}

TEST(SingBoxConfigGenerator, ParsedVmessLink_NoValueAndNothingOnStderr) {
    // All payload values are strings, the port included.
    const json payload{{"add", "192.0.2.5"}, {"port", "443"}, {"id", "u1"},  {"net", "ws"},
                       {"tls", "tls"},       {"sni", "s1"},   {"path", "/p"}, {"ps", "N"}};
    const std::optional<NodeConfig> node = parseShareLink("vmess://" + testing::base64Encode(payload.dump()));
    ASSERT_TRUE(node.has_value());
    ASSERT_EQ(node->outbound->protocol, "vmess");
    CaptureStderr captured;
    // The parser gives a vmess outbound, and the generator gives nothing for that protocol,
    // silently.
    EXPECT_FALSE(generateSingBoxConfig(*node).has_value());
    EXPECT_EQ(captured.text(), "");
}

TEST(SingBoxConfigGenerator, FactoryNodesWithoutProtocol_NoValue) {
    // Their factory outbounds have an empty protocol; 0 is cast from a plain integer.
    for (const ConfigType type : {ConfigType::Custom, ConfigType::Wireguard, static_cast<ConfigType>(0)}) {
        CaptureStderr captured;
        EXPECT_FALSE(generateSingBoxConfig(makeNode(type)).has_value()) << static_cast<int>(type);
        EXPECT_EQ(captured.text(), "");
    }
}

TEST(SingBoxConfigGenerator, FactoryNodesWithServer_GiveConfigurationEvenWhenUnfilled) {
    // The factory's single server (and user) is enough: empty texts and port 0
    // are written as they are.
    const std::vector<std::pair<ConfigType, json>> cases{
        {ConfigType::Vless, {{"tag", kVlessTag}, {"type", "vless"}, {"server", ""}, {"server_port", 0}, {"uuid", ""}}},
        {ConfigType::Shadowsocks,
         {{"tag", kServerTag}, {"type", "shadowsocks"}, {"server", ""}, {"server_port", 0}, {"method", ""}, {"password", ""}}},
        {ConfigType::Trojan, {{"tag", kServerTag}, {"type", "trojan"}, {"server", ""}, {"server_port", 0}, {"password", ""}}},
        {ConfigType::Socks, {{"tag", kServerTag}, {"type", "socks"}, {"server", ""}, {"server_port", 0}}}};
    for (const auto& [type, expected] : cases) {
        SCOPED_TRACE(static_cast<int>(type));
        // Each proxy is written with empty texts and port 0 as the factory left them, and the
        // document must still be the template around it.
        expectTemplateAroundProxy(generatedDocument(makeNode(type)), expected);
    }
}

// configType is ignored. A Vmess-typed node carrying a socks outbound gives a socks proxy, and a
// Vless-typed node relabelled vmess gives nothing.
TEST(SingBoxConfigGenerator, ConfigType_NotConsulted_ProtocolDecides) {
    NodeConfig vmessTyped = makeNode(ConfigType::Vmess);
    vmessTyped.outbound = serverOutbound(ConfigType::Socks);
    EXPECT_EQ(generatedDocument(vmessTyped).at("outbounds").at(0).at("type"), "socks");

    NodeConfig vlessTyped = makeNode(ConfigType::Vless);
    vlessTyped.outbound->protocol = "vmess";
    EXPECT_FALSE(generateSingBoxConfig(vlessTyped).has_value());
}

// --- Texts that are not valid UTF-8.

struct Utf8Case {
    std::string name;
    // Changes the outbound so that one written text holds a byte that is not valid UTF-8.
    std::function<void(OutboundConfig&)> spoil;
    std::string message;
};

void PrintTo(const Utf8Case& row, std::ostream* out) { *out << row.name; }

class SingBoxInvalidUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(SingBoxInvalidUtf8, WrittenText_NoValueAndOneStderrLine) {
    OutboundConfig outbound = vlessOutbound();
    GetParam().spoil(outbound);
    CaptureStderr captured;
    EXPECT_FALSE(generateSingBoxConfig(nodeWith(outbound)).has_value());
    // The message is nlohmann::json's type_error 316 text, thrown while the document is dumped.
    EXPECT_EQ(captured.text(), std::string(kErrorPrefix) + GetParam().message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Fields, SingBoxInvalidUtf8,
    ::testing::Values(
        Utf8Case{"shadowsocks_password",
                 [](OutboundConfig& outbound) {
                     // Replaces the whole vless outbound, so only the shadowsocks password carries
                     // the bad byte.
                     outbound = serverOutbound(ConfigType::Shadowsocks);
                     outbound.settings->servers->front().password = "pw\xff";
                 },
                 "[json.exception.type_error.316] invalid UTF-8 byte at index 2: 0xFF"},
        Utf8Case{"vless_ws_path",
                 [](OutboundConfig& outbound) { outbound.streamSettings->wsSettings->path = "/ws\xfe/x"; },
                 "[json.exception.type_error.316] invalid UTF-8 byte at index 3: 0xFE"},
        Utf8Case{"vless_header_cut_inside_a_character",
                 // The first two bytes of a three-byte character at the end.
                 [](OutboundConfig& outbound) {
                     (*outbound.streamSettings->wsSettings->headers)["Host"] = "cdn\xe8\x8a";
                 },
                 "[json.exception.type_error.316] incomplete UTF-8 string; last byte: 0x8A"},
        Utf8Case{"vless_uuid",
                 [](OutboundConfig& outbound) { outbound.settings->vnext->front().users.front().id = "\x80u1"; },
                 "[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0x80"},
        Utf8Case{"trojan_server_name",
                 [](OutboundConfig& outbound) {
                     outbound = serverOutbound(ConfigType::Trojan);
                     // A TLS-only stream with no network, so the server name is the only written
                     // text carrying the bad byte.
                     outbound.streamSettings = StreamSettings{std::nullopt, "tls", TlsSettings{"s\xff", {}, {}, {}}, {}};
                 },
                 "[json.exception.type_error.316] invalid UTF-8 byte at index 1: 0xFF"},
        Utf8Case{"socks_username",
                 [](OutboundConfig& outbound) {
                     outbound = serverOutbound(ConfigType::Socks);
                     // The socks username is written, so its bad byte is caught.
                     outbound.settings->servers->front().users = std::vector<SocksUser>{{"a\xc0", "p"}};
                 },
                 "[json.exception.type_error.316] invalid UTF-8 byte at index 1: 0xC0"}),
    [](const auto& info) { return info.param.name; });

// Texts the generator does not copy into the document never reach the dump, so their bad bytes
// cause no error.
TEST(SingBoxConfigGenerator, InvalidUtf8InTextsNotWritten_Ignored) {
    NodeConfig node = nodeWith(vlessOutbound());
    node.remarks = "bad\xff";
    VnextUser& user = node.outbound->settings->vnext->front().users.front();
    user.flow = "f\xff";
    user.security = "s\xff";
    node.outbound->streamSettings->tlsSettings->fingerprint = "fp\xff";
    node.outbound->streamSettings->wsSettings->path = "/ws?ed=\xff";  // only the part before "?" is written
    CaptureStderr captured;
    const json document = generatedDocument(node);
    EXPECT_EQ(captured.text(), "");
    EXPECT_EQ(document.at("outbounds").at(0).at("transport").at("path"), "/ws");
    // The output stays chrome although the record now holds another fingerprint, so this value is
    // not taken from the record.
    EXPECT_EQ(document.at("outbounds").at(0).at("tls").at("utls").at("fingerprint"), "chrome");
}

// --- The text itself.

void expectMembersSorted(const nlohmann::ordered_json& value, const std::string& where) {
    // Walks objects and arrays, building a path for failure messages; within each object, names
    // must rise strictly in byte order as they appear in the text.
    if (value.is_object()) {
        std::string previous;
        bool first = true;
        for (const auto& [name, member] : value.items()) {
            EXPECT_TRUE(first || previous < name) << where << ": \"" << name << "\" after \"" << previous << "\"";
            previous = name;
            first = false;
            expectMembersSorted(member, where + "/" + name);
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            expectMembersSorted(value[i], where + "/" + std::to_string(i));
        }
    }
}

TEST(SingBoxConfigText, MemberNames_InAscendingByteOrderDnsFirstRouteLast) {
    const std::optional<std::string> text = generateSingBoxConfig(nodeWith(vlessOutbound()));
    ASSERT_TRUE(text.has_value());
    // ordered_json keeps members in text order, whereas plain json would sort them and hide what
    // is being checked.
    const auto inTextOrder = nlohmann::ordered_json::parse(*text);
    expectMembersSorted(inTextOrder, "");
    std::vector<std::string> rootNames;
    for (const auto& item : inTextOrder.items()) {
        rootNames.push_back(item.key());
    }
    // In ascending byte order, dns comes first and route last among the six root members.
    EXPECT_EQ(rootNames, (std::vector<std::string>{"dns", "experimental", "inbounds", "log", "outbounds", "route"}));
}

TEST(SingBoxConfigText, Layout_TwoSpaceIndentationNoLineBreakAtEnd) {
    const std::optional<std::string> text = generateSingBoxConfig(nodeWith(serverOutbound(ConfigType::Socks)));
    ASSERT_TRUE(text.has_value());
    // rfind from position 0 matches only at the very start, so this checks that the text begins
    // with the prefix.
    EXPECT_EQ(text->rfind("{\n  \"dns\": {\n    \"final\": \"dns_proxy\",\n    \"rules\": [\n      {\n        \"domain\": [\n"
                          "          \"www.msftconnecttest.com\",\n",
                          0),
              0u);
    EXPECT_NE(text->find("\n      \"users\": []\n"), std::string::npos) << "empty list on one line";
    ASSERT_FALSE(text->empty());
    EXPECT_EQ(text->back(), '}');
    constexpr std::string_view kEnd = "\n    ]\n  }\n}";  // the route's last list, the route, the root
    EXPECT_EQ(text->substr(text->size() - kEnd.size()), kEnd);
    // The whole text is the two-space rendering of its own document.
    EXPECT_EQ(*text, json::parse(*text).dump(2, ' ', false));
}

TEST(SingBoxConfigText, Tags_RawUtf8NotEscaped) {
    const std::optional<std::string> vless = generateSingBoxConfig(nodeWith(vlessOutbound()));
    const std::optional<std::string> trojan = generateSingBoxConfig(nodeWith(serverOutbound(ConfigType::Trojan)));
    ASSERT_TRUE(vless.has_value());
    ASSERT_TRUE(trojan.has_value());
    // Lengths are in bytes, since the constants hold raw UTF-8.
    EXPECT_EQ(kVlessTag.size(), 17u);
    EXPECT_EQ(kServerTag.size(), 11u);
    for (const std::string_view tag : {kNodeSelectTag, kFallbackTag, kDirectOutboundTag, kVlessTag}) {
        EXPECT_NE(vless->find("\"" + std::string(tag) + "\""), std::string::npos) << tag;
    }
    EXPECT_NE(trojan->find("\"" + std::string(kServerTag) + "\""), std::string::npos);
    EXPECT_EQ(vless->find("\\u"), std::string::npos);
    EXPECT_EQ(trojan->find("\\u"), std::string::npos);
}

TEST(SingBoxConfigText, ProcessManagerValues_AtTheirPlaces) {
    const json document = generatedDocument(nodeWith(vlessOutbound()));
    // Inbound order matters: index 0 is the tun inbound and index 1 the mixed listener.
    const json& mixed = document.at("inbounds").at(1);
    EXPECT_EQ(mixed.at("type"), "mixed");
    EXPECT_EQ(mixed.at("listen"), "127.0.0.1");
    EXPECT_TRUE(mixed.at("listen_port").is_number_integer());
    EXPECT_EQ(mixed.at("listen_port"), 2080);
    const json& tun = document.at("inbounds").at(0);
    EXPECT_EQ(tun.at("type"), "tun");
    EXPECT_EQ(tun.at("route_address"), (json{"0.0.0.0/1", "128.0.0.0/1"}));
    // The tun platform proxy points at the mixed listener, so its address and port 2080 must match
    // that listener.
    EXPECT_EQ(tun.at("platform").at("http_proxy"), (json{{"enabled", true}, {"server", "127.0.0.1"}, {"server_port", 2080}}));
    std::vector<std::string> ruleSetPaths;
    for (const json& ruleSet : document.at("route").at("rule_set")) {
        ruleSetPaths.push_back(ruleSet.at("path").get<std::string>());
    }
    // Rule-set paths are relative, and listed in this order.
    EXPECT_EQ(ruleSetPaths,
              (std::vector<std::string>{"Rules/geosite-cn.srs", "Rules/geosite-private.srs", "Rules/geoip-cn.srs"}));
    EXPECT_EQ(document.at("experimental").at("cache_file").at("path"), "sing-box-cache.db");
    // The core log's path is the caller's to add.
    EXPECT_FALSE(document.at("log").contains("output"));
}

// --- Whole texts for share links, byte for byte.

struct GoldenCase {
    std::string name;
    std::string link;
    std::string_view golden;
};

void PrintTo(const GoldenCase& row, std::ostream* out) { *out << row.name; }

class SingBoxGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(SingBoxGolden, ParsedLink_GivesGoldenText) {
    // The capture spans both parsing and generation, so neither may write anything.
    CaptureStderr captured;
    const std::optional<NodeConfig> node = parseShareLink(GetParam().link);
    ASSERT_TRUE(node.has_value());
    const std::optional<std::string> text = generateSingBoxConfig(*node);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, GetParam().golden);
    EXPECT_EQ(captured.text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Links, SingBoxGolden,
    ::testing::Values(
        GoldenCase{"vless_ws_tls",
                   "vless://b831381d-6324-4d53-ad4f-8cda48b30811@192.0.2.10:443?encryption=none&flow=xtls-rprx-vision"
                   "&security=tls&sni=edge.example.com&alpn=h2%2Chttp%2F1.1&fp=firefox&type=ws&host=cdn.example.com"
                   "&path=%2Fws%3Fed%3D2048#HK%20%E9%A6%99%E6%B8%AF",
                   testdata_singbox_vless_json},
        GoldenCase{"shadowsocks",
                   "ss://" + testing::base64Encode("chacha20-ietf-poly1305:s3cret-pass") + "@192.0.2.20:8388#SS%20Node",
                   testdata_singbox_shadowsocks_json}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace halvora
