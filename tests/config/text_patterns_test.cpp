// The hand-written matchers are checked against std::regex on the pattern
// texts (ECMAScript), on a table of tricky inputs and on seeded random short
// strings over the characters that matter to each pattern. std::regex only
// ever sees short inputs here.
#include "halvora/config/text_patterns.h"

#include <cstdint>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace halvora {
namespace {

using namespace std::string_literals;

// Printable form of a test input for failure messages.
std::string shown(const std::string& text) {
    // The text is wrapped in double quotes so leading and trailing spaces stay visible in a
    // failure message.
    std::string out = "\"";
    for (const char c : text) {
        // The cast to unsigned char makes bytes from 0x80 up compare as 128 to 255, rather than as
        // negative values where char is signed.
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes, DEL and every byte from 0x80 are written as two lower-case hex digits.
        // For example, '\n' (0x0A) gives byte >> 4 = 0, so '0', and byte & 0xF = 10, so 'a', which
        // prints as \x0a. NUL and line breaks therefore show up in gtest output.
        if (byte < 0x20 || byte >= 0x7F) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// This is the reference answer. Capture groups 1 to 4 of the pattern are taken, in that order, as
// method, password, address and port.
std::optional<ShadowsocksBody> regexShadowsocks(const std::string& text) {
    // The static pattern is compiled once and reused by every call in the test run.
    static const std::regex pattern(std::string(kShadowsocksPattern), std::regex::ECMAScript);
    std::smatch match;
    // regex_match must cover the whole text, so a trailing "\n" or space makes the match fail
    // instead of matching a prefix.
    if (!std::regex_match(text, match, pattern)) {
        return std::nullopt;
    }
    return ShadowsocksBody{match[1].str(), match[2].str(), match[3].str(), match[4].str()};
}

// Every match of the trim pattern is replaced with nothing. The result is what trimWhitespace must
// return for the same text.
std::string regexTrim(const std::string& text) {
    static const std::regex pattern(std::string(kTrimPattern), std::regex::ECMAScript);
    return std::regex_replace(text, pattern, "");
}

bool regexAddress(const std::string& text) {
    static const std::regex pattern(std::string(kAddressPattern), std::regex::ECMAScript);
    return std::regex_match(text, pattern);
}

// Compares both answers group by group; returns whether the text matched.
bool expectSameShadowsocks(const std::string& text) {
    // expected comes from the reference regex, and actual comes from the hand-written matcher.
    const std::optional<ShadowsocksBody> expected = regexShadowsocks(text);
    const std::optional<ShadowsocksBody> actual = matchShadowsocksBody(text);
    // Presence is compared first. The groups are read only when both sides have a value, so an
    // empty optional is never dereferenced.
    EXPECT_EQ(actual.has_value(), expected.has_value()) << shown(text);
    if (actual && expected) {
        EXPECT_EQ(actual->method, expected->method) << shown(text);
        EXPECT_EQ(actual->password, expected->password) << shown(text);
        EXPECT_EQ(actual->address, expected->address) << shown(text);
        EXPECT_EQ(actual->port, expected->port) << shown(text);
    }
    // This returns the regex's verdict, not the matcher's. The counts in the shaped tests
    // therefore measure the sample, even when the matcher disagrees.
    return expected.has_value();
}

// mt19937's sequence is fixed by the standard; the distributions are not, so
// plain modulo keeps the generated texts the same with every standard library.
std::uint32_t below(std::mt19937& random, std::uint32_t bound) { return random() % bound; }

// Random strings of 0 to maxLength pieces drawn from pieces.
std::vector<std::string> randomTexts(std::uint32_t seed, const std::vector<std::string>& pieces, int count,
                                     std::uint32_t maxLength) {
    // The generator is seeded once per call, so one seed always gives the same list of texts.
    std::mt19937 random(seed);
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        // The +1 makes maxLength itself reachable. For example, maxLength 12 gives 13 possible
        // lengths, 0 to 12, and length 0 gives the empty text.
        const std::uint32_t length = below(random, maxLength + 1);
        std::string text;
        for (std::uint32_t j = 0; j < length; ++j) {
            // Length counts pieces, not characters, so multi-character pieces such as "1234" make
            // longer texts. pieces must not be empty, because below takes a modulo by its size.
            text += pieces[below(random, static_cast<std::uint32_t>(pieces.size()))];
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

// One part of a shaped text: a run of minRun to maxRun pieces.
struct Slot {
    // These are the choices drawn for each piece in the run.
    std::vector<std::string> pieces;
    // minRun and maxRun are inclusive bounds, and minRun must not exceed maxRun: the subtraction
    // in shapedTexts is unsigned and would wrap.
    std::uint32_t minRun;
    std::uint32_t maxRun;
};

// Random texts that follow the outline of a pattern (separators mostly where
// they belong, fields from a stressing alphabet), so that many match and many
// miss by one character.
std::vector<std::string> shapedTexts(std::uint32_t seed, const std::vector<Slot>& slots, int count) {
    // One generator runs through all slots of all texts, so the whole list depends only on the
    // seed.
    std::mt19937 random(seed);
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        std::string text;
        for (const Slot& slot : slots) {
            // With {0, 3} the run is 0 plus 0..3 pieces. With {1, 1} it is always exactly one
            // piece.
            const std::uint32_t run = slot.minRun + below(random, slot.maxRun - slot.minRun + 1);
            for (std::uint32_t j = 0; j < run; ++j) {
                text += slot.pieces[below(random, static_cast<std::uint32_t>(slot.pieces.size()))];
            }
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

// "\0"s builds a one-byte string holding NUL. A plain "\0" would convert to an empty std::string.
// The alphabet mixes every separator the patterns use, digits, brackets, whitespace and a byte
// above 0x7F.
const std::vector<std::string> kStressAlphabet = {":", "@", "a", "1", "9", ".", "[", "]", "f",
                                                  " ", "\n", "\r", "\t", "\0"s, "\xff", "-"};

// --- Shadowsocks body ------------------------------------------------------

TEST(ShadowsocksPattern, TrickyCases_AgreeWithRegex) {
    // The rows pin down how separators split a text. The port is the digits after the last colon
    // ("a:b@c:1:2" gives address "c:1"). The method cannot be empty, but it may hold ':' or '@'
    // ("::b@c:1" and "a@b:c@d:1"). A port with only digits may exceed any port range.
    const struct {
        std::string text;
        std::optional<ShadowsocksBody> groups;
    } cases[] = {
        {"aes-256-gcm:pass@192.0.2.1:8388", ShadowsocksBody{"aes-256-gcm", "pass", "192.0.2.1", "8388"}},
        {"a:b@c:1", ShadowsocksBody{"a", "b", "c", "1"}},
        {"a:@c:1", ShadowsocksBody{"a", "", "c", "1"}},
        {"::b@c:1", ShadowsocksBody{":", "b", "c", "1"}},
        {"a::b@c:1", ShadowsocksBody{"a", ":b", "c", "1"}},
        {"a:b@@c:1", ShadowsocksBody{"a", "b@", "c", "1"}},
        {"a:b@c@:1", ShadowsocksBody{"a", "b", "c@", "1"}},
        {"a:b@c:1:2", ShadowsocksBody{"a", "b", "c:1", "2"}},
        {"a@b:c@d:1", ShadowsocksBody{"a@b", "c", "d", "1"}},
        {"aa:b:c@d:e:1", ShadowsocksBody{"aa", "b:c", "d:e", "1"}},
        {"a:b@[2001:db8::1]:443", ShadowsocksBody{"a", "b", "[2001:db8::1]", "443"}},
        {"a\0:b@c:1"s, ShadowsocksBody{"a\0"s, "b", "c", "1"}},
        {"a:b \t@ c :007", ShadowsocksBody{"a", "b \t", " c ", "007"}},
        {"a:b@c:99999999999999999999", ShadowsocksBody{"a", "b", "c", "99999999999999999999"}},
        {"", std::nullopt},
        {":b@c:1", std::nullopt},
        {"a:b@:1", std::nullopt},
        {"a:b@c:", std::nullopt},
        {"a:b@c:1x", std::nullopt},
        {"a:b@c:1/?plugin=x", std::nullopt},
        {"a:b@c:-1", std::nullopt},
        {"a:b@c:1 ", std::nullopt},
        {"a:b@c1", std::nullopt},
        {"ab@c:1", std::nullopt},
        {"a:bc:1", std::nullopt},
        {"a@b:c:1", std::nullopt},
        {"a:b\n@c:1", std::nullopt},
        {"a:b@c:1\n", std::nullopt},
        {"\na:b@c:1", std::nullopt},
        {"a:b\r@c:1", std::nullopt},
        {"a:b@c:\xd9\xa1", std::nullopt},
    };
    for (const auto& c : cases) {
        // The reference regex runs first.
        const std::optional<ShadowsocksBody> regex = regexShadowsocks(c.text);
        // The table's own groups are checked against the regex first, so the
        // table cannot drift from the pattern.
        ASSERT_EQ(regex.has_value(), c.groups.has_value()) << shown(c.text);
        if (regex) {
            EXPECT_EQ(regex->method, c.groups->method) << shown(c.text);
            EXPECT_EQ(regex->password, c.groups->password) << shown(c.text);
            EXPECT_EQ(regex->address, c.groups->address) << shown(c.text);
            EXPECT_EQ(regex->port, c.groups->port) << shown(c.text);
        }
        // The hand-written matcher is then compared with the regex on the same row.
        expectSameShadowsocks(c.text);
    }
}

TEST(ShadowsocksPattern, RandomShortTexts_AgreeWithRegex) {
    // This builds 3000 texts of up to 12 pieces from seed 1234567. The seed fixes the sample, so a
    // failure reproduces on every run.
    for (const std::string& text : randomTexts(1234567, kStressAlphabet, 3000, 12)) {
        expectSameShadowsocks(text);
        // HasFailure covers the whole test so far, so the loop stops at the first text where the
        // two disagree.
        if (::testing::Test::HasFailure()) {
            return;  // one shown failure is enough
        }
    }
}

TEST(ShadowsocksPattern, RandomShapedTexts_AgreeWithRegex) {
    // Digits are repeated so ports usually stay numeric. The single "a" and "\n" break a port now
    // and then.
    const std::vector<std::string> digits = {"1", "9", "0", "1", "9", "0", "1", "9", "0", "a", "\n"};
    // The outline follows method, ':', password, '@', address, ':', port, then a tail. Each
    // separator slot is right in 10 of 12 draws. The address always has at least one piece, and
    // the tail is empty in 6 of 13 draws; otherwise it adds a stray digit, separator, space, line
    // break or NUL.
    const std::vector<Slot> outline = {
        {kStressAlphabet, 0, 3},
        {{":", ":", ":", ":", ":", ":", ":", ":", ":", ":", "@", "a"}, 1, 1},
        {kStressAlphabet, 0, 3},
        {{"@", "@", "@", "@", "@", "@", "@", "@", "@", "@", ":", "a"}, 1, 1},
        {kStressAlphabet, 1, 3},
        {{":", ":", ":", ":", ":", ":", ":", ":", ":", ":", "@", "1"}, 1, 1},
        {digits, 0, 3},
        {{"", "", "", "", "", "", "1", "9", ":", "@", "\n", " ", "\0"s}, 1, 1},
    };
    // matched counts the texts the regex accepted.
    int matched = 0;
    const int count = 4000;
    for (const std::string& text : shapedTexts(42, outline, count)) {
        matched += expectSameShadowsocks(text) ? 1 : 0;
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
    // The sample must exercise both outcomes to mean anything.
    EXPECT_GE(matched, count / 20);
    // With 4000 texts, the sample must hold between 200 matches (count / 20) and 3600 matches
    // (count * 9 / 10).
    EXPECT_LE(matched, count * 9 / 10);
}

// Only the hand-written matcher runs here. The expected groups are written out directly instead of
// coming from the regex.
TEST(ShadowsocksPattern, VeryLongInputs_ReturnWithoutCrashing) {
    const std::string password(200'000, 'p');
    const std::optional<ShadowsocksBody> body = matchShadowsocksBody("aes:" + password + "@192.0.2.1:8388");
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->method, "aes");
    EXPECT_EQ(body->password, password);
    EXPECT_EQ(body->address, "192.0.2.1");
    EXPECT_EQ(body->port, "8388");

    // 50,000 copies of "@:1:" make 200,000 characters, each holding another candidate place to
    // split.
    std::string separators;
    for (int i = 0; i < 50'000; ++i) {
        separators += "@:1:";
    }
    // The whole separator run goes to the password: the last '@' before "h:1" ends it, leaving
    // address "h" and port "1".
    const std::optional<ShadowsocksBody> separated = matchShadowsocksBody("a:" + separators + "@h:1");
    ASSERT_TRUE(separated.has_value());
    EXPECT_EQ(separated->method, "a");
    EXPECT_EQ(separated->password, separators);
    EXPECT_EQ(separated->address, "h");
    EXPECT_EQ(separated->port, "1");
    // The text ends in 'x', so no split can leave a port made only of digits.
    EXPECT_FALSE(matchShadowsocksBody("a" + separators + "x").has_value());
    // There is no '@' at all, so no split can succeed.
    EXPECT_FALSE(matchShadowsocksBody(std::string(200'000, ':')).has_value());
    // The trailing "\n" after 200,000 digits must still make the match fail.
    EXPECT_FALSE(matchShadowsocksBody("a:b@c:" + std::string(200'000, '1') + "\n").has_value());
}

// --- Trimming --------------------------------------------------------------

TEST(TrimPattern, TrickyCases_AgreeWithRegex) {
    // The rows show that only leading and trailing runs are removed and inner whitespace stays.
    // NUL and the byte 0xA0 do not count as whitespace.
    const struct {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"", ""},
        {" ", ""},
        {" \t\n\v\f\r", ""},
        {"a", "a"},
        {" a ", "a"},
        {"\t\n a b \r\v\f", "a b"},
        {"a \n b", "a \n b"},
        {" \0 "s, "\0"s},
        {"\xa0" "a\xa0", "\xa0" "a\xa0"},
        {"geosite:cn ", "geosite:cn"},
    };
    for (const auto& c : cases) {
        // The row is first checked against the regex, so the table cannot drift from the pattern.
        ASSERT_EQ(regexTrim(c.text), c.trimmed) << shown(c.text);
        EXPECT_EQ(trimWhitespace(c.text), c.trimmed) << shown(c.text);
    }
}

TEST(TrimPattern, RandomShortTexts_AgreeWithRegex) {
    // The space appears twice so it is drawn more often. NUL, 0xA0 and ':' are non-whitespace
    // pieces that should never be trimmed.
    const std::vector<std::string> pieces = {" ", " ", "\t", "\n", "\r", "\v", "\f", "a", "b", "\0"s, "\xa0", ":"};
    int changed = 0;
    for (const std::string& text : randomTexts(99, pieces, 5000, 10)) {
        const std::string expected = regexTrim(text);
        EXPECT_EQ(trimWhitespace(text), expected) << shown(text);
        if (::testing::Test::HasFailure()) {
            return;
        }
        // changed counts texts the trim altered, meaning ones with leading or trailing whitespace.
        changed += expected != text ? 1 : 0;
    }
    // At least 1000 of the 5000 texts must actually have been trimmed, so the check covers more
    // than texts that are returned unchanged.
    EXPECT_GE(changed, 1000);
}

TEST(TrimPattern, VeryLongInput_ReturnsWithoutCrashing) {
    const std::string spaces(100'000, ' ');
    // 100,000 spaces on each side are removed, but the space inside "a b" stays.
    EXPECT_EQ(trimWhitespace(spaces + "a b" + spaces), "a b");
    // A text made only of whitespace trims to the empty string.
    EXPECT_EQ(trimWhitespace(std::string(200'000, '\t')), "");
    const std::string word(200'000, 'x');
    // A long text with no whitespace at either end comes back unchanged.
    EXPECT_EQ(trimWhitespace(word), word);
}

// --- Address entries -------------------------------------------------------

TEST(AddressPattern, TrickyCases_AgreeWithRegex) {
    const struct {
        std::string text;
        bool matches;
    } cases[] = {
        {"192.0.2.1", true},
        {"1.2.3.4", true},
        {"999.999.999.999", true},
        {"000.0.00.0", true},
        {"[::1]", true},
        {"[2001:db8::1]", true},
        {"[fF09:]", true},
        {"[:]", true},
        {"", false},
        {"1.2.3", false},
        {"1.2.3.4.", false},
        {".1.2.3.4", false},
        {"1.2.3.4.5", false},
        {"1.2.3.4444", false},
        {"1234.1.1.1", false},
        {"1..2.3", false},
        {"1.2.3.4 ", false},
        {" 1.2.3.4", false},
        {"1.2.3.4/24", false},
        {"1.2.3.4]", false},
        {"[1.2.3.4]", false},
        {"[]", false},
        {"[g]", false},
        {"[::1", false},
        {"::1]", false},
        {"::1", false},
        {"[::1]]", false},
        {"[[::1]", false},
        {"[::1]:443", false},
        {"[::1]\n", false},
        {"1.2.3.4\n", false},
        {"\xd9\xa1.1.1.1", false},
        {"geoip:cn", false},
    };
    for (const auto& c : cases) {
        // The row is first checked against the regex, then the hand-written isAddressEntry must
        // agree with it.
        ASSERT_EQ(regexAddress(c.text), c.matches) << shown(c.text);
        EXPECT_EQ(isAddressEntry(c.text), c.matches) << shown(c.text);
    }
}

TEST(AddressPattern, RandomShortTexts_AgreeWithRegex) {
    // The copy adds hex letters in both cases, 'g' just past the hex range, and numbers of three
    // and four digits, so digit-group lengths are tested at their limit.
    std::vector<std::string> pieces = kStressAlphabet;
    pieces.insert(pieces.end(), {"F", "g", "0", "255", "1234"});
    // Texts are limited to 8 pieces, so multi-digit pieces still keep std::regex inputs short.
    for (const std::string& text : randomTexts(2024, pieces, 3000, 8)) {
        EXPECT_EQ(isAddressEntry(text), regexAddress(text)) << shown(text);
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
}

TEST(AddressPattern, RandomDottedTexts_AgreeWithRegex) {
    // Groups of one to three pieces, where a piece may be empty or too long.
    const std::vector<std::string> group = {"1", "9", "0", "2", "5", "1", "9", "0", "2", "5", "1", "9", "0", "",
                                            "a", "1234"};
    // The separator is mostly ".", with "..", ":" and "[" as near misses.
    const std::vector<std::string> dot = {".", ".", ".", ".", ".", ".", ".", ".", ".", ".",
                                          ".", ".", ".", ".", ".", ".", ".", "..", ":", "["};
    // The edge is empty in 17 of 24 draws; otherwise it puts a stray character before or after the
    // dotted part.
    const std::vector<std::string> edge = {"", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
                                           "", "", ".", "1", "[", "]", "\n", " ", "\0"s};
    // Four groups of one to three pieces, with a separator between each, are wrapped by the edge
    // slots. Three single digits make a valid group. An "a", a "1234" or too many digits makes it
    // invalid, and an empty piece can leave a group empty.
    const std::vector<Slot> outline = {
        {edge, 1, 1},  {group, 1, 3}, {dot, 1, 1},   {group, 1, 3}, {dot, 1, 1},
        {group, 1, 3}, {dot, 1, 1},   {group, 1, 3}, {edge, 1, 1},
    };
    int matched = 0;
    const int count = 4000;
    for (const std::string& text : shapedTexts(2025, outline, count)) {
        const bool expected = regexAddress(text);
        EXPECT_EQ(isAddressEntry(text), expected) << shown(text);
        if (::testing::Test::HasFailure()) {
            return;
        }
        matched += expected ? 1 : 0;
    }
    // Of the 4000 texts, between 200 and 3600 must match, so both outcomes are exercised.
    EXPECT_GE(matched, count / 20);
    EXPECT_LE(matched, count * 9 / 10);
}

TEST(AddressPattern, RandomBracketedTexts_AgreeWithRegex) {
    // The pieces mix brackets, hex characters, colons, the non-hex 'g', a dot and a space, to
    // probe the bracketed form.
    const std::vector<std::string> pieces = {"[", "]", "0", "a", "F", ":", "::", "g", ".", " "};
    int matched = 0;
    for (const std::string& text : randomTexts(77, pieces, 4000, 7)) {
        // Each random text is tried both bare and wrapped in brackets, so most matches come from
        // the bracketed form.
        const std::string bracketed = "[" + text + "]";
        for (const std::string& candidate : {text, bracketed}) {
            const bool expected = regexAddress(candidate);
            EXPECT_EQ(isAddressEntry(candidate), expected) << shown(candidate);
            // matched counts over both candidates, 8000 in all.
            matched += expected ? 1 : 0;
        }
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
    EXPECT_GE(matched, 300);
}

TEST(AddressPattern, VeryLongInputs_ReturnWithoutCrashing) {
    // There is no length limit: 200,000 hex digits in brackets are accepted.
    EXPECT_TRUE(isAddressEntry("[" + std::string(200'000, 'f') + "]"));
    // A single 'g' after 200,000 colons must still be found and rejected.
    EXPECT_FALSE(isAddressEntry("[" + std::string(200'000, ':') + "g]"));
    // Digits with no dots form one over-long group.
    EXPECT_FALSE(isAddressEntry(std::string(200'000, '1')));
    // 50,000 copies of "1.2." give 100,000 groups ending in a dot, which can never be exactly four
    // groups.
    std::string dots;
    for (int i = 0; i < 50'000; ++i) {
        dots += "1.2.";
    }
    EXPECT_FALSE(isAddressEntry(dots));
}

}  // namespace
}  // namespace halvora
