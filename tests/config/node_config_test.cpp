/*
 * Checks the node factory makeNode and schemePrefix over a table of type values, including
 * integers with no named enumerator, then checks record defaults, shared constants and that copies
 * share no nested state. Every outbound is compared as nlohmann::json, so the comparison covers
 * each serialized member, nulls included. The creation time is checked against wall-clock readings
 * taken just before and just after the factory call.
 */
#include "halvora/config/node_config.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "halvora/config/v2ray_config.h"

namespace halvora {
namespace {

// Allowed drift, in milliseconds, on either side of the window around the factory call; 1000 is
// one second.
constexpr std::int64_t kClockSlackMs = 1000;

using nlohmann::json;

// Expected JSON of a freshly made stream-settings record: all four members are null.
constexpr const char* kEmptyStream = R"({"network":null,"security":null,"tlsSettings":null,"wsSettings":null})";
// Settings shape for the vnext-based rows (vmess and vless): one server with empty address, port 0
// and one default user, and servers null.
constexpr const char* kOneVnextServer =
    R"({"vnext":[{"address":"","port":0,"users":[{"id":"","alterId":0,"security":"auto","encryption":"none","flow":""}]}],"servers":null})";
// Settings shape for the server-entry rows (shadowsocks, socks, trojan): one entry whose users
// list is null, and vnext null.
constexpr const char* kOneServerEntry =
    R"({"vnext":null,"servers":[{"address":"","port":0,"method":"","password":"","users":null,"flow":""}]})";
// Settings shape for rows that get no server at all: both lists are null.
constexpr const char* kNoServers = R"({"vnext":null,"servers":null})";

// One table row: the gtest case name, the raw integer cast to ConfigType, then the expected
// protocol, settings JSON and scheme prefix.
struct TypeCase {
    const char* name;
    int type;
    const char* protocol;
    const char* settings;
    const char* prefix;
};

class MakeNodeTest : public ::testing::TestWithParam<TypeCase> {};

// Wall-clock milliseconds since the epoch, the same unit that createdAt is compared in.
std::int64_t nowMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST_P(MakeNodeTest, GivesTheRecordOfTheType) {
    const TypeCase& c = GetParam();
    // Casting the raw int lets rows reach values such as -1 and 8 as well as the named types.
    const auto type = static_cast<ConfigType>(c.type);

    const std::int64_t before = nowMilliseconds();
    const NodeConfig node = makeNode(type);
    const std::int64_t after = nowMilliseconds();

    // Every row expects version 3 and empty reserved and remarks, whether or not the type is
    // known.
    EXPECT_EQ(node.configVersion, 3);
    EXPECT_EQ(static_cast<int>(node.configType), c.type);
    EXPECT_EQ(node.reserved, "");
    EXPECT_EQ(node.remarks, "");
    // The wall clock may be stepped while the test runs (it is under Wine):
    // a second of slack still tells milliseconds since 1970 from anything else.
    EXPECT_GE(node.createdAt, before - kClockSlackMs);
    EXPECT_LE(node.createdAt, after + kClockSlackMs);
    ASSERT_TRUE(node.outbound.has_value());
    EXPECT_EQ(node.outbound->protocol, c.protocol);
    EXPECT_FALSE(node.outbound->tag.has_value());
    ASSERT_TRUE(node.outbound->settings.has_value());
    // A whole-tree comparison, so an extra server, a users list that is present instead of null,
    // or a missing member all fail.
    EXPECT_EQ(json(*node.outbound->settings), json::parse(c.settings));
    ASSERT_TRUE(node.outbound->streamSettings.has_value());
    EXPECT_EQ(json(*node.outbound->streamSettings), json::parse(kEmptyStream));

    EXPECT_EQ(schemePrefix(type), c.prefix);
}

// Ten rows. Values 1, 3, 4, 5 and 6 get a protocol. Values 0, 2, 7, 8 and -1 get an empty protocol
// and no servers. Of those five, only 7 still gets a prefix.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, MakeNodeTest,
    ::testing::Values(TypeCase{"Zero", 0, "", kNoServers, ""},
                      TypeCase{"Vmess", 1, "vmess", kOneVnextServer, "vmess://"},
                      TypeCase{"Custom", 2, "", kNoServers, ""},
                      TypeCase{"Shadowsocks", 3, "shadowsocks", kOneServerEntry, "ss://"},
                      TypeCase{"Socks", 4, "socks", kOneServerEntry, "socks://"},
                      TypeCase{"Vless", 5, "vless", kOneVnextServer, "vless://"},
                      TypeCase{"Trojan", 6, "trojan", kOneServerEntry, "trojan://"},
                      TypeCase{"Wireguard", 7, "", kNoServers, "wireguard://"},
                      TypeCase{"Eight", 8, "", kNoServers, ""},
                      TypeCase{"Negative", -1, "", kNoServers, ""}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

TEST(SchemePrefix, ShadowsocksIsFiveBytes) { EXPECT_EQ(schemePrefix(ConfigType::Shadowsocks).size(), 5u); }

TEST(NodeRecords, DefaultConstructedUserHoldsTheDefaults) {
    const VnextUser user;
    EXPECT_EQ(json(user), json::parse(R"({"id":"","alterId":0,"security":"auto","encryption":"none","flow":""})"));
}

TEST(NodeRecords, SharedConstantsHaveTheirValues) {
    EXPECT_EQ(kDefaultSecurity, "auto");
    EXPECT_EQ(kTlsSecurity, "tls");
    EXPECT_EQ(kProxyTag, "proxy");
    EXPECT_EQ(kDirectTag, "direct");
    EXPECT_EQ(kBlockTag, "block");
}

// Edits every nested level of the copy (user, server address, header map, ALPN list, server list)
// to show the copy duplicates each level instead of sharing it.
TEST(NodeRecords, Copy_IsIndependentOfTheOriginal) {
    NodeConfig original = makeNode(ConfigType::Vless);
    original.remarks = "N";
    original.outbound->streamSettings->wsSettings = WsSettings{std::string("/p"), std::map<std::string, std::string>{{"Host", "h"}}};
    original.outbound->streamSettings->tlsSettings = TlsSettings{std::string("s1"), false, std::nullopt,
                                                                 std::vector<std::string>{"h2"}};
    // Taken before the copy is made, so any edit through the copy that reaches the original shows
    // as a difference.
    const json originalOutbound = json(*original.outbound);

    NodeConfig copy = original;
    VnextUser& copiedUser = copy.outbound->settings->vnext->front().users.front();
    copiedUser.id = "changed";
    copiedUser.flow = "f1";
    copy.outbound->settings->vnext->front().address = "192.0.2.9";
    (*copy.outbound->streamSettings->wsSettings->headers)["Host"] = "other";
    copy.outbound->streamSettings->tlsSettings->alpn->push_back("h3");
    copy.outbound->settings->vnext->push_back(VnextServer{});
    copy.remarks = "M";

    EXPECT_EQ(json(*original.outbound), originalOutbound);
    EXPECT_EQ(original.remarks, "N");
    EXPECT_EQ(original.outbound->settings->vnext->front().users.front().id, "");
    // Also shows the edits took effect, so the first check cannot pass just because nothing
    // changed.
    EXPECT_NE(json(*copy.outbound), originalOutbound);
}

// Assigning a Shadowsocks node over a Vmess node must replace the type and the whole outbound, and
// later edits to the target's entry must not reach the source.
TEST(NodeRecords, CopyAssignment_IsIndependentOfTheSource) {
    const NodeConfig source = makeNode(ConfigType::Shadowsocks);
    NodeConfig target = makeNode(ConfigType::Vmess);
    target = source;
    target.outbound->settings->servers->front().password = "secret";
    target.outbound->settings->servers->front().users = std::vector<SocksUser>{{"u", "p"}};

    EXPECT_EQ(source.outbound->settings->servers->front().password, "");
    EXPECT_FALSE(source.outbound->settings->servers->front().users.has_value());
    EXPECT_EQ(target.configType, ConfigType::Shadowsocks);
}

}  // namespace
}  // namespace halvora
