// The host's diagnostics: single lines on the debugger output.
#pragma once

#include <string_view>

namespace nuvexwin {

// Writes `text` followed by a line feed with OutputDebugStringW; never throws.
void DebugLine(std::wstring_view text) noexcept;

}  // namespace nuvexwin
