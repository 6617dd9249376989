// Text decoding helpers of the share-link parser; splitString also serves the
// V2Ray generator's comma-separated rule lists.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace halvora {

// Standard base64 alphabet; bytes outside it are skipped and the first "="
// ends decoding. Trailing padding is never required.
std::string base64Decode(std::string_view input);

// Percent-decoding with "+" as space; see the .cpp for the exact treatment of
// malformed escapes.
std::string urlDecode(std::string_view input);

// Fields of a line-wise read that stops at each delimiter: no field for the
// empty text, inner empty fields kept, no empty field after a final delimiter.
std::vector<std::string> splitString(std::string_view text, char delimiter);

// name=value pairs separated by "&"; values are percent-decoded, pieces that
// do not split into exactly two fields are dropped, later names win.
std::map<std::string, std::string> parseQuery(std::string_view query);

// Decimal reading of a port or alterId the way std::stoi reads it (leading
// white space, optional sign, digits, rest ignored). Throws
// std::invalid_argument("invalid stoi argument") when no number starts the
// text and std::out_of_range("stoi argument out of range") outside 32 bits.
std::int32_t readInteger(std::string_view text);

}  // namespace halvora
