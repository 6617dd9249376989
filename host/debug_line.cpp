#include "host/debug_line.h"

#include <winsock2.h>
#include <windows.h>

#include <string>

namespace nuvexwin {

void DebugLine(std::wstring_view text) noexcept {
    try {
        std::wstring line(text);
        line += L'\n';
        ::OutputDebugStringW(line.c_str());
    } catch (...) {
        // Out of memory: the diagnostic is dropped rather than ending the caller.
    }
}

}  // namespace nuvexwin
