#include "halvora/module/debug_line.h"

#include <winsock2.h>
#include <windows.h>

#include <string>

namespace halvora::module {

void DebugLine(std::string_view text) noexcept {
    try {
        std::string line(text);
        line += '\n';
        ::OutputDebugStringA(line.c_str());
    } catch (...) {
        // No memory for the line: the diagnostic is dropped, the caller carries on.
    }
}

}  // namespace halvora::module
