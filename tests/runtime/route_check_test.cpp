// The TUN route check through its system queries: Wine's own answer, and the
// fake network for what Wine cannot show.
#include "halvora/runtime/route_check.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/runtime/support/fake_system.h"

namespace halvora::testing {
namespace {

using runtime::RouteCheck;

// Without a FakeSystem the check goes through the real system calls, so this test sees what Wine
// itself answers.
TEST(RouteCheckUnderWine, BestRouteUnsupported_FailsAtTheFirstProbe) {
    // Wine's GetBestRoute2 answers ERROR_NOT_SUPPORTED.
    std::string message = "previous";
    EXPECT_FALSE(RouteCheck(message));
    EXPECT_EQ(message, "Windows could not resolve the best route to 1.1.1.1: error 50");
}

// Each test gets a FakeSystem whose defaults route both probes on-link through the 'tun0' adapter
// with a /1 prefix, so one changed field is enough to make a check fail.
class RouteCheckTest : public ::testing::Test {
protected:
    FakeSystem fake_;
};

TEST_F(RouteCheckTest, BothHalvesOnLinkThroughTun_Passes) {
    std::string message = "previous";
    EXPECT_TRUE(RouteCheck(message));
    EXPECT_EQ(message, "split on-link routes to both IPv4 halves use 'tun0'");
    // A passing check asks for one best route per probe, so it makes exactly two lookups.
    EXPECT_EQ(fake_.BestRouteLookups(), 2);
}

TEST_F(RouteCheckTest, ProbesThroughDifferentTunAdapters_NameTheSecond) {
    // Index 9 counts as a tunnel only through its WinTun description, because its alias is not
    // tun0; the success text then names the second probe's adapter.
    fake_.interfaces[9] = FakeInterface{NO_ERROR, L"Local Area Connection 4", L"WinTun Userspace Tunnel", true};
    fake_.routes[kSecondProbe].interfaceIndex = 9;
    std::string message;
    EXPECT_TRUE(RouteCheck(message));
    EXPECT_EQ(message, "split on-link routes to both IPv4 halves use 'Local Area Connection 4'");
}

TEST_F(RouteCheckTest, FirstProbeThroughPhysicalAdapter_EndsTheCheck) {
    // The second probe is also broken, but the single lookup and the physical adapter's text show
    // the check stops at the first probe that fails.
    fake_.routes[kFirstProbe] = FakeRoute{NO_ERROR, kPhysicalInterfaceIndex, 0, 0xC0A80101u};
    fake_.routes[kSecondProbe].status = ERROR_NOT_FOUND;
    std::string message;
    EXPECT_FALSE(RouteCheck(message));
    EXPECT_EQ(message, "Best route to 1.1.1.1 uses interface 'Ethernet' (index 3) instead of sing-tun");
    EXPECT_EQ(fake_.BestRouteLookups(), 1);
}

// One failure row: a name for the test, a change applied to a fresh fake, and the exact text
// RouteCheck must give.
struct NetworkCase {
    const char* name;
    void (*change)(FakeSystem&);
    std::string message;
};

// Lets gtest print a row by its name instead of dumping its bytes.
void PrintTo(const NetworkCase& row, std::ostream* out) { *out << row.name; }

class RouteCheckFailureTest : public ::testing::TestWithParam<NetworkCase> {};

TEST_P(RouteCheckFailureTest, ReportsTheFirstFailingCheck) {
    // This suite has no fixture, so each case builds its own FakeSystem before applying its
    // change.
    FakeSystem fake;
    GetParam().change(fake);
    std::string message;
    EXPECT_FALSE(RouteCheck(message));
    EXPECT_EQ(message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RouteCheckFailureTest,
    ::testing::Values(
        NetworkCase{"SecondProbeUnresolved", [](FakeSystem& f) { f.routes[kSecondProbe].status = ERROR_NOT_FOUND; },
                    "Windows could not resolve the best route to 223.5.5.5: error 1168"},
        NetworkCase{"AdapterStateUnreadable",
                    [](FakeSystem& f) { f.interfaces[kTunInterfaceIndex].status = ERROR_FILE_NOT_FOUND; },
                    "Windows selected interface index 7 for 1.1.1.1, but its adapter state could not be read: error 2"},
        NetworkCase{"TunDown", [](FakeSystem& f) { f.interfaces[kTunInterfaceIndex].up = false; },
                    "Best route to 1.1.1.1 uses sing-tun interface 'tun0', but the adapter is not up"},
        NetworkCase{"DefaultRouteThroughTun", [](FakeSystem& f) { f.routes[kFirstProbe].prefixLength = 0; },
                    "Best route to 1.1.1.1 still uses a default /0 route instead of a split sing-tun route"},
        NetworkCase{"GatewayOnSecondProbe", [](FakeSystem& f) { f.routes[kSecondProbe].nextHop = 0x0A000001u; },
                    "Best route to 223.5.5.5 still depends on a virtual gateway instead of an on-link sing-tun route"},
        NetworkCase{"AliasInCapitalsButDescriptionOther",
                    [](FakeSystem& f) {
                        // An alias that only starts with tun0 does not match, and this description
                        // has neither sing-tun nor wintun, so index 7 is reported as a non-tunnel
                        // adapter.
                        f.interfaces[kTunInterfaceIndex] = FakeInterface{NO_ERROR, L"tun01", L"Virtual adapter", true};
                    },
                    "Best route to 1.1.1.1 uses interface 'tun01' (index 7) instead of sing-tun"}),
    [](const auto& info) { return std::string(info.param.name); });

// The zero-initialised row starts with an empty Description, so the first expectation rests on the
// alias alone. The second keeps the non-tunnel alias and matches sing-tun in the description
// regardless of case.
TEST(IsTunInterface, ReadsAliasAndDescriptionOfTheRow) {
    MIB_IF_ROW2 row{};
    wcscpy(row.Alias, L"TUN0");
    EXPECT_TRUE(runtime::IsTunInterface(row));
    wcscpy(row.Alias, L"Ethernet");
    wcscpy(row.Description, L"Sing-Tun Tunnel");
    EXPECT_TRUE(runtime::IsTunInterface(row));
    wcscpy(row.Description, L"Intel(R) Ethernet");
    EXPECT_FALSE(runtime::IsTunInterface(row));
}

}  // namespace
}  // namespace halvora::testing
