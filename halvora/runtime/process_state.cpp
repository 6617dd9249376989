/*
 * Thin wrappers over process-handle queries: a zero-time wait and two forms of reading the exit
 * code.
 */
#include "process_state.h"

namespace halvora::runtime {

// A failed wait, for example on an invalid handle, counts as not running.
bool IsStillRunning(HANDLE process) { return ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

DWORD ExitCodeOrLastError(HANDLE process) {
    DWORD code = 0;
    return ::GetExitCodeProcess(process, &code) ? code : ::GetLastError();
}

void ReadExitCodeInto(HANDLE process, DWORD& code) {
    DWORD read = 0;
    if (::GetExitCodeProcess(process, &read)) {
        code = read;
    }
}

}  // namespace halvora::runtime
