/*
 * Builds the text of a Winsock or Windows error code from the system message table, with the code
 * appended in parentheses.
 */
#include "socket_error.h"

#include <windows.h>

namespace morvane::core {

std::string SocketErrorText(int code) {
    char* buffer = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string message(buffer != nullptr ? buffer : "", length);
    if (buffer != nullptr) {
        ::LocalFree(buffer);
    }
    // Strips the line break, trailing spaces and final period that system messages end with, so
    // the appended code follows the sentence directly.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) {
        message = "Windows error";
    }
    return message + " (" + std::to_string(code) + ")";
}

}  // namespace morvane::core
