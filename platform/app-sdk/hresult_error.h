// The error that a failing platform call throws: an HRESULT and its text.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace winrt {

class hresult_error : public std::runtime_error {
public:
    hresult_error(HRESULT code, const std::string& what) : std::runtime_error(what), code_(code) {}
    [[nodiscard]] HRESULT code() const noexcept { return code_; }

private:
    HRESULT code_;
};

// Identifies one handler added to an event, for removing it again.
struct event_token {
    std::int64_t value = 0;
    explicit operator bool() const noexcept { return value != 0; }
};

}  // namespace winrt
