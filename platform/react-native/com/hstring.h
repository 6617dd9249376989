// An owned Windows Runtime string (HSTRING) and its conversions to the
// UTF-16 and UTF-8 texts used on either side of the ABI.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <winstring.h>

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "common/win32/text_conversion.h"

namespace morvane::com {

// The characters of a borrowed handle (a null handle is the empty text).
inline std::wstring_view View(HSTRING handle) noexcept {
    UINT32 length = 0;
    const wchar_t* buffer = ::WindowsGetStringRawBuffer(handle, &length);
    return {buffer, length};
}

class hstring {
public:
    hstring() noexcept = default;
    // Copies the text; throws std::bad_alloc when no string can be made.
    explicit hstring(std::wstring_view text) {
        if (FAILED(::WindowsCreateString(text.data(), static_cast<UINT32>(text.size()), &handle_))) {
            throw std::bad_alloc();
        }
    }
    static hstring FromUtf8(std::string_view text) { return hstring(win32::Utf8ToWide(text)); }
    // A new reference to a borrowed handle.
    static hstring Copy(HSTRING handle) {
        hstring result;
        if (FAILED(::WindowsDuplicateString(handle, &result.handle_))) {
            throw std::bad_alloc();
        }
        return result;
    }

    hstring(const hstring& other) : hstring(Copy(other.handle_)) {}
    hstring(hstring&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    hstring& operator=(const hstring& other) {
        if (this != &other) {
            *this = Copy(other.handle_);
        }
        return *this;
    }
    hstring& operator=(hstring&& other) noexcept {
        if (this != &other) {
            attach(std::exchange(other.handle_, nullptr));
        }
        return *this;
    }
    ~hstring() { attach(nullptr); }

    [[nodiscard]] HSTRING get() const noexcept { return handle_; }
    // Frees the string held and gives the slot for an [out] parameter.
    [[nodiscard]] HSTRING* put() noexcept {
        attach(nullptr);
        return &handle_;
    }
    void attach(HSTRING handle) noexcept {
        HSTRING previous = std::exchange(handle_, handle);
        if (previous != nullptr) {
            ::WindowsDeleteString(previous);
        }
    }
    [[nodiscard]] HSTRING detach() noexcept { return std::exchange(handle_, nullptr); }

    [[nodiscard]] std::wstring_view view() const noexcept { return View(handle_); }
    [[nodiscard]] bool empty() const noexcept { return view().empty(); }
    [[nodiscard]] std::wstring ToWide() const { return std::wstring(view()); }
    [[nodiscard]] std::string ToUtf8() const { return win32::WideToUtf8(view()); }

private:
    HSTRING handle_ = nullptr;
};

}  // namespace morvane::com
