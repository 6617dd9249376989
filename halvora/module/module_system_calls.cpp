/*
 * Builds the process-wide table of system calls with every entry set to the real call; the
 * reference ModuleSystem returns lets its holders replace entries.
 */
#include "halvora/module/module_system_calls.h"

#include "halvora/module/application_data.h"
#include "halvora/module/device_identifier.h"

namespace halvora::module {

namespace {

// The :: prefix reaches the Win32 function; unqualified, this name would call itself.
void ExitProcess(UINT exitCode) { ::ExitProcess(exitCode); }

void TerminateCurrentProcess(UINT exitCode) { ::TerminateProcess(::GetCurrentProcess(), exitCode); }

}  // namespace

ModuleSystemCalls RealModuleSystemCalls() {
    return ModuleSystemCalls{
        .applicationDataLocalFolder = ApplicationDataLocalFolder,
        .exitProcess = ExitProcess,
        .terminateCurrentProcess = TerminateCurrentProcess,
        .publisherSystemIdentifier = PublisherSystemIdentifier,
    };
}

ModuleSystemCalls& ModuleSystem() {
    // Built on the first call, then shared by every caller.
    static ModuleSystemCalls calls = RealModuleSystemCalls();
    return calls;
}

}  // namespace halvora::module
