/*
 * Turns an HRESULT into readable UTF-8 text from the system's message table, or into a hexadecimal
 * fallback when the system has no text for it.
 */
#include "halvora/module/windows_runtime_error.h"

#include <cstdio>
#include <cwctype>

#include "common/win32/text_conversion.h"

namespace halvora::module {

std::string WindowsRuntimeErrorMessage(HRESULT code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length != 0 && buffer != nullptr) {
        text.assign(buffer, length);
    }
    // Released whenever the system allocated it, including when it reported zero characters.
    if (buffer != nullptr) {
        ::LocalFree(buffer);
    }
    // System messages end with a line break; stripping trailing whitespace removes it, and a text
    // of only whitespace becomes empty and takes the fallback.
    while (!text.empty() && std::iswspace(text.back())) {
        text.pop_back();
    }
    if (!text.empty()) {
        return morvane::win32::WideToUtf8(text);
    }
    // 40 bytes fit the 24-character prefix, eight hex digits and the terminator.
    char fallback[40];
    std::snprintf(fallback, sizeof fallback, "Windows Runtime error 0x%08lX", static_cast<unsigned long>(code));
    return fallback;
}

}  // namespace halvora::module
