#include "host/start_up_failure.h"

#include <cwchar>
#include <string>

#include "host/debug_line.h"

namespace nuvexwin {

void EndProcessOnStartUpFailure(std::wstring_view step, HRESULT error) noexcept {
    wchar_t code[16];
    std::swprintf(code, std::size(code), L"0x%08lX", static_cast<unsigned long>(error));
    try {
        DebugLine(std::wstring(step) + L" failed during start-up (" + code + L").");
    } catch (...) {
        // Out of memory: end the process without the line.
    }
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(error));
    // TerminateProcess on the own process does not return.
    ::ExitProcess(static_cast<UINT>(error));
}

}  // namespace nuvexwin
