// The V2Ray client configuration generated from a node and the generator's settings.
#include "halvora/config/v2ray_config_generator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halvora/config/node_config.h"
#include "halvora/config/share_link_parser.h"
#include "halvora/config/v2ray_config.h"
#include "halvora/config/v2ray_config_template.h"
#include "halvora_test_support_embedded.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/test_text.h"

namespace halvora {
namespace {

using nlohmann::json;
using testing::base64Encode;
using testing::CaptureStderr;
using testing::parseTable;
using testing::testNameOf;

// This is the exact text generateConfigJson is expected to return for a Custom node. Its length is
// checked at the start of the custom-node test.
constexpr std::string_view kCustomNodeText =
    R"({"error":"Custom config generation not implemented in this translation."})";

// The latency-test settings with the members named in a table row replaced.
V2RayConfigSettings settingsFrom(const json& overrides) {
    // The settings start from the latency-test values, so a table row lists only the members it
    // changes.
    V2RayConfigSettings settings = latencyTestSettings();
    // Each key sets its own member, so the order the object yields its keys in does not change the
    // result. get throws if a value has another JSON type.
    for (const auto& [key, value] : overrides.items()) {
        if (key == "loglevel") {
            settings.loglevel = value.get<std::string>();
        } else if (key == "socksPort") {
            settings.socksPort = value.get<std::int32_t>();
        } else if (key == "httpPort") {
            settings.httpPort = value.get<std::int32_t>();
        } else if (key == "allowLan") {
            settings.allowLan = value.get<bool>();
        } else if (key == "fakedns") {
            settings.fakedns = value.get<bool>();
        } else if (key == "sniffing") {
            settings.sniffing = value.get<bool>();
        } else if (key == "statistics") {
            settings.statistics = value.get<bool>();
        } else if (key == "domainStrategy") {
            settings.domainStrategy = value.get<std::string>();
        } else if (key == "routingMode") {
            settings.routingMode = value.get<std::uint32_t>();
        } else if (key == "proxyRules") {
            settings.proxyRules = value.get<std::string>();
        } else if (key == "directRules") {
            settings.directRules = value.get<std::string>();
        } else if (key == "blockRules") {
            settings.blockRules = value.get<std::string>();
        } else {
            // An unknown key throws, so a misspelled table member stops the test instead of being
            // silently ignored.
            throw std::invalid_argument("unknown settings member in table: " + key);
        }
    }
    return settings;
}

// A vless node as the parser leaves it: one server, one user, empty stream settings.
NodeConfig sampleNode() {
    // The front() calls rely on makeNode giving a Vless node with an outbound, settings and a
    // vnext list holding at least one server with at least one user.
    NodeConfig node = makeNode(ConfigType::Vless);
    VnextServer& server = node.outbound->settings->vnext->front();
    server.address = "192.0.2.1";
    server.port = 443;
    server.users.front().id = "u1";
    return node;
}

// The sample node over ws with TLS, so every text of the outbound tree is written.
NodeConfig sampleTlsWsNode() {
    NodeConfig node = sampleNode();
    // This dereferences streamSettings, which relies on makeNode having created it.
    StreamSettings& stream = *node.outbound->streamSettings;
    stream.network = "ws";
    stream.security = "tls";
    // alpn is left unset. The outbound cases show that an unset list is written as an empty list.
    stream.tlsSettings = TlsSettings{"sni.example", false, "chrome", std::nullopt};
    stream.wsSettings = WsSettings{"/ws", std::map<std::string, std::string>{{"Host", "cdn.example"}}};
    return node;
}

// The generated document, or null (with a test failure) when there is no text.
json generateDocument(const NodeConfig& node, const V2RayConfigSettings& settings) {
    // An empty optional means generation failed.
    const std::optional<std::string> text = generateConfigJson(node, settings);
    if (!text) {
        ADD_FAILURE() << "generateConfigJson gave no value";
        // Returning json null lets callers stop at their is_object assertion instead of reading
        // members of a missing document.
        return nullptr;
    }
    // parse throws if the generated text is not valid JSON.
    return json::parse(*text);
}

TEST(V2RayTemplate, Content_IsTheListedDocument) {
    const json expected = json::parse(R"({
      "stats": {},
      "log": {"loglevel": "warning"},
      "policy": {
        "levels": {"8": {"handshake": 4, "connIdle": 300, "uplinkOnly": 1, "downlinkOnly": 1}},
        "system": {"statsOutboundUplink": true, "statsOutboundDownlink": true}
      },
      "inbounds": [
        {"tag": "socks", "port": 10808, "listen": "127.0.0.1", "protocol": "socks",
         "settings": {"auth": "noauth", "udp": true, "userLevel": 8},
         "sniffing": {"enabled": true, "destOverride": ["http", "tls"]}},
        {"tag": "http", "port": 10809, "listen": "127.0.0.1", "protocol": "http",
         "settings": {"userLevel": 8},
         "sniffing": {"enabled": true, "destOverride": ["http", "tls"]}}
      ],
      "outbounds": [
        {"protocol": "freedom", "settings": {}, "tag": "direct"},
        {"protocol": "blackhole", "tag": "block", "settings": {"response": {"type": "http"}}}
      ],
      "routing": {
        "domainStrategy": "IPIfNonMatch",
        "domainMatcher": "mph",
        "rules": [{"type": "field", "outboundTag": "direct", "inboundTag": null, "domain": null, "port": null,
                   "ip": [], "enabled": true}]
      },
      "dns": {"hosts": {}, "servers": []}
    })");
    // Parsed values are compared, not text, so the template's member order and spacing do not
    // matter here.
    EXPECT_EQ(json::parse(kV2RayConfigTemplate), expected);
}

TEST(V2RayTemplate, ReadIntoRecords_KeepsConditionlessRuleWithoutEnabled) {
    // The template is read into the V2Ray records and written back out. This shows what the
    // records keep: the rule loses its "enabled" member, and no "fakedns" member is added.
    const json written = json(json::parse(kV2RayConfigTemplate).get<V2RayConfig>());
    // dump writes object members in key order, which is why the rule's members appear sorted
    // alphabetically.
    EXPECT_EQ(written.at("routing").at("rules").dump(),
              R"([{"domain":null,"inboundTag":null,"ip":[],"outboundTag":"direct","port":null,"type":"field"}])");
    EXPECT_FALSE(written.contains("fakedns"));
}

// Rows: "settings" (changes to the latency-test settings), "expect" (JSON
// pointer -> value in the generated document), "absent" (pointers that must
// not exist).
class V2RayGeneratorSettingsTest : public ::testing::TestWithParam<json> {};

// Each row comes from the embedded settings table and is run against the same sample node.
TEST_P(V2RayGeneratorSettingsTest, GeneratedDocument) {
    const json& row = GetParam();
    const json document = generateDocument(sampleNode(), settingsFrom(row.at("settings")));
    ASSERT_TRUE(document.is_object());
    for (const auto& [pointer, expected] : row.at("expect").items()) {
        // A pointer such as "/log/loglevel" names one value deep in the document.
        const json::json_pointer at(pointer);
        // Presence is asserted first because at throws on a missing pointer, which would hide
        // which row failed.
        ASSERT_TRUE(document.contains(at)) << pointer << " missing";
        // Comparing dump text also tells an integer 1 from 1.0, which json equality treats as
        // equal.
        EXPECT_EQ(document.at(at).dump(), expected.dump()) << "at " << pointer;
    }
    // "absent" is optional in a row. value() falls back to an empty array, which checks nothing.
    for (const json& pointer : row.value("absent", json::array())) {
        EXPECT_FALSE(document.contains(json::json_pointer(pointer.get<std::string>()))) << pointer << " present";
    }
}

// Each table row becomes its own test, named from the row's "name" member through testNameOf.
INSTANTIATE_TEST_SUITE_P(
    Settings, V2RayGeneratorSettingsTest,
    ::testing::ValuesIn(parseTable(testdata_v2ray_generator_settings_json).get<std::vector<json>>()),
    [](const ::testing::TestParamInfo<json>& info) { return testNameOf(info.param.at("name").get<std::string>()); });

// Rows: "settings" and the exact routing rules of the generated document.
class V2RayGeneratorRulesTest : public ::testing::TestWithParam<json> {};

// The rule list must match the row exactly, including order and the members of each rule.
TEST_P(V2RayGeneratorRulesTest, RoutingRules) {
    const json& row = GetParam();
    const json document = generateDocument(sampleNode(), settingsFrom(row.at("settings")));
    ASSERT_TRUE(document.is_object());
    const json& rules = document.at("routing").at("rules");
    // The count is compared first, printing the generated list indented, so a length mismatch
    // shows every rule at once.
    ASSERT_EQ(rules.size(), row.at("rules").size()) << rules.dump(1);
    for (std::size_t i = 0; i < rules.size(); ++i) {
        // Each rule is compared as dump text, so null members and key sets must match too.
        EXPECT_EQ(rules[i].dump(), row.at("rules")[i].dump()) << "rule " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, V2RayGeneratorRulesTest,
                         ::testing::ValuesIn(parseTable(testdata_v2ray_generator_rules_json).get<std::vector<json>>()),
                         [](const ::testing::TestParamInfo<json>& info) {
                             return testNameOf(info.param.at("name").get<std::string>());
                         });

struct GoldenCase {
    // The name is used as the gtest parameter name and as the printed form of the case.
    const char* name;
    std::string link;
    // This is the expected generator output, compared byte for byte.
    std::string_view golden;
};

// gtest prints the parameter with this, so a failure shows the case name instead of the whole link
// and golden text.
void PrintTo(const GoldenCase& row, std::ostream* os) { *os << row.name; }

std::vector<GoldenCase> goldenCases() {
    const std::string vmessPayload =
        R"({"v":"2","ps":"Example VMess","add":"192.0.2.20","port":"8443","id":"0b5c6d7e-8f90-4a1b-9c2d-3e4f5a6b7c8d",)"
        R"("aid":"0","scy":"aes-128-gcm","net":"ws","type":"none","host":"ws.example.com","path":"/ray",)"
        R"("tls":"tls","sni":"","alpn":"","fp":""})";
    // Each case is one link per protocol. The Shadowsocks link base64-encodes "method:password"
    // before the '@'.
    return {
        {"Vless",
         "vless://6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f@192.0.2.10:443?encryption=none&security=tls"
         "&sni=edge.example.com&fp=chrome&alpn=h2%2Chttp%2F1.1&type=ws&host=cdn.example.com&path=%2Fws"
         "#Example%20VLESS",
         testdata_v2ray_vless_json},
        {"Vmess", "vmess://" + base64Encode(vmessPayload), testdata_v2ray_vmess_json},
        {"Shadowsocks", "ss://" + base64Encode("aes-256-gcm:s3cret-pass") + "@192.0.2.30:8388#Example%20SS",
         testdata_v2ray_shadowsocks_json},
    };
}

class V2RayGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(V2RayGoldenTest, LatencyTestConfiguration_MatchesByteForByte) {
    const GoldenCase& golden = GetParam();
    // The link goes through the real parser, so the golden files cover parsing and generation
    // together.
    const std::optional<NodeConfig> node = parseShareLink(golden.link);
    ASSERT_TRUE(node) << golden.link;
    // captured gathers stderr while it is alive. A successful generation must write nothing there.
    CaptureStderr captured;
    const std::optional<std::string> text = generateConfigJson(*node, latencyTestSettings());
    ASSERT_TRUE(text);
    // Indentation, member order and the absence of a final line break all count in this
    // comparison.
    EXPECT_EQ(*text, std::string(golden.golden));
    EXPECT_EQ(captured.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Links, V2RayGoldenTest, ::testing::ValuesIn(goldenCases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

TEST(V2RayGenerator, LatencyTestSettings_AreTheFixedValues) {
    // These fixed values are the base that settingsFrom changes for each table row.
    const V2RayConfigSettings settings = latencyTestSettings();
    EXPECT_EQ(settings.loglevel, "warning");
    EXPECT_EQ(settings.socksPort, 10808);
    EXPECT_EQ(settings.httpPort, 10809);
    EXPECT_FALSE(settings.allowLan);
    EXPECT_FALSE(settings.fakedns);
    EXPECT_TRUE(settings.sniffing);
    EXPECT_TRUE(settings.statistics);
    EXPECT_EQ(settings.domainStrategy, "IPIfNonMatch");
    EXPECT_EQ(settings.routingMode, 0u);
    EXPECT_EQ(settings.proxyRules, "");
    EXPECT_EQ(settings.directRules, "");
    EXPECT_EQ(settings.blockRules, "");
}

TEST(V2RayGenerator, CustomNode_GivesFixedErrorTextWhateverTheSettings) {
    // The length check catches an accidental edit of the constant that would otherwise change both
    // sides of the comparison at once.
    ASSERT_EQ(kCustomNodeText.size(), 73u);
    // An out-of-table routing mode together with fakedns would change a real document, but a
    // Custom node must ignore them.
    V2RayConfigSettings invalid = settingsFrom(json{{"routingMode", 3}, {"fakedns", true}});
    invalid.loglevel = "\xff";  // would fail serialisation if a document were written
    NodeConfig custom = makeNode(ConfigType::Custom);
    // The same fixed text must come back for both settings, with nothing written to stderr.
    for (const V2RayConfigSettings& settings : {latencyTestSettings(), invalid}) {
        // A new capture for each iteration checks the two runs separately.
        CaptureStderr captured;
        const std::optional<std::string> text = generateConfigJson(custom, settings);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, kCustomNodeText);
        EXPECT_EQ(captured.text(), "");
    }
    // Only the type counts: a custom record with a full outbound gives the same text.
    custom.outbound = sampleTlsWsNode().outbound;
    // Even with a complete TLS over ws outbound attached, the Custom type alone decides the
    // output.
    EXPECT_EQ(generateConfigJson(custom, latencyTestSettings()), std::optional<std::string>(kCustomNodeText));
}

TEST(V2RayGenerator, NodeWithoutOutbound_FirstOutboundHoldsOnlyProxyTag) {
    NodeConfig node = sampleNode();
    // Without an outbound, the proxy entry has nothing but its tag.
    node.outbound.reset();
    const json document = generateDocument(node, latencyTestSettings());
    ASSERT_TRUE(document.is_object());
    const json& outbounds = document.at("outbounds");
    // There are three outbounds: the proxy entry first, then the template's direct and block
    // outbounds in template order.
    ASSERT_EQ(outbounds.size(), 3u);
    EXPECT_EQ(outbounds[0].dump(), R"({"tag":"proxy"})");
    EXPECT_EQ(outbounds[1].at("tag"), "direct");
    EXPECT_EQ(outbounds[2].at("tag"), "block");
}

// One row changes the outbound of the TLS over ws sample and then reads one value from the
// generated proxy outbound.
struct OutboundCase {
    const char* name;
    // The rows use captureless lambdas, which convert to this function pointer.
    void (*change)(OutboundConfig&);
    const char* pointer;  // into the generated first outbound
    const char* expected;
};

// Rows with an empty change check the sample node's own output.
const OutboundCase kOutboundCases[] = {
    {"TlsWithoutAlpn_EmptyAlpnList", [](OutboundConfig&) {}, "/streamSettings/tlsSettings",
     R"({"allowInsecure":false,"alpn":[],"fingerprint":"chrome","serverName":"sni.example"})"},
    {"TlsWithAlpn_ListKept",
     [](OutboundConfig& o) {
         // A non-empty alpn list is written unchanged and in order.
         o.streamSettings->tlsSettings->alpn = std::vector<std::string>{"h2", "h3"};
     },
     "/streamSettings/tlsSettings/alpn", R"(["h2","h3"])"},
    {"TlsWithEmptyAlpn_EmptyList", [](OutboundConfig& o) { o.streamSettings->tlsSettings->alpn.emplace(); },
     "/streamSettings/tlsSettings/alpn", "[]"},
    {"NoTls_TlsSettingsNull", [](OutboundConfig& o) { o.streamSettings->tlsSettings.reset(); },
     "/streamSettings/tlsSettings", "null"},
    {"NoStreamSettings_StreamSettingsNull", [](OutboundConfig& o) { o.streamSettings.reset(); }, "/streamSettings",
     "null"},
    {"NoSettings_SettingsNull", [](OutboundConfig& o) { o.settings.reset(); }, "/settings", "null"},
    {"OwnTag_ReplacedByProxy", [](OutboundConfig& o) { o.tag = "mine"; }, "/tag", R"("proxy")"},
    {"WsSettings_Kept", [](OutboundConfig&) {}, "/streamSettings/wsSettings",
     R"({"headers":{"Host":"cdn.example"},"path":"/ws"})"},
};

void PrintTo(const OutboundCase& row, std::ostream* os) { *os << row.name; }

class V2RayProxyOutboundTest : public ::testing::TestWithParam<OutboundCase> {};

TEST_P(V2RayProxyOutboundTest, FirstOutbound) {
    const OutboundCase& row = GetParam();
    NodeConfig node = sampleTlsWsNode();
    // The change is applied to the node's outbound before generation.
    row.change(*node.outbound);
    const json document = generateDocument(node, latencyTestSettings());
    ASSERT_TRUE(document.is_object());
    // The node's outbound always becomes the first outbound.
    const json& proxy = document.at("outbounds").at(0);
    // The tag is always "proxy", even when the node set its own (see the OwnTag row).
    EXPECT_EQ(proxy.at("tag"), "proxy");
    EXPECT_EQ(proxy.at("protocol"), "vless");
    EXPECT_EQ(proxy.at(json::json_pointer(row.pointer)).dump(), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Nodes, V2RayProxyOutboundTest, ::testing::ValuesIn(kOutboundCases),
                         [](const ::testing::TestParamInfo<OutboundCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(V2RayGenerator, Output_RootMembersSortedTwoSpaceIndentNoFinalLineBreak) {
    // fakedns and statistics are switched on so that the optional root members "fakedns" and
    // "stats" are both written.
    const std::optional<std::string> text =
        generateConfigJson(sampleNode(), settingsFrom(json{{"fakedns", true}, {"statistics", true}}));
    ASSERT_TRUE(text);
    std::vector<std::string> rootMembers;
    std::size_t lineStart = 0;
    // The text is split at line breaks. Only root members start with exactly two spaces and a
    // quote, because nested members are indented further.
    while (lineStart < text->size()) {
        std::size_t lineEnd = text->find('\n', lineStart);
        if (lineEnd == std::string::npos) {
            lineEnd = text->size();
        }
        const std::string_view line(text->data() + lineStart, lineEnd - lineStart);
        if (line.starts_with("  \"")) {
            // The member name runs from after the two spaces and the opening quote up to the next
            // quote.
            rootMembers.emplace_back(line.substr(3, line.find('"', 3) - 3));
        }
        // Moving past the newline ends the loop on the last line, where lineEnd equals the text
        // size.
        lineStart = lineEnd + 1;
    }
    // The root members must appear in sorted key order.
    EXPECT_EQ(rootMembers, (std::vector<std::string>{"dns", "fakedns", "inbounds", "log", "outbounds", "policy",
                                                     "routing", "stats"}));
    // dns sorts first, and its block shows the two-space indent at each level.
    EXPECT_TRUE(text->starts_with("{\n  \"dns\": {\n    \"hosts\": {},\n    \"servers\": []\n  },\n"));
    // The document ends with the closing brace and no line break after it.
    EXPECT_TRUE(text->ends_with("\n  \"stats\": {}\n}"));
}

TEST(V2RayGenerator, NonAsciiText_WrittenAsRawUtf8) {
    const std::optional<std::string> text =
        generateConfigJson(sampleNode(), settingsFrom(json{{"directRules", "\xE4\xBE\x8B\xE3\x81\x88.jp"}}));
    ASSERT_TRUE(text);
    // The bytes must appear unchanged between quotes.
    EXPECT_NE(text->find("\"\xE4\xBE\x8B\xE3\x81\x88.jp\""), std::string::npos);
    EXPECT_EQ(text->find("\\u"), std::string::npos);
}

struct InvalidUtf8Case {
    const char* name;
    // The change may alter the node, the settings or both before generation.
    void (*change)(NodeConfig&, V2RayConfigSettings&);
    const char* message;  // the library's type_error 316 text
};

// Each row places malformed UTF-8 in a different text the generator writes. The index in a message
// is a byte offset into that one string: "192.0.2." is 8 bytes, so the bad byte sits at index 8.
const InvalidUtf8Case kInvalidUtf8Cases[] = {
    {"ServerAddress",
     [](NodeConfig& n, V2RayConfigSettings&) { n.outbound->settings->vnext->front().address = "192.0.2.\xFF"; },
     "invalid UTF-8 byte at index 8: 0xFF"},
    {"UserId",
     [](NodeConfig& n, V2RayConfigSettings&) { n.outbound->settings->vnext->front().users.front().id = "u\xC3"; },
     "incomplete UTF-8 string; last byte: 0xC3"},
    {"ShadowsocksPassword",
     [](NodeConfig& n, V2RayConfigSettings&) {
         // The whole node is replaced with a Shadowsocks node, whose password lives in the servers
         // list rather than in vnext.
         n = makeNode(ConfigType::Shadowsocks);
         n.outbound->settings->servers->front().password = "pa\xE9ss";
     },
     "invalid UTF-8 byte at index 3: 0x73"},
    {"ServerName",
     [](NodeConfig& n, V2RayConfigSettings&) { n.outbound->streamSettings->tlsSettings->serverName = "\x80sni"; },
     "invalid UTF-8 byte at index 0: 0x80"},
    {"WsPath", [](NodeConfig& n, V2RayConfigSettings&) { n.outbound->streamSettings->wsSettings->path = "/\xC0\xAF"; },
     "invalid UTF-8 byte at index 1: 0xC0"},
    {"HeaderValue",
     [](NodeConfig& n, V2RayConfigSettings&) {
         // The header map is replaced so that the bad bytes are in a header value rather than a
         // key.
         n.outbound->streamSettings->wsSettings->headers = std::map<std::string, std::string>{{"Host", "cdn\xFE"}};
     },
     "invalid UTF-8 byte at index 3: 0xFE"},
    {"LogLevel", [](NodeConfig&, V2RayConfigSettings& s) { s.loglevel = "warn\xC3"; },
     "incomplete UTF-8 string; last byte: 0xC3"},
    {"DomainStrategy", [](NodeConfig&, V2RayConfigSettings& s) { s.domainStrategy = "As\xA0Is"; },
     "invalid UTF-8 byte at index 2: 0xA0"},
    {"ProxyRuleEntry", [](NodeConfig&, V2RayConfigSettings& s) { s.proxyRules = "ok.example,bad\xFF.example"; },
     "invalid UTF-8 byte at index 3: 0xFF"},
    {"BlockRuleAddressEntry", [](NodeConfig&, V2RayConfigSettings& s) { s.blockRules = "geoip:\xE4\xBD"; },
     "incomplete UTF-8 string; last byte: 0xBD"},
};

void PrintTo(const InvalidUtf8Case& row, std::ostream* os) { *os << row.name; }

class V2RayInvalidUtf8Test : public ::testing::TestWithParam<InvalidUtf8Case> {};

// Failed serialisation must give no value and exactly one stderr line: a fixed prefix, then the
// library's exception text.
TEST_P(V2RayInvalidUtf8Test, NoValueAndOneErrorLine) {
    const InvalidUtf8Case& row = GetParam();
    NodeConfig node = sampleTlsWsNode();
    V2RayConfigSettings settings = latencyTestSettings();
    // The row changes the TLS over ws sample, so the TLS and ws texts exist for the rows that
    // change them.
    row.change(node, settings);
    CaptureStderr captured;
    const std::optional<std::string> text = generateConfigJson(node, settings);
    EXPECT_FALSE(text.has_value());
    EXPECT_EQ(captured.text(),
              std::string("Error generating V2Ray config: [json.exception.type_error.316] ") + row.message + "\n");
}

INSTANTIATE_TEST_SUITE_P(Texts, V2RayInvalidUtf8Test, ::testing::ValuesIn(kInvalidUtf8Cases),
                         [](const ::testing::TestParamInfo<InvalidUtf8Case>& info) {
                             return std::string(info.param.name);
                         });

// Port 1 is not either latency-test port, so a test can see whether applyInboundSettings overwrote
// it.
InboundConfig inboundListeningOn(std::string listen, std::optional<SniffingConfig> sniffing) {
    InboundConfig inbound;
    inbound.listen = std::move(listen);
    inbound.port = 1;
    inbound.sniffing = std::move(sniffing);
    return inbound;
}

TEST(V2RayApplyInboundSettings, AllowLan_DecidesEveryListenAddress) {
    V2RayConfig config;
    config.inbounds = {inboundListeningOn("0.0.0.0", std::nullopt), inboundListeningOn("::", std::nullopt),
                       inboundListeningOn("192.0.2.5", std::nullopt)};
    V2RayConfigSettings settings = latencyTestSettings();

    settings.allowLan = true;
    // lan is a copy, so the second half starts from the original addresses.
    V2RayConfig lan = config;
    applyInboundSettings(lan, settings);
    EXPECT_EQ(lan.inbounds[0].listen, "0.0.0.0");
    EXPECT_EQ(lan.inbounds[1].listen, "::");
    EXPECT_EQ(lan.inbounds[2].listen, "192.0.2.5");

    settings.allowLan = false;
    applyInboundSettings(config, settings);
    for (const InboundConfig& inbound : config.inbounds) {
        EXPECT_EQ(inbound.listen, "127.0.0.1");
    }
    // socksPort goes to the first inbound and httpPort to the second.
    EXPECT_EQ(config.inbounds[0].port, 10808);
    EXPECT_EQ(config.inbounds[1].port, 10809);
    EXPECT_EQ(config.inbounds[2].port, 1);  // only the first two inbounds get ports
}

// sniffing true switches on the first inbound's sniffing. An existing "fakedns" target is not
// added again, and the list keeps its order.
TEST(V2RayApplyInboundSettings, FakeDnsTargetPresent_NotAddedTwice) {
    V2RayConfig config;
    config.inbounds = {inboundListeningOn("127.0.0.1", SniffingConfig{false, {"fakedns", "http"}})};
    applyInboundSettings(config, settingsFrom(json{{"sniffing", true}, {"fakedns", true}}));
    ASSERT_TRUE(config.inbounds[0].sniffing);
    EXPECT_TRUE(config.inbounds[0].sniffing->enabled);
    EXPECT_EQ(config.inbounds[0].sniffing->destOverride, (std::vector<std::string>{"fakedns", "http"}));
}

// The first inbound gets no sniffing block created for it. The second inbound's sniffing stays
// exactly as given, still enabled and without "fakedns", even though these settings turn sniffing
// off and fakedns on.
TEST(V2RayApplyInboundSettings, FirstInboundWithoutSniffing_StaysWithout) {
    V2RayConfig config;
    config.inbounds = {inboundListeningOn("127.0.0.1", std::nullopt),
                       inboundListeningOn("127.0.0.1", SniffingConfig{true, {"http"}})};
    // socksPort 7 still reaches the first inbound even though it has no sniffing.
    applyInboundSettings(config, settingsFrom(json{{"sniffing", false}, {"fakedns", true}, {"socksPort", 7}}));
    EXPECT_FALSE(config.inbounds[0].sniffing.has_value());
    EXPECT_EQ(config.inbounds[0].port, 7);
    ASSERT_TRUE(config.inbounds[1].sniffing);
    EXPECT_TRUE(config.inbounds[1].sniffing->enabled);
    EXPECT_EQ(config.inbounds[1].sniffing->destOverride, (std::vector<std::string>{"http"}));
}

// Empty and single-inbound configs must work without indexing past the end. A lone inbound gets
// only the socks port and the local listen address.
TEST(V2RayApplyInboundSettings, NoOrOneInbound_OnlyExistingOnesChanged) {
    V2RayConfig none;
    applyInboundSettings(none, latencyTestSettings());
    EXPECT_TRUE(none.inbounds.empty());

    V2RayConfig one;
    one.inbounds = {inboundListeningOn("0.0.0.0", std::nullopt)};
    applyInboundSettings(one, latencyTestSettings());
    ASSERT_EQ(one.inbounds.size(), 1u);
    EXPECT_EQ(one.inbounds[0].port, 10808);
    EXPECT_EQ(one.inbounds[0].listen, "127.0.0.1");
}

TEST(V2RayApplyFakeDns, FreedomOutbounds_GetUseIpAndPoolReplaced) {
    V2RayConfig config;
    // Outbounds here are raw JSON values, so the list can include a non-object entry, a null
    // settings member and a differently cased protocol name.
    config.outbounds = json::parse(R"([
        {"protocol": "freedom"},
        {"protocol": "freedom", "settings": null},
        {"protocol": "freedom", "settings": {"keep": 1}},
        {"settings": {}},
        "freedom",
        {"protocol": "blackhole", "settings": {}},
        {"protocol": "Freedom"}
    ])")
                           .get<std::vector<json>>();
    // Two pools, one of them default-constructed, are there to show that the list is replaced, not
    // appended to.
    config.fakedns = std::vector<FakeDnsPool>{FakeDnsPool{"10.0.0.0/8", 5}, FakeDnsPool{}};
    const V2RayConfig before = config;

    // With fakedns off, nothing changes at all.
    applyFakeDns(config, settingsFrom(json{{"fakedns", false}}));
    EXPECT_EQ(json(config), json(before));

    applyFakeDns(config, settingsFrom(json{{"fakedns", true}}));
    // Only objects whose protocol is exactly "freedom" are touched. Their settings gain
    // domainStrategy UseIP, a null or missing settings member becomes an object, and existing
    // members such as "keep" stay. The string entry, the blackhole outbound, the entry without a
    // protocol and the "Freedom" entry stay as they were.
    EXPECT_EQ(json(config.outbounds).dump(),
              R"([{"protocol":"freedom","settings":{"domainStrategy":"UseIP"}},)"
              R"({"protocol":"freedom","settings":{"domainStrategy":"UseIP"}},)"
              R"({"protocol":"freedom","settings":{"domainStrategy":"UseIP","keep":1}},)"
              R"({"settings":{}},"freedom",{"protocol":"blackhole","settings":{}},{"protocol":"Freedom"}])");
    // The pool list becomes this single pool, whatever it held before.
    EXPECT_EQ(json(config.fakedns).dump(), R"([{"ipPool":"198.18.0.0/15","poolSize":65535}])");
}

TEST(V2RayAddDirectRule, KindChoosesAddressAndDomainRules) {
    // Each call starts from an empty config, so the dump shows only the rules added by
    // addDirectRule.
    const auto rulesOf = [](std::string_view kind, std::string_view code) {
        V2RayConfig config;
        addDirectRule(kind, code, config);
        return json(config.routing.rules).dump();
    };
    // Kind "domain" adds one geosite rule and kind "ip" adds one geoip rule, each with outboundTag
    // "direct".
    EXPECT_EQ(
        rulesOf("domain", "cn"),
        R"([{"domain":["geosite:cn"],"inboundTag":null,"ip":null,"outboundTag":"direct","port":null,"type":"field"}])");
    EXPECT_EQ(
        rulesOf("ip", "ir"),
        R"([{"domain":null,"inboundTag":null,"ip":["geoip:ir"],"outboundTag":"direct","port":null,"type":"field"}])");
    // An empty kind adds both rules, the geoip rule first.
    EXPECT_EQ(
        rulesOf("", "ru"),
        R"([{"domain":null,"inboundTag":null,"ip":["geoip:ru"],"outboundTag":"direct","port":null,"type":"field"},)"
        R"({"domain":["geosite:ru"],"inboundTag":null,"ip":null,"outboundTag":"direct","port":null,"type":"field"}])");
    // An empty code, or a kind other than "domain", "ip" or empty, adds no rule.
    EXPECT_EQ(rulesOf("", ""), "[]");
    EXPECT_EQ(rulesOf("ip", ""), "[]");
    EXPECT_EQ(rulesOf("site", "cn"), "[]");
}

TEST(V2RayAddUserRules, AppendsAfterExistingRules) {
    V2RayConfig config;
    RoutingRule existing;
    existing.outboundTag = "keep";
    config.routing.rules.push_back(existing);
    // An empty rule text adds nothing.
    addUserRules("", "proxy", config);
    ASSERT_EQ(config.routing.rules.size(), 1u);
    // Entries are comma-separated and appended after the existing rule. The domain rule comes
    // before the address rule, even though the address is listed first in the text.
    addUserRules("192.0.2.1,a.example", "block", config);
    ASSERT_EQ(config.routing.rules.size(), 3u);
    EXPECT_EQ(config.routing.rules[0].outboundTag, "keep");
    EXPECT_EQ(config.routing.rules[1].domain, (std::vector<std::string>{"a.example"}));
    EXPECT_EQ(config.routing.rules[1].outboundTag, "block");
    // Each added rule fills only its own kind, so the address rule leaves domain unset.
    EXPECT_EQ(config.routing.rules[2].ip, (std::vector<std::string>{"192.0.2.1"}));
    EXPECT_FALSE(config.routing.rules[2].domain.has_value());
}

}  // namespace
}  // namespace halvora
