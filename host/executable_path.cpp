#include "host/executable_path.h"

#include <winsock2.h>
#include <windows.h>

#include <vector>

#include "host/host_constants.h"

namespace nuvexwin {

std::wstring GetExecutablePath() {
    std::vector<wchar_t> buffer(kPathBufferLength);
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), kPathBufferLength);
    // A path that fills the buffer was cut short.
    if (length == 0 || length >= kPathBufferLength) {
        return {};
    }
    return std::wstring(buffer.data(), length);
}

}  // namespace nuvexwin
