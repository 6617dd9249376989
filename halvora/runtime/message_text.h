// The fixed forms of the process manager's failure texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvora::runtime {

// The C library's white space in the default C locale; bytes of 0x80 and
// above (parts of UTF-8 sequences) never are.
bool IsSpace(unsigned char c);

// The text without leading and trailing white space.
std::string Trim(std::string_view text);

// "exit code " + decimal + " (0x" + eight upper-case hexadecimal digits + ")".
std::string ExitCodeText(std::uint32_t code);

// The system's text of a Windows error (trimmed; "Windows error" when there is
// none) + " (" + decimal code + ")".
std::string WindowsErrorText(std::string_view systemText, std::uint32_t code);

}  // namespace halvora::runtime
