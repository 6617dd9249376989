#include "halvora/module/module_system_calls.h"

#include "halvora/module/application_data.h"

namespace halvora::module {

namespace {

void ExitProcess(UINT exitCode) { ::ExitProcess(exitCode); }

void TerminateCurrentProcess(UINT exitCode) { ::TerminateProcess(::GetCurrentProcess(), exitCode); }

}  // namespace

ModuleSystemCalls RealModuleSystemCalls() {
    return ModuleSystemCalls{
        .applicationDataLocalFolder = ApplicationDataLocalFolder,
        .exitProcess = ExitProcess,
        .terminateCurrentProcess = TerminateCurrentProcess,
    };
}

ModuleSystemCalls& ModuleSystem() {
    static ModuleSystemCalls calls = RealModuleSystemCalls();
    return calls;
}

}  // namespace halvora::module
