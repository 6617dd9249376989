/*
 * Drives parseShareLink from an embedded JSON table of links, capturing standard error for each
 * one, then tests the helpers bindTransportSettings, bindTlsSettings and parseVmessCompactLink
 * directly. A table row names its expected node as JSON, so it passes only when the whole outbound
 * serializes to that JSON. The long-input tests build links of hundreds of thousands of bytes to
 * show they parse or fail without crashing. The helper tests start from records that already hold
 * settings, so they can show which members each call replaces, keeps or leaves unset.
 */
#include "halvora/config/share_link_parser.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "halvora/config/v2ray_config.h"
#include "halvora_test_support_embedded.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/test_text.h"

namespace halvora {
namespace {

// Allowed drift, in milliseconds, on either side of the window around the parse.
constexpr std::int64_t kClockSlackMs = 1000;

using nlohmann::json;
using testing::assembleText;
using testing::CaptureStderr;
using testing::parseTable;
using testing::testNameOf;

std::int64_t nowMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Turns the embedded table text into one gtest parameter per row; this runs when the suite is
// instantiated, before any test body.
std::vector<json> shareLinkCases() {
    const json table = parseTable(testdata_share_links_json);
    return {table.begin(), table.end()};
}

class ShareLinkTableTest : public ::testing::TestWithParam<json> {};

// Each row: the link, the node it gives (null: none) and the exact text on
// standard error.
TEST_P(ShareLinkTableTest, ParsesAsTabled) {
    const json& row = GetParam();
    // The link is rebuilt from the row by assembleText rather than read as one plain string.
    const std::string link = assembleText(row.at("link"));
    const json& expected = row.at("expected");

    const std::int64_t before = nowMilliseconds();
    std::optional<NodeConfig> node;
    std::string errors;
    {
        CaptureStderr capture;
        node = parseShareLink(link);
        errors = capture.text();
    }
    const std::int64_t after = nowMilliseconds();

    // An exact match, so a row whose stderr entry is empty also asserts that nothing was written.
    EXPECT_EQ(errors, row.at("stderr").get<std::string>());
    if (expected.is_null()) {
        // The streamed dump is evaluated only when the check fails, which is exactly when a node
        // came back, so dereferencing it is then valid.
        EXPECT_FALSE(node.has_value()) << json(*node->outbound).dump();
        return;
    }
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(static_cast<int>(node->configType), expected.at("configType").get<int>());
    EXPECT_EQ(node->configVersion, 3);
    EXPECT_EQ(node->reserved, "");
    EXPECT_EQ(node->remarks, expected.at("remarks").get<std::string>());
    // The wall clock may be stepped while the test runs (it is under Wine):
    // a second of slack still tells milliseconds since 1970 from anything else.
    EXPECT_GE(node->createdAt, before - kClockSlackMs);
    EXPECT_LE(node->createdAt, after + kClockSlackMs);
    ASSERT_TRUE(node->outbound.has_value());
    // Tag, settings and stream settings all come from the row in one comparison.
    EXPECT_EQ(json(*node->outbound), expected.at("outbound"));
}

INSTANTIATE_TEST_SUITE_P(ShareLinks, ShareLinkTableTest, ::testing::ValuesIn(shareLinkCases()),
                         [](const ::testing::TestParamInfo<json>& info) {
                             return testNameOf(info.param.at("name").get<std::string>());
                         });

// --- Long inputs: the matchers must not recurse per character. -------------

TEST(ShareLinkLongInput, ShadowsocksWithLongPassword_ParsesWithoutCrashing) {
    // A 200,000-byte password carried inside the base64 body.
    const std::string password(200'000, 'p');
    // The decoded body reads method, colon, password, at sign, host, colon, port; the checks below
    // expect each part back unchanged.
    const std::string link = "ss://" + testing::base64Encode("aes-256-gcm:" + password + "@192.0.2.1:8388") + "#N";

    CaptureStderr capture;
    const std::optional<NodeConfig> node = parseShareLink(link);
    ASSERT_TRUE(node.has_value());
    const ServerEntry& server = node->outbound->settings->servers->front();
    EXPECT_EQ(server.method, "aes-256-gcm");
    EXPECT_EQ(server.password, password);
    EXPECT_EQ(server.address, "192.0.2.1");
    EXPECT_EQ(server.port, 8388);
    EXPECT_EQ(capture.text(), "");
}

TEST(ShareLinkLongInput, ShadowsocksLongNonMatchingBody_AbsentWithoutCrashing) {
    // Many colons and at signs, and a plugin suffix that makes the match fail
    // only at the very end.
    std::string raw;
    // 25,000 repetitions make a 200,000-byte host part full of colons and at signs.
    for (int i = 0; i < 25'000; ++i) {
        raw += "a:b@c:1:";
    }
    // Only the method and password are base64 here; the host part follows the at sign in plain
    // text.
    const std::string link = "ss://" + testing::base64Encode("aes-256-gcm:pass") + "@" + raw + "/x";

    CaptureStderr capture;
    EXPECT_FALSE(parseShareLink(link).has_value());
    // A failed match is silent: no node, and nothing on standard error.
    EXPECT_EQ(capture.text(), "");
}

TEST(ShareLinkLongInput, VlessWithLongRemarkAndQuery_Parses) {
    const std::string remark(200'000, 'r');
    std::string query;
    // 20,000 unrelated query pairs placed before the ones that matter; they must be passed over
    // without failing the parse.
    for (int i = 0; i < 20'000; ++i) {
        query += "k" + std::to_string(i) + "=v&";
    }
    const std::optional<NodeConfig> node =
        parseShareLink("vless://u1@192.0.2.1:443?" + query + "type=ws&path=%2F#" + remark);
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->remarks, remark);
    EXPECT_EQ(node->outbound->streamSettings->wsSettings->path, "/");
}

// --- bindTransportSettings -------------------------------------------------

TEST(BindTransportSettings, NonWsNetwork_SetsOnlyNetworkAndKeepsEarlierWsSettings) {
    StreamSettings stream;
    stream.wsSettings = WsSettings{std::string("/old"), std::map<std::string, std::string>{{"Host", "old"}}};

    // The return value is the host passed in, whatever the network; with no host the result is
    // empty text.
    EXPECT_EQ(bindTransportSettings(stream, "tcp", std::string("h"), std::string("/p")), "h");

    EXPECT_EQ(stream.network, "tcp");
    ASSERT_TRUE(stream.wsSettings.has_value());
    EXPECT_EQ(stream.wsSettings->path, "/old");
    // ws settings made earlier survive a network other than "ws" untouched; only "ws" overwrites
    // them.
    EXPECT_EQ(json(*stream.wsSettings), json::parse(R"({"path":"/old","headers":{"Host":"old"}})"));
    // The security and TLS members stay unset; this helper does not write them in any case shown
    // here.
    EXPECT_FALSE(stream.security.has_value());
    EXPECT_FALSE(stream.tlsSettings.has_value());
}

TEST(BindTransportSettings, EmptyNetwork_IsStillSet) {
    StreamSettings stream;
    EXPECT_EQ(bindTransportSettings(stream, "", std::nullopt, std::nullopt), "");
    // The network becomes an empty string instead of staying unset.
    EXPECT_EQ(stream.network, std::optional<std::string>(""));
    EXPECT_FALSE(stream.wsSettings.has_value());
}

TEST(BindTransportSettings, Ws_ReplacesEarlierWsSettingsWithWhatIsGiven) {
    struct Case {
        std::optional<std::string> host;
        std::optional<std::string> path;
        const char* expectedWs;
        const char* expectedReturn;
    };
    // Each case starts from path /old and header X. After the call neither remains. A host or path
    // that is not given is written as null, while an empty one is kept as empty text.
    const Case cases[] = {
        {std::nullopt, std::nullopt, R"({"path":null,"headers":null})", ""},
        {std::string(""), std::nullopt, R"({"path":null,"headers":{"Host":""}})", ""},
        {std::nullopt, std::string(""), R"({"path":"","headers":null})", ""},
        {std::string("h"), std::string("/p"), R"({"path":"/p","headers":{"Host":"h"}})", "h"},
    };
    for (const Case& c : cases) {
        StreamSettings stream;
        stream.wsSettings = WsSettings{std::string("/old"), std::map<std::string, std::string>{{"X", "y"}}};
        EXPECT_EQ(bindTransportSettings(stream, "ws", c.host, c.path), c.expectedReturn);
        EXPECT_EQ(stream.network, "ws");
        ASSERT_TRUE(stream.wsSettings.has_value());
        EXPECT_EQ(json(*stream.wsSettings), json::parse(c.expectedWs)) << c.expectedWs;
    }
}

// The match is case-sensitive. "WS" is stored as the network but gets no ws settings, and the host
// is still returned.
TEST(BindTransportSettings, WsInCapitals_IsNotWs) {
    StreamSettings stream;
    EXPECT_EQ(bindTransportSettings(stream, "WS", std::string("h"), std::string("/p")), "h");
    EXPECT_EQ(stream.network, "WS");
    EXPECT_FALSE(stream.wsSettings.has_value());
}

// --- bindTlsSettings -------------------------------------------------------

StreamSettings streamWithEarlierTls() {
    // A record with network, security and every TLS member already set, so each test can see what
    // a call replaces and what it keeps.
    StreamSettings stream;
    stream.network = "ws";
    stream.security = "old";
    stream.tlsSettings = TlsSettings{std::string("old.example"), true, std::string("firefox"),
                                     std::vector<std::string>{"http/1.1"}};
    return stream;
}

TEST(BindTlsSettings, SecurityOtherThanExactlyTls_ChangesNothing) {
    // Only the exact lowercase text "tls" counts. Case variants, padded forms and other security
    // names leave the whole record as it was, compared as serialized JSON.
    for (const std::string security : {"", "none", "TLS", "Tls", "reality", "xtls", "tls ", " tls"}) {
        StreamSettings stream = streamWithEarlierTls();
        const json before = json(stream);
        bindTlsSettings(stream, security, "s1", "chrome", "h2");
        EXPECT_EQ(json(stream), before) << "security '" << security << "'";
    }
}

TEST(BindTlsSettings, Tls_ReplacesEarlierSettings) {
    struct Case {
        const char* serverName;
        const char* fingerprint;
        const char* alpn;
        const char* expectedTls;
    };
    // An empty server name or fingerprint becomes null, and empty alpn text gives a null list.
    // Otherwise alpn is split at each comma, keeping empty pieces but dropping one trailing empty
    // piece: ",h2,," gives "", "h2", "" and "," gives a single "". allowInsecure is reset to false
    // each time.
    const Case cases[] = {
        {"", "", "", R"({"serverName":null,"allowInsecure":false,"fingerprint":null,"alpn":null})"},
        {"s1", "chrome", "h2,h3",
         R"({"serverName":"s1","allowInsecure":false,"fingerprint":"chrome","alpn":["h2","h3"]})"},
        {"s1", "", ",h2,,", R"({"serverName":"s1","allowInsecure":false,"fingerprint":null,"alpn":["","h2",""]})"},
        {"", "ios", ",", R"({"serverName":null,"allowInsecure":false,"fingerprint":"ios","alpn":[""]})"},
    };
    for (const Case& c : cases) {
        StreamSettings stream = streamWithEarlierTls();
        bindTlsSettings(stream, "tls", c.serverName, c.fingerprint, c.alpn);
        // Security becomes "tls" while the network set earlier is kept.
        EXPECT_EQ(stream.security, "tls");
        EXPECT_EQ(stream.network, "ws");
        ASSERT_TRUE(stream.tlsSettings.has_value());
        EXPECT_EQ(json(*stream.tlsSettings), json::parse(c.expectedTls)) << c.expectedTls;
    }
}

// --- parseVmessCompactLink -------------------------------------------------

TEST(ParseVmessCompactLink, WithoutQuery_FillsServerUserAndRemarksOnly) {
    // alterId is set to 7 first to show that the compact form resets it to 0.
    NodeConfig node = makeNode(ConfigType::Vmess);
    node.outbound->settings->vnext->front().users.front().alterId = 7;
    // No query part follows the base64 body in this link.
    const std::string link = "vmess://" + testing::base64Encode("none:u1@192.0.2.1:10086");

    ASSERT_TRUE(parseVmessCompactLink(link, node));

    // With no query, the remarks get a fixed text instead of staying empty.
    EXPECT_EQ(node.remarks, "Kitsunebi/Alien");
    // The user's security comes from the first field of the body, and every stream setting stays
    // null.
    EXPECT_EQ(json(*node.outbound), json::parse(R"({
        "protocol": "vmess",
        "settings": {"vnext": [{"address": "192.0.2.1", "port": 10086,
                                "users": [{"id": "u1", "alterId": 0, "security": "none", "encryption": "none", "flow": ""}]}],
                     "servers": null},
        "streamSettings": {"network": null, "security": null, "tlsSettings": null, "wsSettings": null},
        "tag": null})"));
}

TEST(ParseVmessCompactLink, WrongShape_ReturnsFalseAndLeavesRecordUnchanged) {
    // The body must be exactly two at-separated halves, each with two colon-separated fields. A
    // bracketed IPv6 host adds colons, so it fails the same way.
    const char* const shapes[] = {
        "",                          // no field at all
        "aes:u1",                    // no at sign
        "aes:u1@h:1@x",              // three halves
        "aes@h:1",                   // left half has one field
        "aes:u1:x@h:1",              // left half has three fields
        "aes:u1@h",                  // right half has one field
        "aes:u1@[2001:db8::1]:443",  // bracketed IPv6 host
        "aes:u1@h:1:2",              // right half has three fields
    };
    for (const char* shape : shapes) {
        NodeConfig node = makeNode(ConfigType::Vmess);
        const json before = json(*node.outbound);
        EXPECT_FALSE(parseVmessCompactLink("vmess://" + testing::base64Encode(shape) + "?q=1", node)) << shape;
        // A rejected body leaves the outbound and remarks exactly as the factory made them;
        // nothing is partly written.
        EXPECT_EQ(json(*node.outbound), before) << shape;
        EXPECT_EQ(node.remarks, "") << shape;
    }
}

TEST(ParseVmessCompactLink, TrailingColonOrAtSign_DoesNotAddAnEmptyField) {
    // "h:1:" splits into h and 1 (no empty last field), so the form is accepted.
    NodeConfig node = makeNode(ConfigType::Vmess);
    // The trailing at sign likewise adds no empty third half, so the body still counts as two
    // halves.
    ASSERT_TRUE(parseVmessCompactLink("vmess://" + testing::base64Encode("aes:u1@h:1:@"), node));
    const VnextServer& server = node.outbound->settings->vnext->front();
    EXPECT_EQ(server.address, "h");
    EXPECT_EQ(server.port, 1);
}

// A port that is not a number is not handled inside the parser; std::stoi's std::invalid_argument
// reaches the caller.
TEST(ParseVmessCompactLink, PortWithoutNumber_Throws) {
    NodeConfig node = makeNode(ConfigType::Vmess);
    const std::string link = "vmess://" + testing::base64Encode("aes:u1@h:x") + "?";
    try {
        parseVmessCompactLink(link, node);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "invalid stoi argument");
    }
}

TEST(ParseVmessCompactLink, LinkShorterThanPrefix_ReturnsFalse) {
    NodeConfig node = makeNode(ConfigType::Vmess);
    EXPECT_FALSE(parseVmessCompactLink("vm?", node));
}

}  // namespace
}  // namespace halvora
