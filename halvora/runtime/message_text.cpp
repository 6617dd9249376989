/*
 * Builds the fixed texts for trimming, exit codes and Windows errors used in the manager's
 * messages.
 */
#include "message_text.h"

#include <cctype>
#include <cstdio>

namespace halvora::runtime {

namespace {
constexpr std::string_view kNoSystemText = "Windows error";
}  // namespace

// Only unsigned char values reach isspace, which is undefined for negative char values.
bool IsSpace(unsigned char c) { return std::isspace(c) != 0; }

std::string Trim(std::string_view text) {
    std::size_t front = 0;
    std::size_t back = text.size();
    while (front < back && IsSpace(static_cast<unsigned char>(text[front]))) {
        ++front;
    }
    while (back > front && IsSpace(static_cast<unsigned char>(text[back - 1]))) {
        --back;
    }
    return std::string(text.substr(front, back - front));
}

std::string ExitCodeText(std::uint32_t code) {
    // Eight hexadecimal digits plus the terminator, enough for any 32-bit code.
    char hexadecimal[9];
    std::snprintf(hexadecimal, sizeof(hexadecimal), "%08X", static_cast<unsigned>(code));
    // For code 1 the result is "exit code 1 (0x00000001)".
    return "exit code " + std::to_string(code) + " (0x" + hexadecimal + ")";
}

std::string WindowsErrorText(std::string_view systemText, std::uint32_t code) {
    std::string text = Trim(systemText);
    if (text.empty()) {
        text = kNoSystemText;
    }
    // An empty system text with code 5 gives "Windows error (5)".
    return text + " (" + std::to_string(code) + ")";
}

}  // namespace halvora::runtime
