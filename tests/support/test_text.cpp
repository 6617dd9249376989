/*
 * Builds test inputs from JSON table entries. assembleText joins the string parts of an entry and
 * encodes the parts wrapped in {"base64": ...} with base64Encode. parseTable parses a table
 * compiled into the test program, and testNameOf turns a row's text into a name gtest accepts.
 */
#include "test_text.h"

#include <cctype>
#include <stdexcept>

namespace halvora::testing {

std::string base64Encode(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Takes whole 3-byte groups; writing the test as i + 2 < size avoids size - 2 wrapping below
    // zero for inputs under 3 bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
    }
    // A tail of 1 or 2 bytes: "M" (0x4D) gives v = 0x4D0000, indices 19 and 16, so "TQ==".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) {
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string assembleText(const nlohmann::json& parts) {
    if (parts.is_string()) {
        return parts.get<std::string>();
    }
    std::string text;
    for (const nlohmann::json& part : parts) {
        if (part.is_string()) {
            text += part.get<std::string>();
        } else if (part.contains("base64")) {
            const nlohmann::json& source = part.at("base64");
            // A non-string value is encoded as its compact JSON text, so {"base64": {"a":1}}
            // encodes the characters {"a":1}.
            text += base64Encode(source.is_string() ? source.get<std::string>() : source.dump());
        } else {
            // Non-object elements such as numbers also land here, since contains is false for
            // anything but an object.
            throw std::invalid_argument("unknown text part: " + part.dump());
        }
    }
    return text;
}

nlohmann::json parseTable(std::string_view text) { return nlohmann::json::parse(text); }

std::string testNameOf(std::string_view text) {
    std::string name;
    for (const char c : text) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    // Each non-alphanumeric byte becomes one underscore ("a-b" gives "a_b"), and an empty text
    // gives "_" so the name is never empty.
    return name.empty() ? "_" : name;
}

}  // namespace halvora::testing
