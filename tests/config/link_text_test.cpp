/*
 * Tests the text helpers base64Decode, urlDecode, splitString, parseQuery and readInteger. Table
 * cases run as parameterized gtest suites named by each case's name field. A round-trip test
 * checks base64Decode against a test-support encoder on random bytes. readInteger cases are also
 * run through std::stoi, so its value and exception type follow stoi, with fixed messages.
 */
#include "halvora/config/link_text.h"

#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_text.h"

namespace halvora {
namespace {

using namespace std::string_literals;

struct TextCase {
    const char* name;
    std::string input;
    std::string expected;
};

// On failure, gtest prints the input string instead of the raw bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.input); }

// Test names come from the name field, so each name must be unique and made only of letters,
// digits and underscores.
std::string caseName(const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; }

// --- base64Decode ----------------------------------------------------------

class Base64DecodeTest : public ::testing::TestWithParam<TextCase> {};

// For example, 'Zm9vYg==' gives 'foob': 'Zm9v' is a full group of three bytes, and 'Yg' adds
// twelve bits, one whole byte, before '=' ends the input.
TEST_P(Base64DecodeTest, Decodes) { EXPECT_EQ(base64Decode(GetParam().input), GetParam().expected); }

// The table pins a lenient decoder: characters outside the standard alphabet (spaces, line breaks,
// '-', '_', '%', high bytes, NUL) are skipped, and the first '=' ends decoding. Bits short of a
// byte are dropped: in 'Zm9vY' the lone 'Y' adds only six bits. '+/+/' is 62,63,62,63, giving bits
// 11111011 11111111 10111111, that is fb ff bf.
INSTANTIATE_TEST_SUITE_P(
    Table, Base64DecodeTest,
    ::testing::Values(
        TextCase{"Empty", "", ""},
        TextCase{"FullGroups", "Zm9vYmFy", "foobar"},
        TextCase{"PaddedTwo", "Zm9vYg==", "foob"},
        TextCase{"PaddingNotRequired", "Zm9vYmE", "fooba"},
        TextCase{"FirstEqualsSignEndsDecoding", "aGk=Zm9v", "hi"},
        TextCase{"EqualsSignFirst", "=Zm9v", ""},
        TextCase{"WhiteSpaceAndLineBreaksSkipped", "aG k\n", "hi"},
        TextCase{"CrLfInsideSkipped", "Zm9v\r\nYmFy", "foobar"},
        TextCase{"UrlSafeCharactersSkipped", "Zm9v_-Zm9v", "foofoo"},
        TextCase{"PercentSignSkipped", "Zm%9v", "foo"},
        TextCase{"HighBytesAndNulSkipped", "Zm\x80\xff\0" "9v"s, "foo"},
        TextCase{"LeftoverSixBitsDropped", "Zm9vY", "foo"},
        TextCase{"SingleCharacterGivesNothing", "Q", ""},
        TextCase{"AllOnes", "////", "\xff\xff\xff"},
        TextCase{"PlusAndSlash", "+/+/", "\xfb\xff\xbf"},
        TextCase{"ZeroBytes", "AAAA", "\0\0\0"s}),
    caseName);

// Lengths 0 through 199 cover each length mod 3 many times with random bytes; the fixed seed makes
// any failure repeatable.
TEST(Base64Decode, RoundTripsEveryLengthAndByte) {
    std::mt19937 random(20240611);
    for (std::size_t length = 0; length < 200; ++length) {
        std::string bytes(length, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random() & 0xFF);
        }
        EXPECT_EQ(base64Decode(testing::base64Encode(bytes)), bytes) << "length " << length;
    }
}

// The accumulator must stay bounded: long inputs of any content decode in
// full (UBSan reports a signed overflow otherwise).
TEST(Base64Decode, LongInputs_DecodeToTheRightBytes) {
    // 100,000 characters are 25,000 groups of four, each giving three bytes: 75,000 zero bytes.
    const std::string zeros = base64Decode(std::string(100'000, 'A'));
    EXPECT_EQ(zeros.size(), 75'000u);
    EXPECT_EQ(zeros, std::string(75'000, '\0'));

    // '/' is the all-ones value 63, so each '////' group gives three 0xFF bytes.
    std::string ones;
    for (int i = 0; i < 25'000; ++i) {
        ones += "////";
    }
    EXPECT_EQ(base64Decode(ones), std::string(75'000, '\xff'));

    std::string bytes(90'000, '\0');
    std::mt19937 random(7);
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    EXPECT_EQ(base64Decode(testing::base64Encode(bytes)), bytes);
}

// --- urlDecode -------------------------------------------------------------

class UrlDecodeTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(UrlDecodeTest, Decodes) { EXPECT_EQ(urlDecode(GetParam().input), GetParam().expected); }

// Per the table, '+' becomes a space and the two characters after '%' are read as a base-16
// integer. Leading white space and a sign are allowed, reading stops at a non-hex character, and
// the low eight bits give the byte: '%-1' gives 0xFF, and '%4G' gives 0x04 with 'G' consumed. When
// nothing is read, the '%' is kept and the rest decodes as text: '%+z' gives '% z', and '%%41'
// gives '%A'.
INSTANTIATE_TEST_SUITE_P(
    Table, UrlDecodeTest,
    ::testing::Values(
        TextCase{"Empty", "", ""},
        TextCase{"PlainTextUnchanged", "a/b?c=d#e", "a/b?c=d#e"},
        TextCase{"PlusIsSpace", "My+Node", "My Node"},
        TextCase{"Escapes", "%2Fws%2c%41", "/ws,A"},
        TextCase{"HighByteEscapes", "%E8%8A%82%ff", "\xe8\x8a\x82\xff"},
        TextCase{"NulEscape", "a%00b", "a\0b"s},
        TextCase{"TrailingPercentSignKept", "a+b%41%", "a bA%"},
        TextCase{"PercentSignWithOneByteKept", "%4", "%4"},
        TextCase{"PercentSignWithOneByteAfterText", "ab%4", "ab%4"},
        TextCase{"NoHexDigitKeepsPercentSign", "%zz", "%zz"},
        TextCase{"NonDigitAfterFirstDigitConsumed", "%4G", "\x04"},
        TextCase{"NonDigitAfterFirstDigitConsumedMidText", "a%4Gb", "a\x04" "b"},
        TextCase{"LeadingSpaceSkipped", "% 4", "\x04"},
        TextCase{"LeadingTabSkipped", "%\t5", "\x05"},
        TextCase{"MinusSignTakesLowEightBits", "%-1", "\xff"},
        TextCase{"PlusSignInsideEscape", "%+f", "\x0f"},
        TextCase{"SignWithoutDigitKeepsPercentSign", "%+z", "% z"},
        TextCase{"TwoSpacesAfterPercentSign", "%  a", "%  a"},
        TextCase{"DigitFirstThenLetterOutsideHex", "%0z1", "\0" "1"s},
        // "0x" is a hexadecimal prefix without digits: the extraction fails.
        TextCase{"HexPrefixWithoutDigitsKeepsPercentSign", "%0x1", "%0x1"},
        TextCase{"PercentSignAfterPercentSign", "%%41", "%A"},
        TextCase{"PlusAfterLonePercentSign", "%+", "% "}),
    caseName);

// --- splitString -----------------------------------------------------------

TEST(SplitString, FieldsOfALineWiseRead) {
    // The expected fields match what std::getline gives: empty text gives no field, and a trailing
    // delimiter adds no empty field. Leading and inner empty fields and surrounding spaces are
    // kept, and ',' alone gives one empty field.
    const struct {
        std::string text;
        char delimiter;
        std::vector<std::string> fields;
    } cases[] = {
        {"", ',', {}},
        {"a", ',', {"a"}},
        {"a,,b,", ',', {"a", "", "b"}},
        {"a::b", ':', {"a", "", "b"}},
        {"a:", ':', {"a"}},
        {",a", ',', {"", "a"}},
        {",", ',', {""}},
        {",,", ',', {"", ""}},
        {" a , b ", ',', {" a ", " b "}},
        {"a,b", ':', {"a,b"}},
        {"a\0b"s, '\0', {"a", "b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitString(c.text, c.delimiter), c.fields) << "'" << c.text << "' at '" << c.delimiter << "'";
    }
}

// --- parseQuery ------------------------------------------------------------

TEST(ParseQuery, KeepsOnlyNameValuePairs) {
    using Map = std::map<std::string, std::string>;
    // A pair counts only when splitting on '=' gives exactly two fields, so 'name=' and 'name=a=b'
    // are dropped while 'name==' keeps an empty value. Only values are URL-decoded, never names,
    // and a later pair with the same name replaces an earlier one, so 'a=1&a=' keeps 1.
    const struct {
        const char* query;
        Map expected;
    } cases[] = {
        {"", {}},
        {"a=1&a=2&b", {{"a", "2"}}},
        {"name=", {}},
        {"name", {}},
        {"name=a=b", {}},
        {"name==", {{"name", ""}}},
        {"=value", {{"", "value"}}},
        {"k=a%2Cb+c&j=%zz", {{"k", "a,b c"}, {"j", "%zz"}}},
        {"k%41+=1", {{"k%41+", "1"}}},
        {"&&a=1&", {{"a", "1"}}},
        {"a=1&a=", {{"a", "1"}}},
        {"b=2&a=1", {{"a", "1"}, {"b", "2"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseQuery(c.query), c.expected) << c.query;
    }
}

// --- readInteger -----------------------------------------------------------

enum class Outcome { Value, Invalid, OutOfRange };

struct IntegerCase {
    const char* name;
    std::string text;
    Outcome outcome;
    std::int32_t value;
};

void PrintTo(const IntegerCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

std::string integerCaseName(const ::testing::TestParamInfo<IntegerCase>& info) { return info.param.name; }

class ReadIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

// The fixed what() texts are the ones readInteger throws, so its messages do not vary with the
// standard library.
TEST_P(ReadIntegerTest, ReadsLikeStoi) {
    const IntegerCase& c = GetParam();
    switch (c.outcome) {
        case Outcome::Value:
            EXPECT_EQ(readInteger(c.text), c.value);
            break;
        case Outcome::Invalid:
            try {
                readInteger(c.text);
                ADD_FAILURE() << "no exception";
            } catch (const std::invalid_argument& error) {
                EXPECT_STREQ(error.what(), "invalid stoi argument");
            }
            break;
        case Outcome::OutOfRange:
            try {
                readInteger(c.text);
                ADD_FAILURE() << "no exception";
            } catch (const std::out_of_range& error) {
                EXPECT_STREQ(error.what(), "stoi argument out of range");
            }
            break;
    }

    // The standard conversion agrees on value and kind of failure (its
    // messages differ between standard libraries, hence the fixed texts).
    switch (c.outcome) {
        case Outcome::Value: EXPECT_EQ(std::stoi(c.text), c.value); break;
        case Outcome::Invalid: EXPECT_THROW(static_cast<void>(std::stoi(c.text)), std::invalid_argument); break;
        case Outcome::OutOfRange: EXPECT_THROW(static_cast<void>(std::stoi(c.text)), std::out_of_range); break;
    }
}

// '0x1BB' reads 0 because base 10 stops at 'x', and '4.5' reads 4. Range is judged on the whole
// digit run: '99999999999x' fails although text follows, and 10,000 nines fail. 10,000 zeros then
// 7 read 7, so leading zeros do not count toward overflow. The two no-break-space bytes are not
// taken as white space.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadIntegerTest,
    ::testing::Values(
        IntegerCase{"Plain", "443", Outcome::Value, 443},
        IntegerCase{"Zero", "0", Outcome::Value, 0},
        IntegerCase{"LeadingWhiteSpace", " \t\n\v\f\r443", Outcome::Value, 443},
        IntegerCase{"PlusSign", "+443", Outcome::Value, 443},
        IntegerCase{"MinusSign", "-443", Outcome::Value, -443},
        IntegerCase{"RestIgnored", "443abc", Outcome::Value, 443},
        IntegerCase{"TrailingSpaceIgnored", "443 ", Outcome::Value, 443},
        IntegerCase{"HexPrefixReadsZero", "0x1BB", Outcome::Value, 0},
        IntegerCase{"LeadingZeros", "000000000000000000000000000443", Outcome::Value, 443},
        IntegerCase{"DecimalPointEndsNumber", "4.5", Outcome::Value, 4},
        IntegerCase{"Max", "2147483647", Outcome::Value, 2147483647},
        IntegerCase{"Min", "-2147483648", Outcome::Value, -2147483647 - 1},
        IntegerCase{"Empty", "", Outcome::Invalid, 0},
        IntegerCase{"OnlyMinus", "-", Outcome::Invalid, 0},
        IntegerCase{"OnlyPlus", "+", Outcome::Invalid, 0},
        IntegerCase{"OnlyWhiteSpace", "  ", Outcome::Invalid, 0},
        IntegerCase{"Letters", "https", Outcome::Invalid, 0},
        IntegerCase{"SpaceAfterSign", "- 1", Outcome::Invalid, 0},
        IntegerCase{"TwoSigns", "+-1", Outcome::Invalid, 0},
        IntegerCase{"HexWithoutZero", "x1BB", Outcome::Invalid, 0},
        IntegerCase{"NoBreakSpaceIsNotWhiteSpace", "\xc2\xa0" "1", Outcome::Invalid, 0},
        IntegerCase{"AboveMax", "2147483648", Outcome::OutOfRange, 0},
        IntegerCase{"BelowMin", "-2147483649", Outcome::OutOfRange, 0},
        IntegerCase{"AboveSixtyFourBits", "9223372036854775808", Outcome::OutOfRange, 0},
        IntegerCase{"ElevenDigitsThenText", "99999999999x", Outcome::OutOfRange, 0},
        IntegerCase{"VeryLongDigits", std::string(10'000, '9'), Outcome::OutOfRange, 0},
        IntegerCase{"VeryLongNegativeDigits", "-" + std::string(10'000, '1'), Outcome::OutOfRange, 0},
        IntegerCase{"VeryLongZerosThenDigit", std::string(10'000, '0') + "7", Outcome::Value, 7}),
    integerCaseName);

}  // namespace
}  // namespace halvora
