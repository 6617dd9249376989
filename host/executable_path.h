// The program's own path.
#pragma once

#include <string>

namespace nuvexwin {

// GetModuleFileNameW of the program into a 32768-character buffer; empty when
// the call fails or the path does not fit.
[[nodiscard]] std::wstring GetExecutablePath();

}  // namespace nuvexwin
