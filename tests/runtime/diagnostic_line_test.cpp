// Diagnostic lines byte for byte, the native log's size rule and the last
// line of the core's process log.
#include "halvora/runtime/diagnostic_line.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace halvora::runtime {
namespace {

// The fields run year, month, day, hour, minute, second, millisecond, then the pid and the
// message. Each field is zero-padded: 3 becomes 03, 42 ms becomes 042. An empty message still
// leaves the space after the tag before the line feed.
TEST(FormatDiagnosticLine, HasZeroPaddedLocalTimePidTagMessageAndOneLineFeed) {
    EXPECT_EQ(FormatDiagnosticLine({2025, 3, 7, 9, 5, 3, 42}, 4242, "Stopping MorvaneCore.exe pid 5120: stop requested"),
              "2025-03-07 09:05:03.042 [pid 4242] [Halvora][sing-box] Stopping MorvaneCore.exe pid 5120: stop requested\n");
    EXPECT_EQ(FormatDiagnosticLine({2024, 12, 31, 23, 59, 59, 999}, 1, ""),
              "2024-12-31 23:59:59.999 [pid 1] [Halvora][sing-box] \n");
}

TEST(FormatDiagnosticLine, PadsTheYearToAtLeastFourDigits) {
    // The year 999 is padded to 0999. 12345 keeps all five digits and shifts everything after it
    // by one, hence the 25-character prefix.
    EXPECT_EQ(FormatDiagnosticLine({999, 1, 2, 3, 4, 5, 6}, 7, "m").substr(0, 24), "0999-01-02 03:04:05.006 ");
    EXPECT_EQ(FormatDiagnosticLine({12345, 1, 2, 3, 4, 5, 6}, 7, "m").substr(0, 25), "12345-01-02 03:04:05.006 ");
}

TEST(FormatDiagnosticLine, KeepsTheMessageUnchangedWithItsOwnLineBreaks) {
    // The message is copied byte for byte, with its own \n and \r\n, quotes and UTF-8 bytes.
    // Exactly one \n is appended.
    const std::string line = FormatDiagnosticLine({2025, 1, 1, 0, 0, 0, 0}, 9, "first\nsecond\r\n\"quoted\" \xC3\xA9");
    EXPECT_EQ(line, "2025-01-01 00:00:00.000 [pid 9] [Halvora][sing-box] first\nsecond\r\n\"quoted\" \xC3\xA9\n");
}

TEST(NativeLogNeedsEmptying, OnlyAboveTwoMebibytes) {
    // 2'097'152 is 2 × 1024 × 1024. A log of exactly that size is kept, and one byte more triggers
    // emptying.
    EXPECT_FALSE(NativeLogNeedsEmptying(0));
    EXPECT_FALSE(NativeLogNeedsEmptying(2'097'152));
    EXPECT_TRUE(NativeLogNeedsEmptying(2'097'153));
}

// One row: a name used both as the gtest parameter name and for printing, the text window to scan,
// and the expected last line.
struct LastLineCase {
    const char* name;
    std::string window;
    std::string last;
};

// gtest prints a failing parameter through this, so a row shows its name instead of up to 1200
// bytes of text.
void PrintTo(const LastLineCase& row, std::ostream* out) { *out << row.name; }

class LastLogLineOfTest : public ::testing::TestWithParam<LastLineCase> {};

TEST_P(LastLogLineOfTest, IsTheLastNonEmptyTrimmedLineCutAtTwelveHundredBytes) {
    EXPECT_EQ(LastLogLineOf(GetParam().window), GetParam().last);
}

// Exactly the 1200-byte limit of a line.
const std::string kTwelveHundred(1200, 'a');
// "a" then 600 two-byte characters: the cut falls inside the last one.
const std::string kMultiByte = "a" + [] {
    std::string text;
    for (int i = 0; i < 600; ++i) {
        text += "\xC3\xA9";
    }
    return text;
}();

// Blank lines and surrounding spaces are dropped. A line of 1200 bytes is kept whole. A line of
// 1201 bytes is cut to 1200 and gets "...".
INSTANTIATE_TEST_SUITE_P(
    Cases, LastLogLineOfTest,
    ::testing::Values(LastLineCase{"Empty", "", ""}, LastLineCase{"OnlyBlankLines", "  \n \n\t\n\r\n", ""},
                      LastLineCase{"CrLfThenEmptyLine", "first\nsecond\r\n\n", "second"},
                      LastLineCase{"NoLineFeed", "  whole window  ", "whole window"},
                      LastLineCase{"FinalPartWithoutLineFeed", "one\ntwo", "two"},
                      LastLineCase{"ExactlyTheLimit", "x\n" + kTwelveHundred + "\n", kTwelveHundred},
                      LastLineCase{"OneByteOver", kTwelveHundred + "b", kTwelveHundred + "..."},
                      LastLineCase{"CutInsideACharacter", kMultiByte, kMultiByte.substr(0, 1200) + "..."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LastLogLineOf, CountsBytesForTheCut) {
    const std::string last = LastLogLineOf(kMultiByte);
    // 1200 kept bytes plus "..." make 1203. Byte 1199 is the first half of the 600th character: 1
    // + 599 × 2 = 1199 bytes come before it.
    EXPECT_EQ(last.size(), 1203u);
    EXPECT_EQ(last.substr(1199, 4), "\xC3...");
}

}  // namespace
}  // namespace halvora::runtime
