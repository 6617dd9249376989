// Text helpers for building test inputs and reading the embedded tables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace halvora::testing {

// Standard base64 with "=" padding.
std::string base64Encode(std::string_view bytes);

// A link assembled from a table entry: a text, or an array whose elements are
// texts taken as they are and {"base64": text} objects taken encoded.
std::string assembleText(const nlohmann::json& parts);

// A JSON table compiled into the test program (see tests/data).
nlohmann::json parseTable(std::string_view text);

// gtest-safe name (letters, digits and underscores) for a table row.
std::string testNameOf(std::string_view text);

}  // namespace halvora::testing
