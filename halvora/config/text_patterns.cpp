#include "text_patterns.h"

#include <algorithm>

namespace halvora {
namespace {

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool isHexDigitOrColon(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':';
}

// \s of the classic locale.
constexpr bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// "." of ECMAScript excludes the line terminators.
constexpr bool isLineTerminator(char c) { return c == '\n' || c == '\r'; }

bool isDottedQuad(std::string_view text) {
    int groups = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t digits = 0;
        while (i < text.size() && isDigit(text[i]) && digits < 3) {
            ++i;
            ++digits;
        }
        if (digits == 0) {
            return false;
        }
        if (++groups == 4) {
            return i == text.size();
        }
        if (i >= text.size() || text[i] != '.') {
            return false;
        }
        ++i;
    }
}

bool isBracketedHex(std::string_view text) {
    return text.size() >= 3 && text.front() == '[' && text.back() == ']' &&
           std::all_of(text.begin() + 1, text.end() - 1, isHexDigitOrColon);
}

}  // namespace

std::optional<ShadowsocksBody> matchShadowsocksBody(std::string_view text) {
    // No part of the pattern matches a line terminator.
    if (std::any_of(text.begin(), text.end(), isLineTerminator)) {
        return std::nullopt;
    }
    // (\d+) runs to the end and holds no colon, so its colon is the last one.
    const std::size_t portColon = text.rfind(':');
    if (portColon == std::string_view::npos || portColon + 1 == text.size() ||
        !std::all_of(text.begin() + portColon + 1, text.end(), isDigit)) {
        return std::nullopt;
    }
    // (.+?) before that colon needs a character, so its "@" sits at or before
    // portColon - 2; the greedy (.*) takes the last such "@".
    if (portColon < 2) {
        return std::nullopt;
    }
    const std::size_t at = text.rfind('@', portColon - 2);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    // The lazy first group ends at the first colon after at least one
    // character; it must come before the "@". A later colon would not help.
    const std::size_t methodColon = text.find(':', 1);
    if (methodColon == std::string_view::npos || methodColon >= at) {
        return std::nullopt;
    }
    return ShadowsocksBody{
        std::string(text.substr(0, methodColon)),
        std::string(text.substr(methodColon + 1, at - methodColon - 1)),
        std::string(text.substr(at + 1, portColon - at - 1)),
        std::string(text.substr(portColon + 1)),
    };
}

std::string trimWhitespace(std::string_view text) {
    const auto first = std::find_if_not(text.begin(), text.end(), isSpace);
    const auto last = std::find_if_not(text.rbegin(), std::make_reverse_iterator(first), isSpace);
    return std::string(first, last.base());
}

bool isAddressEntry(std::string_view text) {
    return isDottedQuad(text) || isBracketedHex(text);
}

}  // namespace halvora
