// Judging the best routes to the probe addresses.
#include "halvora/runtime/route_verdict.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace halvora::runtime {
namespace {

// One table row: adapter alias and description, and whether IsTunAdapter must call them a tunnel.
struct AdapterCase {
    const char* name;
    std::wstring alias;
    std::wstring description;
    bool tun;
};

void PrintTo(const AdapterCase& row, std::ostream* out) { *out << row.name; }

class IsTunAdapterTest : public ::testing::TestWithParam<AdapterCase> {};

// The rows show the rule: the alias must equal tun0 in any case, or the description must contain
// sing-tun or wintun in any case. A sing-tun alias alone does not count.
TEST_P(IsTunAdapterTest, MatchesAliasTun0OrDescriptionSingTunOrWintunInAnyCase) {
    EXPECT_EQ(IsTunAdapter(GetParam().alias, GetParam().description), GetParam().tun);
}

// A leading space or an extra character makes the alias fail. A WinTun description rescues tun01.
// An empty alias and description give false.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsTunAdapterTest,
    ::testing::Values(AdapterCase{"AliasTun0", L"tun0", L"", true}, AdapterCase{"AliasInCapitals", L"TUN0", L"", true},
                      AdapterCase{"AliasTun01", L"tun01", L"", false},
                      AdapterCase{"AliasWithSpace", L" tun0", L"", false},
                      AdapterCase{"Tun01WithWintunDescription", L"tun01", L"WinTun Userspace Tunnel", true},
                      AdapterCase{"SingTunInsideDescription", L"Ethernet 2", L"my sInG-tUn adapter", true},
                      AdapterCase{"PhysicalAdapter", L"Ethernet", L"Intel(R) Ethernet Connection", false},
                      AdapterCase{"SingTunInAliasOnly", L"sing-tun", L"", false},
                      AdapterCase{"Nothing", L"", L"", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A route that passes every check: a tunnel adapter that is up, a /1 split prefix rather than /0,
// and no next hop.
ObservedRoute GoodRoute() {
    ObservedRoute route;
    route.alias = "tun0";
    route.interfaceIndex = 7;
    route.tunAdapter = true;
    route.operationalUp = true;
    route.prefixLength = 1;
    route.nextHopUnspecified = true;
    return route;
}

struct VerdictCase {
    const char* name;
    ObservedRoute route;
    std::optional<std::string> failure;
};

void PrintTo(const VerdictCase& row, std::ostream* out) { *out << row.name; }

class ProbeFailureTextTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(ProbeFailureTextTest, NamesTheFirstFailingCheck) {
    EXPECT_EQ(ProbeFailureText("1.1.1.1", GetParam().route), GetParam().failure);
}

// Each failure row is GoodRoute with one lambda's changes applied, so a row differs from the
// passing route only in the fields it sets.
ObservedRoute With(void (*change)(ObservedRoute&)) {
    ObservedRoute route = GoodRoute();
    change(route);
    return route;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeFailureTextTest,
    ::testing::Values(
        VerdictCase{"Passes", GoodRoute(), std::nullopt},
        VerdictCase{"PhysicalAdapter",
                    With([](ObservedRoute& r) {
                        // Several checks fail together here, yet the expected text names the
                        // adapter. This shows the tunnel test is judged before the adapter state
                        // and the prefix.
                        r.tunAdapter = false;
                        r.alias = "Ethernet";
                        r.interfaceIndex = 3;
                        r.operationalUp = false;
                        r.prefixLength = 0;
                    }),
                    "Best route to 1.1.1.1 uses interface 'Ethernet' (index 3) instead of sing-tun"},
        VerdictCase{"AdapterDown", With([](ObservedRoute& r) {
                        // The prefix is also /0, but the text reports the adapter being down, so
                        // the up check comes before the default-route check.
                        r.operationalUp = false;
                        r.prefixLength = 0;
                    }),
                    "Best route to 1.1.1.1 uses sing-tun interface 'tun0', but the adapter is not up"},
        VerdictCase{"DefaultRouteThroughTun", With([](ObservedRoute& r) { r.prefixLength = 0; }),
                    "Best route to 1.1.1.1 still uses a default /0 route instead of a split sing-tun route"},
        VerdictCase{"VirtualGateway", With([](ObservedRoute& r) { r.nextHopUnspecified = false; }),
                    "Best route to 1.1.1.1 still depends on a virtual gateway instead of an on-link sing-tun route"}),
    [](const auto& info) { return std::string(info.param.name); });

// The three fixed texts. InterfaceStateErrorText takes the probe address, then the interface
// index, then the error code.
TEST(RouteTexts, QueryFailuresAndSuccess) {
    EXPECT_EQ(BestRouteErrorText("1.1.1.1", 50), "Windows could not resolve the best route to 1.1.1.1: error 50");
    EXPECT_EQ(InterfaceStateErrorText("223.5.5.5", 12, 2),
              "Windows selected interface index 12 for 223.5.5.5, but its adapter state could not be read: error 2");
    EXPECT_EQ(RoutesPassText("tun0"), "split on-link routes to both IPv4 halves use 'tun0'");
}

}  // namespace
}  // namespace halvora::runtime
