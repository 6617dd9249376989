/*
 * Checks the core's configuration reader, first against the host's generated configuration and
 * then against hand-written texts. It checks what the reader extracts: the loopback listener, the
 * local rule-set paths in order, and the optional log output. A parameterised table checks the
 * exact message for each text the reader rejects. Each test passes a ConfigError that
 * parseCoreConfig fills when it returns nothing, and the ASSERT lines print that message.
 */
#include "outside/core/core_config.h"

#include <gtest/gtest.h>

#include "halvora/config/share_link_parser.h"
#include "halvora/config/singbox_config_generator.h"

namespace morvane::core {
namespace {

TEST(CoreConfig_GeneratedConfiguration, ReadsMixedInboundRuleSetsAndNoLogOutput) {
    // The host's own parser and generator produce the input, so this test follows whatever
    // configuration the generator writes for this link.
    const auto node = halvora::parseShareLink("ss://YWVzLTI1Ni1nY206cGFzcw==@192.0.2.1:8388#Home");
    ASSERT_TRUE(node);
    const auto text = halvora::generateSingBoxConfig(*node);
    ASSERT_TRUE(text);

    ConfigError error;
    const auto config = parseCoreConfig(*text, error);
    ASSERT_TRUE(config) << error.message;
    EXPECT_EQ(config->listenAddress, "127.0.0.1");
    EXPECT_EQ(config->listenPort, 2080);
    // The paths are compared as a vector, so both their order and their count matter.
    EXPECT_EQ(config->ruleSetPaths,
              (std::vector<std::string>{"Rules/geosite-cn.srs", "Rules/geosite-private.srs", "Rules/geoip-cn.srs"}));
    // The generated configuration sets no log output, so the field is empty.
    EXPECT_FALSE(config->logOutput);
}

TEST(CoreConfig_LogOutput, IsReadWhenPresent) {
    ConfigError error;
    const auto config = parseCoreConfig(
        R"({"log": {"output": "C:\\logs\\core.log"}, "inbounds": [{"type": "mixed", "listen": "127.0.0.1", "listen_port": 1}]})",
        error);
    ASSERT_TRUE(config) << error.message;
    // The JSON escape is undone by the reader, so each doubled backslash in the literal becomes
    // one in the path.
    EXPECT_EQ(config->logOutput, "C:\\logs\\core.log");
    EXPECT_TRUE(config->ruleSetPaths.empty());
}

// Only local rule sets give paths; the remote one has no path and is skipped rather than rejected.
TEST(CoreConfig_RemoteRuleSets, AreNotCheckedAsFiles) {
    ConfigError error;
    const auto config = parseCoreConfig(R"({"inbounds": [{"type": "mixed", "listen": "::1", "listen_port": 65535}],
        "route": {"rule_set": [{"type": "remote", "url": "https://example.com/a.srs"},
                               {"type": "local", "path": "a.srs"}]}})",
                                        error);
    ASSERT_TRUE(config) << error.message;
    // 65535, the top of the allowed range, is accepted; the table below refuses 65536 and 0.
    EXPECT_EQ(config->listenPort, 65535);
    EXPECT_EQ(config->ruleSetPaths, std::vector<std::string>{"a.srs"});
}

struct RejectedConfiguration {
    const char* name;
    const char* text;
    const char* message;
};

// Lets gtest name a failing row by its name instead of printing its bytes.
void PrintTo(const RejectedConfiguration& row, std::ostream* out) { *out << row.name; }

class CoreConfig_Rejected : public ::testing::TestWithParam<RejectedConfiguration> {};

// Both the failure and its reason are checked, so a text rejected for another reason fails the
// test.
TEST_P(CoreConfig_Rejected, FailsWithItsReason) {
    ConfigError error;
    EXPECT_FALSE(parseCoreConfig(GetParam().text, error));
    EXPECT_EQ(error.message, GetParam().message);
}

// Empty text, truncated text and a top-level array all give this one message.
constexpr char kNotJson[] = "configuration is not a JSON object";
// Covers both an inbounds list with no mixed entry and an inbounds value that is not a list.
constexpr char kNoMixed[] = "configuration has no \"mixed\" inbound";
// The port must be a JSON number from 1 to 65535; a number written as a string, such as "2080", is
// refused like a missing one.
constexpr char kBadListen[] = "the \"mixed\" inbound needs \"listen\" and a \"listen_port\" from 1 to 65535";
constexpr char kNoPath[] = "a local rule set has no \"path\"";

// The last lambda turns each row's name into its test name, so the names must be unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoreConfig_Rejected,
    ::testing::Values(
        RejectedConfiguration{"Empty", "", kNotJson},
        RejectedConfiguration{"Truncated", R"({"inbounds": [)", kNotJson},
        RejectedConfiguration{"Array", "[]", kNotJson},
        RejectedConfiguration{"NoInbounds", "{}", kNoMixed},
        RejectedConfiguration{"OnlyTun", R"({"inbounds": [{"type": "tun"}]})", kNoMixed},
        RejectedConfiguration{"InboundsNotArray", R"({"inbounds": {"type": "mixed"}})", kNoMixed},
        RejectedConfiguration{"NoPort", R"({"inbounds": [{"type": "mixed", "listen": "127.0.0.1"}]})", kBadListen},
        RejectedConfiguration{"PortZero", R"({"inbounds": [{"type": "mixed", "listen": "127.0.0.1", "listen_port": 0}]})",
                              kBadListen},
        RejectedConfiguration{"PortTooLarge",
                              R"({"inbounds": [{"type": "mixed", "listen": "127.0.0.1", "listen_port": 65536}]})",
                              kBadListen},
        RejectedConfiguration{"PortAsText",
                              R"({"inbounds": [{"type": "mixed", "listen": "127.0.0.1", "listen_port": "2080"}]})",
                              kBadListen},
        RejectedConfiguration{"NoListen", R"({"inbounds": [{"type": "mixed", "listen_port": 2080}]})", kBadListen},
        RejectedConfiguration{"LocalRuleSetWithoutPath",
                              R"({"inbounds": [{"type": "mixed", "listen": "127.0.0.1", "listen_port": 2080}],
                                  "route": {"rule_set": [{"type": "local", "tag": "x"}]}})",
                              kNoPath}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvane::core
