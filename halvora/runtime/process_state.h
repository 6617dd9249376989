// Small facts about the core's process shared by the start and stop paths.
#pragma once

#include <winsock2.h>
#include <windows.h>

namespace halvora::runtime {

// Every forced end of the core (STATUS_CONTROL_C_EXIT).
inline constexpr DWORD kForcedExitCode = 0xC000013A;
// What Windows reports as the exit code of a running process.
inline constexpr DWORD kStillActiveExitCode = 259;

// Whether a zero-time wait finds the process still running.
bool IsStillRunning(HANDLE process);

// The process's exit code, or the error code of reading it.
DWORD ExitCodeOrLastError(HANDLE process);

// Reads the exit code into code; leaves code as it was when that fails.
void ReadExitCodeInto(HANDLE process, DWORD& code);

}  // namespace halvora::runtime
