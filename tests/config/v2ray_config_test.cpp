// JSON mapping of the V2Ray configuration records and of the node's outbound tree.
#include "halvora/config/v2ray_config.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "halvora/config/node_config.h"
#include "halvora_test_support_embedded.h"
#include "tests/support/test_text.h"

namespace halvora {
namespace {

using nlohmann::json;
using testing::parseTable;
using testing::testNameOf;

// Reads a value into a default record of type T and writes the record back.
template <class T>
json readAndWrite(const json& input) {
    // get<T>() runs the record's from_json and json(...) runs its to_json, so a reading exception
    // escapes before any writing happens, and a row's output shows both what the reader kept and
    // what the writer emits.
    return json(input.get<T>());
}

using ReadAndWrite = json (*)(const json&);

// Maps the "record" name of a table row to its reader; an unknown name makes at() throw
// std::out_of_range instead of quietly skipping the row.
const std::map<std::string, ReadAndWrite>& recordReaders() {
    // A function-local static is built on the first call, so all eight entries are shared by every
    // parameterised row.
    static const std::map<std::string, ReadAndWrite> readers{
        {"V2RayConfig", &readAndWrite<V2RayConfig>},     {"LogConfig", &readAndWrite<LogConfig>},
        {"InboundConfig", &readAndWrite<InboundConfig>}, {"SniffingConfig", &readAndWrite<SniffingConfig>},
        {"RoutingConfig", &readAndWrite<RoutingConfig>}, {"RoutingRule", &readAndWrite<RoutingRule>},
        {"DnsConfig", &readAndWrite<DnsConfig>},         {"FakeDnsPool", &readAndWrite<FakeDnsPool>},
    };
    return readers;
}

// Classifies by dynamic type, checking out_of_range first and then type_error; any other library
// exception, such as parse_error, is reported as "other".
std::string kindOf(const json::exception& error) {
    if (dynamic_cast<const json::out_of_range*>(&error) != nullptr) {
        return "out_of_range";
    }
    if (dynamic_cast<const json::type_error*>(&error) != nullptr) {
        return "type_error";
    }
    return "other";
}

// Each row reads "input" as the named record and either writes back exactly
// "output" (compared as text, so integer versus floating form and key order
// count) or fails with the library exception of "error".
class V2RayRecordTableTest : public ::testing::TestWithParam<json> {};

TEST_P(V2RayRecordTableTest, ReadThenWrite) {
    const json& row = GetParam();
    // The lookups sit outside the try below, so a misspelled record name or a missing "record" or
    // "input" key fails the test as an uncaught exception, not as a compared error.
    const ReadAndWrite read = recordReaders().at(row.at("record").get<std::string>());
    const json& input = row.at("input");
    // A row with "output" is a success row; "error" is read only when "output" is absent, so a row
    // holding both never checks its error.
    if (row.contains("output")) {
        EXPECT_EQ(read(input).dump(), row.at("output").dump());
        return;
    }
    const json& expected = row.at("error");
    // If the read unexpectedly succeeds, FAIL() records the written text and returns from the
    // test.
    try {
        const json written = read(input);
        FAIL() << "expected " << expected.at("message") << ", but read and wrote " << written.dump();
    } catch (const json::exception& error) {
        // The message must equal what() verbatim, and kindOf pins the exception class, so a change
        // to either the wording or the thrown type fails the row.
        EXPECT_EQ(error.what(), expected.at("message").get<std::string>());
        EXPECT_EQ(kindOf(error), expected.at("kind").get<std::string>());
    }
}

// Each array element of the embedded table becomes one instance; its "name" goes through
// testNameOf to form the test name, so names must stay unique and valid after that conversion.
INSTANTIATE_TEST_SUITE_P(Records, V2RayRecordTableTest,
                         ::testing::ValuesIn(parseTable(testdata_v2ray_records_json).get<std::vector<json>>()),
                         [](const ::testing::TestParamInfo<json>& info) {
                             return testNameOf(info.param.at("name").get<std::string>());
                         });

// Differs from the default only in loglevel "info", so tests can tell a written value from the
// default "warning".
V2RayConfig minimalRoot() {
    V2RayConfig config;
    config.log.loglevel = "info";
    return config;
}

// With every optional section absent, only log, inbounds, outbounds and routing appear; at the
// root an absent section drops its key, while nested absent fields are written as null.
TEST(V2RayConfigWriter, DefaultRecord_WritesFourSectionsOnly) {
    EXPECT_EQ(json(V2RayConfig{}).dump(),
              R"({"inbounds":[],"log":{"loglevel":"warning"},"outbounds":[],)"
              R"("routing":{"domainMatcher":"mph","domainStrategy":"IPIfNonMatch","rules":[]}})");
}

// An optional holding a json null still counts as present, so its key is written with null; only
// an empty optional drops the key, as dns and fakedns show.
TEST(V2RayConfigWriter, PresentNullStatsAndPolicy_WrittenAsNull) {
    V2RayConfig config = minimalRoot();
    config.stats = json(nullptr);
    config.policy = json(nullptr);
    const json written = config;
    ASSERT_TRUE(written.contains("stats"));
    ASSERT_TRUE(written.contains("policy"));
    EXPECT_TRUE(written.at("stats").is_null());
    EXPECT_TRUE(written.at("policy").is_null());
    EXPECT_FALSE(written.contains("dns"));
    EXPECT_FALSE(written.contains("fakedns"));
}

// Present but empty sections are written as they are: a default DnsConfig gives null hosts and
// servers, and an empty fakedns vector gives [].
TEST(V2RayConfigWriter, PresentSections_WrittenWithTheirValues) {
    V2RayConfig config = minimalRoot();
    config.dns = DnsConfig{};
    config.stats = json::object();
    config.policy = json{{"levels", json::object()}};
    config.fakedns = std::vector<FakeDnsPool>{};
    EXPECT_EQ(json(config).dump(),
              R"({"dns":{"hosts":null,"servers":null},"fakedns":[],"inbounds":[],"log":{"loglevel":"info"},)"
              R"("outbounds":[],"policy":{"levels":{}},)"
              R"("routing":{"domainMatcher":"mph","domainStrategy":"IPIfNonMatch","rules":[]},"stats":{}})");
}

// The reader assigns only keys that appear, so fields set beforehand survive a document that omits
// them; the read merges into the existing record rather than starting fresh.
TEST(V2RayConfigReader, MissingOptionalKeys_LeaveFieldsAsTheyWere) {
    V2RayConfig config;
    config.dns = DnsConfig{std::map<std::string, std::string>{{"a.example", "192.0.2.1"}}, std::nullopt};
    config.stats = json{{"kept", true}};
    config.policy = json::object();
    config.fakedns = std::vector<FakeDnsPool>{FakeDnsPool{"10.0.0.0/8", 5}};

    from_json(json::parse(R"({"log": {"loglevel": "info"}, "inbounds": [], "outbounds": [],
        "routing": {"domainStrategy": "AsIs", "domainMatcher": null, "rules": []}})"),
              config);

    ASSERT_TRUE(config.dns && config.dns->hosts);
    EXPECT_EQ(config.dns->hosts->at("a.example"), "192.0.2.1");
    EXPECT_EQ(config.stats, (json{{"kept", true}}));
    EXPECT_EQ(config.policy, json::object());
    ASSERT_TRUE(config.fakedns);
    ASSERT_EQ(config.fakedns->size(), 1u);
    EXPECT_EQ(config.fakedns->front().poolSize, 5);
    // The explicit null clears domainMatcher even though the default record held "mph".
    EXPECT_FALSE(config.routing.domainMatcher.has_value());
}

// Unlike missing keys, an explicit null empties each optional section, whatever it held before.
TEST(V2RayConfigReader, NullOptionalKeys_MakeFieldsAbsent) {
    V2RayConfig config;
    config.dns = DnsConfig{};
    config.stats = json::object();
    config.policy = json::object();
    config.fakedns = std::vector<FakeDnsPool>{FakeDnsPool{}};

    from_json(json::parse(R"({"log": {"loglevel": "info"}, "inbounds": [], "outbounds": [],
        "routing": {"domainStrategy": "AsIs", "domainMatcher": "mph", "rules": []},
        "dns": null, "stats": null, "policy": null, "fakedns": null})"),
              config);

    EXPECT_FALSE(config.dns.has_value());
    EXPECT_FALSE(config.stats.has_value());
    EXPECT_FALSE(config.policy.has_value());
    EXPECT_FALSE(config.fakedns.has_value());
}

// The document has no routing key: log, inbounds and outbounds are assigned before out_of_range
// escapes, and routing keeps its default, so after a failed read a record is partly updated.
TEST(V2RayConfigReader, FailureHalfway_KeepsWhatWasReadBefore) {
    V2RayConfig config;
    // Three placeholders let the size check below tell a one-element document list apart from
    // leftover or appended entries.
    config.inbounds.resize(3);
    const json document = json::parse(R"({"log": {"loglevel": "error"},
        "inbounds": [{"tag": "only", "port": 1, "listen": "::", "protocol": "socks", "sniffing": null, "settings": null}],
        "outbounds": [{"protocol": "freedom"}]})");

    EXPECT_THROW(from_json(document, config), json::out_of_range);

    EXPECT_EQ(config.log.loglevel, "error");
    ASSERT_EQ(config.inbounds.size(), 1u);  // the list is replaced, not merged
    EXPECT_EQ(config.inbounds[0].tag, "only");
    EXPECT_EQ(config.outbounds.size(), 1u);
    EXPECT_EQ(config.routing.domainStrategy, "IPIfNonMatch");
}

// Every key is written, absent optionals as null, and keys come out alphabetically because a
// default nlohmann::json object keeps its keys sorted.
TEST(V2RayRecordWriter, DefaultRecords_WriteEveryKeyInSortedOrder) {
    EXPECT_EQ(json(InboundConfig{}).dump(),
              R"({"listen":"127.0.0.1","port":0,"protocol":"","settings":null,"sniffing":null,"tag":""})");
    EXPECT_EQ(json(SniffingConfig{}).dump(), R"({"destOverride":["http","tls"],"enabled":true})");
    EXPECT_EQ(json(RoutingRule{}).dump(),
              R"({"domain":null,"inboundTag":null,"ip":null,"outboundTag":null,"port":null,"type":"field"})");
    EXPECT_EQ(json(RoutingConfig{}).dump(), R"({"domainMatcher":"mph","domainStrategy":"IPIfNonMatch","rules":[]})");
    EXPECT_EQ(json(DnsConfig{}).dump(), R"({"hosts":null,"servers":null})");
    EXPECT_EQ(json(FakeDnsPool{}).dump(), R"({"ipPool":"198.18.0.0/15","poolSize":65535})");
    EXPECT_EQ(json(LogConfig{}).dump(), R"({"loglevel":"warning"})");
}

TEST(V2RayRecordWriter, InboundWithValues_KeysComeOutSorted) {
    InboundConfig inbound;
    inbound.tag = "socks";
    inbound.port = 10808;
    inbound.protocol = "socks";
    // The empty braces replace the default http/tls list, which is then written as [] rather than
    // null.
    inbound.sniffing = SniffingConfig{false, {}};
    // settings is free-form json written as it is; its keys are sorted too, so auth comes out
    // before udp.
    inbound.settings = json{{"udp", true}, {"auth", "noauth"}};
    EXPECT_EQ(json(inbound).dump(2),
              "{\n"
              "  \"listen\": \"127.0.0.1\",\n"
              "  \"port\": 10808,\n"
              "  \"protocol\": \"socks\",\n"
              "  \"settings\": {\n"
              "    \"auth\": \"noauth\",\n"
              "    \"udp\": true\n"
              "  },\n"
              "  \"sniffing\": {\n"
              "    \"destOverride\": [],\n"
              "    \"enabled\": false\n"
              "  },\n"
              "  \"tag\": \"socks\"\n"
              "}");
}

// The Vmess factory fills vnext with one server and one user and leaves servers null; text fields
// start empty, except encryption "none" and security "auto".
TEST(OutboundWriter, FactoryVmessNode_WritesEveryKeyEmptyTextsAndNulls) {
    const NodeConfig node = makeNode(ConfigType::Vmess);
    ASSERT_TRUE(node.outbound);
    EXPECT_EQ(json(*node.outbound).dump(),
              R"({"protocol":"vmess","settings":{"servers":null,"vnext":[{"address":"","port":0,"users":[)"
              R"({"alterId":0,"encryption":"none","flow":"","id":"","security":"auto"}]}]},)"
              R"("streamSettings":{"network":null,"security":null,"tlsSettings":null,"wsSettings":null},"tag":null})");
}

// The Shadowsocks factory does the reverse: one servers entry, vnext null, and that entry's users
// null rather than [].
TEST(OutboundWriter, FactoryShadowsocksNode_ServerEntryUsersNull) {
    const NodeConfig node = makeNode(ConfigType::Shadowsocks);
    ASSERT_TRUE(node.outbound);
    EXPECT_EQ(json(*node.outbound).dump(),
              R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"","flow":"","method":"",)"
              R"("password":"","port":0,"users":null}],"vnext":null},)"
              R"("streamSettings":{"network":null,"security":null,"tlsSettings":null,"wsSettings":null},"tag":null})");
}

// Every optional part is filled, so each branch of the outbound writer is exercised at least once.
TEST(OutboundWriter, EveryMemberSet_WritesTheWholeTree) {
    OutboundConfig outbound;
    outbound.protocol = "vless";
    outbound.tag = "proxy";
    VnextServer server{
        "192.0.2.1",
        443,
        {VnextUser{"u1", 4, "aes-128-gcm", "none", "xtls-rprx-vision"}, VnextUser{"u2", 0, "auto", "zero", ""}}};
    ServerEntry entry{"192.0.2.2", 1080, "aes-256-gcm", "pw", std::vector<SocksUser>{SocksUser{"name", "pass"}}, "f"};
    outbound.settings = OutboundSettings{std::vector<VnextServer>{server}, std::vector<ServerEntry>{entry}};
    TlsSettings tls{"sni.example", true, "chrome", std::vector<std::string>{"h2", "http/1.1"}};
    // headers is a std::map, so A-Header is written before Host whatever order the initializer
    // uses.
    WsSettings ws{"/ws", std::map<std::string, std::string>{{"Host", "cdn.example"}, {"A-Header", "1"}}};
    outbound.streamSettings = StreamSettings{"ws", "tls", tls, ws};

    const json expected = json::parse(R"({
      "protocol": "vless",
      "settings": {
        "vnext": [{"address": "192.0.2.1", "port": 443, "users": [
          {"id": "u1", "alterId": 4, "security": "aes-128-gcm", "encryption": "none", "flow": "xtls-rprx-vision"},
          {"id": "u2", "alterId": 0, "security": "auto", "encryption": "zero", "flow": ""}]}],
        "servers": [{"address": "192.0.2.2", "port": 1080, "method": "aes-256-gcm", "password": "pw",
                     "users": [{"user": "name", "pass": "pass"}], "flow": "f"}]
      },
      "streamSettings": {
        "network": "ws",
        "security": "tls",
        "tlsSettings": {"serverName": "sni.example", "allowInsecure": true, "fingerprint": "chrome",
                        "alpn": ["h2", "http/1.1"]},
        "wsSettings": {"path": "/ws", "headers": {"A-Header": "1", "Host": "cdn.example"}}
      },
      "tag": "proxy"
    })");
    // Both sides are dumped from sorted objects, so the literal's key order does not matter, but
    // values and number forms still must match.
    EXPECT_EQ(json(outbound).dump(), expected.dump());
}

// An absent settings, streamSettings or tag is written as null here, unlike the root, where absent
// sections are dropped.
TEST(OutboundWriter, ProtocolOnly_AbsentPartsWrittenAsNull) {
    OutboundConfig outbound;
    outbound.protocol = "socks";
    EXPECT_EQ(json(outbound).dump(), R"({"protocol":"socks","settings":null,"streamSettings":null,"tag":null})");
}

// An empty optional writes null, while an optional holding an empty container writes [] or {}, so
// a caller that needs an empty list must emplace it.
TEST(OutboundWriter, EmptyAndAbsentLists_AreDistinct) {
    TlsSettings absentAlpn;
    absentAlpn.allowInsecure = false;
    EXPECT_EQ(json(absentAlpn).dump(), R"({"allowInsecure":false,"alpn":null,"fingerprint":null,"serverName":null})");

    TlsSettings emptyAlpn = absentAlpn;
    // emplace() with no arguments puts an empty vector into the optional.
    emptyAlpn.alpn.emplace();
    EXPECT_EQ(json(emptyAlpn).dump(), R"({"allowInsecure":false,"alpn":[],"fingerprint":null,"serverName":null})");

    ServerEntry noUsers;
    ServerEntry emptyUsers;
    emptyUsers.users.emplace();
    EXPECT_EQ(json(noUsers).at("users"), json(nullptr));
    EXPECT_EQ(json(emptyUsers).at("users"), json::array());

    WsSettings emptyHeaders;
    emptyHeaders.headers.emplace();
    EXPECT_EQ(json(WsSettings{}).dump(), R"({"headers":null,"path":null})");
    EXPECT_EQ(json(emptyHeaders).dump(), R"({"headers":{},"path":null})");

    EXPECT_EQ(json(OutboundSettings{}).dump(), R"({"servers":null,"vnext":null})");
    EXPECT_EQ(json(StreamSettings{}).dump(),
              R"({"network":null,"security":null,"tlsSettings":null,"wsSettings":null})");
    // VnextServer users and SocksUser fields are not optional, so their defaults write [] and ""
    // instead of null.
    EXPECT_EQ(json(VnextServer{}).dump(), R"({"address":"","port":0,"users":[]})");
    EXPECT_EQ(json(SocksUser{}).dump(), R"({"pass":"","user":""})");
}

}  // namespace
}  // namespace halvora
