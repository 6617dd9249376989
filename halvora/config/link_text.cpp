/*
 * Decodes the text pieces of share links: base64 payloads, percent-encoded query values,
 * delimiter-separated fields, and decimal numbers read by std::stoi's rules. parseQuery builds on
 * splitString and urlDecode. base64Decode reads through a 256-entry table that is built at compile
 * time from the standard alphabet. No function keeps state between calls, and only readInteger
 * throws.
 */
#include "link_text.h"

#include <array>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace halvora {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each byte value maps to its sextet (0 to 63) by its position in the alphabet, and every other
// byte maps to -1, which base64Decode treats as skip. Building the table in a constexpr function
// makes it a compile-time constant.
constexpr std::array<int, 256> makeBase64Table() {
    std::array<int, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) {
        table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int>(i);
    }
    return table;
}

constexpr std::array<int, 256> kBase64Table = makeBase64Table();

// White space as the C locale's isspace sees it, which is what std::stoi skips.
constexpr bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string base64Decode(std::string_view input) {
    std::string output;
    output.reserve(input.size() * 3 / 4);
    // Only the last four sextets can still contribute to an output byte, so
    // the accumulator keeps 24 bits and never overflows.
    std::uint32_t accumulator = 0;
    // bitCount is the number of held bits above the next output byte. Starting at -8 makes four
    // sextets yield three bytes: -8 → -2 → 4 (emit, -4) → 2 (emit, -6) → 0 (emit, -8), which ends
    // back in the start state.
    int bitCount = -8;
    for (const char c : input) {
        if (c == '=') {
            break;
        }
        // Bytes outside the alphabet, such as line breaks or the URL-safe '-' and '_', are dropped
        // instead of failing the decode.
        const int value = kBase64Table[static_cast<unsigned char>(c)];
        if (value < 0) {
            continue;
        }
        // At most 12 unemitted bits are live at once (bitCount + 8, with bitCount at most 4), so
        // the 24-bit mask only discards bits that have already been emitted.
        accumulator = ((accumulator << 6) | static_cast<std::uint32_t>(value)) & 0xFFFFFFu;
        bitCount += 6;
        if (bitCount >= 0) {
            output.push_back(static_cast<char>((accumulator >> bitCount) & 0xFFu));
            bitCount -= 8;
        }
    }
    // A final group of one sextet produces nothing, two give one byte and three give two; the
    // leftover 2 or 4 bits are discarded.
    return output;
}

std::string urlDecode(std::string_view input) {
    std::string output;
    output.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        const char c = input[i];
        // '+' becomes a space as in form encoding, so a literal plus must arrive as "%2B".
        if (c == '+') {
            output.push_back(' ');
        } else if (c == '%' && i + 2 < input.size()) {
            // The two bytes are read by formatted hexadecimal extraction, so a
            // sign, leading white space and a trailing non-digit are tolerated
            // ("%4G" is 0x04) and both bytes are consumed whenever a number comes out.
            std::istringstream escape(std::string(input.substr(i + 1, 2)));
            // Pinned to the classic locale so the hex read does not depend on the program's global
            // locale.
            escape.imbue(std::locale::classic());
            int value = 0;
            if (escape >> std::hex >> value) {
                output.push_back(static_cast<char>(value & 0xFF));
                i += 2;
            } else {
                // For an escape that yields no number, such as "%zz", the '%' is kept literally
                // and the next iterations copy the two bytes that follow it.
                output.push_back('%');
            }
        } else {
            output.push_back(c);
        }
    }
    return output;
}

std::vector<std::string> splitString(std::string_view text, char delimiter) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // The loop stops once start passes the last byte, which is why no empty field follows a final
    // delimiter: "a,,b," gives "a", "", "b".
    while (start < text.size()) {
        const std::size_t end = text.find(delimiter, start);
        if (end == std::string_view::npos) {
            fields.emplace_back(text.substr(start));
            break;
        }
        fields.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

std::map<std::string, std::string> parseQuery(std::string_view query) {
    std::map<std::string, std::string> parameters;
    for (const std::string& piece : splitString(query, '&')) {
        std::vector<std::string> pair = splitString(piece, '=');
        // "flag", "a=b=c" and even "k=" are dropped: splitString gives "k=" only the one field
        // "k". By contrast "=v" keeps an empty name.
        if (pair.size() != 2) {
            continue;
        }
        // Only the value is decoded; the name is kept as written. operator[] lets a later
        // duplicate name overwrite an earlier one.
        parameters[std::move(pair[0])] = urlDecode(pair[1]);
    }
    return parameters;
}

std::int32_t readInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isCSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || !isDigit(text[i])) {
        throw std::invalid_argument("invalid stoi argument");
    }
    // kLimit is 2^31, one past INT32_MAX, so the magnitude of INT32_MIN still fits before the sign
    // is applied.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    bool outOfRange = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        if (outOfRange) {
            continue;  // the rest of the digits only matter for where the number ends
        }
        magnitude = magnitude * 10 + (text[i] - '0');
        // Accumulation stops once past kLimit, so magnitude stays below 10 * 2^31 + 10 however
        // many digits follow.
        outOfRange = magnitude > kLimit;
    }
    // "-2147483648" gives magnitude 2147483648, equal to kLimit, and becomes INT32_MIN.
    // "2147483648" gives the same magnitude but exceeds INT32_MAX and throws.
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (outOfRange || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        throw std::out_of_range("stoi argument out of range");
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace halvora
