/*
 * Builds the process-wide table of system entry points from the real calls and wraps the few that
 * are not plain Windows functions: the package family name lookup, the steady clock, sleeping and
 * the timed process wait. System hands out one mutable table, created on first use, so every
 * caller sees the same entries.
 */
#include "system_calls.h"

#include <thread>

namespace halvora::runtime {

namespace {

using PackageFamilyNameFunction = LONG(WINAPI*)(UINT32*, PWSTR);

// Mingw-w64 declares no GetCurrentPackageFamilyName; systems without it have
// no package identity either.
LONG CurrentPackageFamilyName(UINT32* length, PWSTR name) {
    // Looked up once, on the first call, and kept for the life of the process; a missing kernel32
    // or export leaves it null.
    static const PackageFamilyNameFunction function = [] {
        const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        const FARPROC found = kernel != nullptr ? ::GetProcAddress(kernel, "GetCurrentPackageFamilyName") : nullptr;
        return reinterpret_cast<PackageFamilyNameFunction>(reinterpret_cast<void (*)()>(found));
    }();
    constexpr LONG kNoPackage = 15700;  // APPMODEL_ERROR_NO_PACKAGE
    // Without the export, callers get the same no-package code an unpackaged process gets, so
    // PackagedRuntimeDirectory returns empty and the unpackaged folder is used.
    return function != nullptr ? function(length, name) : kNoPackage;
}

std::chrono::steady_clock::time_point SteadyNow() { return std::chrono::steady_clock::now(); }

void SleepFor(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

DWORD WaitForProcess(HANDLE process, DWORD milliseconds) { return ::WaitForSingleObject(process, milliseconds); }

}  // namespace

SystemCalls RealSystemCalls() {
    return SystemCalls{
        .getExtendedTcpTable = ::GetExtendedTcpTable,
        .getBestRoute2 = ::GetBestRoute2,
        .getIfEntry2 = ::GetIfEntry2,
        .getConsoleProcessList = ::GetConsoleProcessList,
        .attachConsole = ::AttachConsole,
        .generateConsoleCtrlEvent = ::GenerateConsoleCtrlEvent,
        .freeConsole = ::FreeConsole,
        .createJobObjectW = ::CreateJobObjectW,
        .setInformationJobObject = ::SetInformationJobObject,
        .assignProcessToJobObject = ::AssignProcessToJobObject,
        .terminateProcess = ::TerminateProcess,
        .writeFile = ::WriteFile,
        .flushFileBuffers = ::FlushFileBuffers,
        .getCurrentPackageFamilyName = CurrentPackageFamilyName,
        .steadyNow = SteadyNow,
        .sleepFor = SleepFor,
        .waitForProcess = WaitForProcess,
    };
}

SystemCalls& System() {
    // A function-local static, so it is initialized once even when first reached from several
    // threads; entries changed later apply to every caller.
    static SystemCalls calls = RealSystemCalls();
    return calls;
}

}  // namespace halvora::runtime
