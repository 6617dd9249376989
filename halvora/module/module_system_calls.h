// The system calls of the module that tests answer in place of the system:
// the application data's local folder (which needs package identity, which a
// test process never has) and the two ways the process ends, so that what
// quitApp does before it ends the process can be watched in-process; and the
// publisher-scoped device identifier (Wine has no SystemIdentification).
// Production code always runs the defaults, the real calls. Internal: not
// exported, changed only by tests.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

namespace halvora::module {

struct ModuleSystemCalls {
    // Windows.Storage.ApplicationData.Current.LocalFolder.Path through its
    // Windows Runtime ABI: S_OK and the path, or the failing HRESULT.
    HRESULT (*applicationDataLocalFolder)(std::wstring& path);
    // ExitProcess.
    void (*exitProcess)(UINT exitCode);
    // TerminateProcess of the current process.
    void (*terminateCurrentProcess)(UINT exitCode);
    // SystemIdentification.GetSystemIdForPublisher's source and its Id
    // encoded as hexadecimal text (none when the source is None): S_OK, or
    // the failing HRESULT.
    HRESULT (*publisherSystemIdentifier)(INT32& source, std::wstring& hexIdentifier);
};

// The process-wide table.
ModuleSystemCalls& ModuleSystem();

// The table with every entry set to the real call.
ModuleSystemCalls RealModuleSystemCalls();

}  // namespace halvora::module
