// The fixed forms of failure texts: trimming, exit codes, Windows errors.
#include "halvora/runtime/message_text.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace halvora::runtime {
namespace {

using namespace std::string_literals;

TEST(IsSpace, IsExactlyTheSixCLocaleWhiteSpaceBytes) {
    const std::string expected = " \t\n\v\f\r";
    // Checks all 256 byte values, so bytes such as 0x85 and 0xA0 must not count as space.
    for (int byte = 0; byte < 256; ++byte) {
        const bool space = expected.find(static_cast<char>(byte)) != std::string::npos;
        EXPECT_EQ(IsSpace(static_cast<unsigned char>(byte)), space) << "byte " << byte;
    }
}

struct TrimCase {
    const char* name;
    std::string text;
    std::string trimmed;
};

void PrintTo(const TrimCase& row, std::ostream* out) { *out << row.name; }

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, RemovesWhiteSpaceAtBothEndsOnly) { EXPECT_EQ(Trim(GetParam().text), GetParam().trimmed); }

INSTANTIATE_TEST_SUITE_P(Cases, TrimTest,
                         ::testing::Values(TrimCase{"Empty", "", ""}, TrimCase{"SpacesAndTabs", " \t \t", ""},
                                           TrimCase{"EveryKindAtBothEnds", "\r\n line one\t\v\f", "line one"},
                                           TrimCase{"InnerSpaceKept", "inner  space", "inner  space"},
                                           // Parts of UTF-8 sequences are never trimmed.
                                           TrimCase{"Bytes85AndA0", "\x85text\xA0", "\x85text\xA0"},
                                           TrimCase{"NoBreakSpace", "\xC2\xA0", "\xC2\xA0"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExitCodeText, GivesDecimalAndEightUpperCaseHexadecimalDigits) {
    EXPECT_EQ(ExitCodeText(259), "exit code 259 (0x00000103)");
    // 3221225786 is 0xC000013A; the hexadecimal part keeps eight digits in upper case.
    EXPECT_EQ(ExitCodeText(3221225786u), "exit code 3221225786 (0xC000013A)");
    EXPECT_EQ(ExitCodeText(0), "exit code 0 (0x00000000)");
    // The largest 32-bit value still fits both forms.
    EXPECT_EQ(ExitCodeText(0xFFFFFFFFu), "exit code 4294967295 (0xFFFFFFFF)");
}

TEST(WindowsErrorText, TrimsTheSystemTextAndAddsTheDecimalCode) {
    // Trailing "\r\n" and leading spaces go; the code follows in decimal in parentheses.
    EXPECT_EQ(WindowsErrorText("Access is denied.\r\n", 5), "Access is denied. (5)");
    EXPECT_EQ(WindowsErrorText("  leading\n", 2), "leading (2)");
}

TEST(WindowsErrorText, WithoutSystemTextSaysWindowsError) {
    EXPECT_EQ(WindowsErrorText("", 1234567), "Windows error (1234567)");
    // Text that trims to nothing counts as no text.
    EXPECT_EQ(WindowsErrorText(" \r\n", 7), "Windows error (7)");
    EXPECT_EQ(WindowsErrorText("", 3221225786u), "Windows error (3221225786)");
}

}  // namespace
}  // namespace halvora::runtime
