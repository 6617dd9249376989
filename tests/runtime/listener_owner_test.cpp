// Choosing the owner of the proxy listener from the listener table's rows.
#include "halvora/runtime/listener_owner.h"

#include <ostream>
#include <vector>

#include <gtest/gtest.h>

namespace halvora::runtime {
namespace {

// Row takes the port as a number and stores it as the table does.
ListenerRow Row(std::uint16_t port, std::uint32_t owner) { return {TablePortField(port), owner}; }

TEST(TablePortField, IsThePortInNetworkByteOrder) {
    // 2080 is 0x0820; network byte order puts the high byte 0x08 first in memory.
    const std::uint32_t field = TablePortField(2080);  // 0x0820
    const auto* bytes = reinterpret_cast<const unsigned char*>(&field);
    EXPECT_EQ(bytes[0], 0x08);
    EXPECT_EQ(bytes[1], 0x20);
}

struct OwnerCase {
    const char* name;
    std::vector<ListenerRow> rows;
    std::uint32_t preferred;
    std::uint32_t owner;
};

void PrintTo(const OwnerCase& row, std::ostream* out) { *out << row.name; }

class ChooseListenerOwnerTest : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(ChooseListenerOwnerTest, PrefersThePreferredOwnerElseTheFirst) {
    // Every case looks for port 2080.
    EXPECT_EQ(ChooseListenerOwner(GetParam().rows, 2080, GetParam().preferred), GetParam().owner);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseListenerOwnerTest,
    ::testing::Values(OwnerCase{"NoPreference", {Row(2080, 100), Row(2080, 200)}, 0, 100},
                      OwnerCase{"PreferredNotAmongOwners", {Row(2080, 100), Row(2080, 200)}, 300, 100},
                      OwnerCase{"PreferredSecondInTable", {Row(2080, 100), Row(2080, 200)}, 200, 200},
                      OwnerCase{"OtherPortsNeverCount", {Row(2081, 100), Row(80, 200), Row(8020, 300)}, 100, 0},
                      OwnerCase{"EmptyTable", {}, 0, 0},
                      OwnerCase{"AfterOtherPorts", {Row(2081, 100), Row(2080, 200)}, 0, 200},
                      // Only the low 16 bits of the field hold the port.
                      OwnerCase{"HighBitsIgnored", {{TablePortField(2080) | 0xABCD0000u, 500}}, 0, 500}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvora::runtime
