// The module's diagnostics: single UTF-8 lines on the debugger output.
#pragma once

#include <string_view>

namespace halvora::module {

// Writes `text` followed by "\n" with OutputDebugStringA; never throws.
void DebugLine(std::string_view text) noexcept;

}  // namespace halvora::module
