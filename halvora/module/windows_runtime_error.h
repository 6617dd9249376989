// A failed Windows Runtime call as an exception: its HRESULT and its message.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <stdexcept>
#include <string>

namespace halvora::module {

// The system's message text for `code` as UTF-8 without the trailing line
// break, or "Windows Runtime error 0x" + eight hexadecimal digits when the
// system has none.
std::string WindowsRuntimeErrorMessage(HRESULT code);

// what() is the message (UTF-8).
class WindowsRuntimeError : public std::runtime_error {
public:
    explicit WindowsRuntimeError(HRESULT code) : std::runtime_error(WindowsRuntimeErrorMessage(code)), code_(code) {}

    [[nodiscard]] HRESULT code() const noexcept { return code_; }

private:
    HRESULT code_;
};

// Throws WindowsRuntimeError when `result` is a failure.
inline void ThrowIfFailed(HRESULT result) {
    if (FAILED(result)) {
        throw WindowsRuntimeError(result);
    }
}

}  // namespace halvora::module
