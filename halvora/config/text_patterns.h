// The regular expressions of subsystem 1, matched without recursion.
//
// libstdc++'s std::regex recurses once per input character and overflows the
// stack on texts of a few thousand bytes, and share links and rule lists come
// from outside. Each function below accepts exactly the language (and yields
// exactly the groups) of its ECMAScript pattern as std::regex matches it; the
// tests and the fuzzer compare them with std::regex on the pattern text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvora {

// Shadowsocks body "method:password@address:port", matched in full.
inline constexpr std::string_view kShadowsocksPattern = R"((.+?):(.*)@(.+?):(\d+))";

// Entry trimming, applied with regex_replace and an empty replacement.
inline constexpr std::string_view kTrimPattern = R"(^\s+|\s+$)";

// Address entries of the V2Ray rule lists, matched in full.
inline constexpr std::string_view kAddressPattern =
    R"(^(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})|(\[([0-9a-fA-F:]+)\])$)";

struct ShadowsocksBody {
    std::string method;    // group 1
    std::string password;  // group 2
    std::string address;   // group 3
    std::string port;      // group 4, decimal digits only
};

// Full match of kShadowsocksPattern; no value when the text does not match.
std::optional<ShadowsocksBody> matchShadowsocksBody(std::string_view text);

// regex_replace(text, kTrimPattern, ""): leading and trailing white space removed.
std::string trimWhitespace(std::string_view text);

// Full match of kAddressPattern: four dot-separated groups of one to three
// digits, or a bracketed run of hexadecimal digits and colons.
bool isAddressEntry(std::string_view text);

}  // namespace halvora
