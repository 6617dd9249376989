// The few system calls of the process manager that tests answer in place of
// the system: the ones Wine cannot answer (listener owners, best routes and
// interface rows, the console of the graceful stop, package identity), the
// failures no real system can be made to produce on demand (the core's job,
// writing the configuration file, a termination that does not take effect)
// and the clock of the long waits. Production code always runs the defaults,
// which are the real calls. Internal: not exported, changed only by tests.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <chrono>

namespace halvora::runtime {

struct SystemCalls {
    // IP Helper.
    DWORD(WINAPI* getExtendedTcpTable)(PVOID table, PDWORD size, BOOL order, ULONG family, TCP_TABLE_CLASS tableClass,
                                       ULONG reserved);
    NETIO_STATUS(WINAPI* getBestRoute2)(NET_LUID* interfaceLuid, NET_IFINDEX interfaceIndex,
                                        const SOCKADDR_INET* sourceAddress, const SOCKADDR_INET* destinationAddress,
                                        ULONG sortOptions, PMIB_IPFORWARD_ROW2 bestRoute,
                                        SOCKADDR_INET* bestSourceAddress);
    NETIO_STATUS(WINAPI* getIfEntry2)(PMIB_IF_ROW2 row);

    // Consoles, for the graceful stop.
    DWORD(WINAPI* getConsoleProcessList)(LPDWORD processIds, DWORD count);
    BOOL(WINAPI* attachConsole)(DWORD processId);
    BOOL(WINAPI* generateConsoleCtrlEvent)(DWORD event, DWORD processGroupId);
    BOOL(WINAPI* freeConsole)();

    // The core's kill-on-close job and its forced end.
    HANDLE(WINAPI* createJobObjectW)(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name);
    BOOL(WINAPI* setInformationJobObject)(HANDLE job, JOBOBJECTINFOCLASS infoClass, LPVOID info, DWORD length);
    BOOL(WINAPI* assignProcessToJobObject)(HANDLE job, HANDLE process);
    BOOL(WINAPI* terminateProcess)(HANDLE process, UINT exitCode);

    // Writing the temporary configuration file.
    BOOL(WINAPI* writeFile)(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
    BOOL(WINAPI* flushFileBuffers)(HANDLE file);

    // App model: GetCurrentPackageFamilyName (looked up in kernel32 at run time).
    LONG (*getCurrentPackageFamilyName)(UINT32* length, PWSTR name);

    // Clock of the readiness deadline, its polls and the pause between attempts,
    // and the timed waits for the core to end.
    std::chrono::steady_clock::time_point (*steadyNow)();
    void (*sleepFor)(std::chrono::milliseconds duration);
    DWORD (*waitForProcess)(HANDLE process, DWORD milliseconds);
};

// The process-wide table.
SystemCalls& System();

// The table with every entry set to the real call.
SystemCalls RealSystemCalls();

}  // namespace halvora::runtime
