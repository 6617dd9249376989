// UTF-8 <-> UTF-16 at the edges of the Windows API.
#pragma once

#include <string>
#include <string_view>

namespace morvane::win32 {

// Invalid sequences become U+FFFD.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

}  // namespace morvane::win32
