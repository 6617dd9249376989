// How a failing platform call during start-up ends the process.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string_view>

namespace nuvexwin {

// Writes one debug line naming the step and the error, then ends the process
// at once with the error as its exit code: no clean-up runs.
[[noreturn]] void EndProcessOnStartUpFailure(std::wstring_view step, HRESULT error) noexcept;

}  // namespace nuvexwin
