// Answers the process manager's system seam in tests, for what Wine cannot
// answer: who owns the proxy listener, the best routes and interface rows,
// the console of the graceful stop, package identity; when asked, failures
// of the core's job, of writing its configuration and of its termination;
// and, when asked, a clock that runs the long waits fast. Everything else
// stays real.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "halvora/runtime/system_calls.h"

namespace halvora::testing {

// The best route to one probe address, as the fake network answers it.
struct FakeRoute {
    NETIO_STATUS status = NO_ERROR;
    NET_IFINDEX interfaceIndex = 0;
    UINT8 prefixLength = 1;
    std::uint32_t nextHop = 0;  // host byte order; 0: on-link
};

// One interface row of the fake network.
struct FakeInterface {
    NETIO_STATUS status = NO_ERROR;
    std::wstring alias;
    std::wstring description;
    bool up = true;
};

inline constexpr NET_IFINDEX kTunInterfaceIndex = 7;
inline constexpr NET_IFINDEX kPhysicalInterfaceIndex = 3;
inline constexpr std::uint32_t kFirstProbe = 0x01010101u;   // 1.1.1.1
inline constexpr std::uint32_t kSecondProbe = 0xDF050505u;  // 223.5.5.5

// Installed for its lifetime; one at a time per process.
class FakeSystem {
public:
    FakeSystem();
    ~FakeSystem();
    FakeSystem(const FakeSystem&) = delete;
    FakeSystem& operator=(const FakeSystem&) = delete;

    // --- listener table
    // The real table is read; a row on port 2080 whose owner Wine reports as 0
    // is named after who really listens: this process while it holds a
    // PortOccupant, else the core whose process log says it listens there
    // (found with LocateProcessLog), else it stays 0.
    std::function<std::wstring()> locateProcessLog;
    // Names this process as the owner of every row on port 2080 instead.
    std::optional<DWORD> ownerOverride;
    // Replaces the real table with these rows.
    std::optional<std::vector<MIB_TCPROW_OWNER_PID>> scriptedRows;
    // The next N fetches find that the table grew since the size query.
    int growBeforeFetches = 0;
    // Every query fails with this result.
    std::optional<DWORD> tableFailure;
    // Called before each table query with its index (0, 1, ...).
    std::function<void(int)> beforeTableQuery;
    int TableQueries() const { return tableQueries_.load(); }

    // --- routes and interfaces
    // Both probes through "tun0" (index 7, up, /1, on-link) unless changed.
    std::map<std::uint32_t, FakeRoute> routes;
    std::map<NET_IFINDEX, FakeInterface> interfaces;
    // Outcome of the next route checks, one entry per check (consumed at the
    // lookup of 1.1.1.1): true leaves the network as it is, false answers the
    // first probe through the physical adapter "Ethernet" (index 3).
    void ScriptRouteChecks(std::deque<bool> outcomes);
    // Called at the start of each route check with its index.
    std::function<void(int)> onRouteCheck;
    int RouteChecks() const { return routeChecks_.load(); }
    int BestRouteLookups() const { return bestRouteLookups_.load(); }

    // --- console of the graceful stop
    DWORD consoleProcessCount = 0;               // what GetConsoleProcessList answers
    std::optional<DWORD> attachFailure;          // AttachConsole fails with it
    std::optional<DWORD> breakFailure;           // GenerateConsoleCtrlEvent fails with it
    bool breakEndsCore = true;                   // the core exits with 0 after breakDelay
    std::chrono::milliseconds breakDelay{0};
    int BreaksSent() const { return breaksSent_.load(); }
    int Detaches() const { return detaches_.load(); }
    // Whether IgnoreConsoleControl was installed when each break was sent.
    std::vector<bool> HandlerInstalledAtBreaks() const;
    // When the core ended on the fake break (steady clock); waits up to 10 s
    // for the fake's break threads to see the end.
    std::optional<std::chrono::steady_clock::time_point> CoreEndedOnBreakAt() const;
    // Puts the real console calls back (what Wine does: attach fails).
    void UseRealConsole();

    // --- the core's job and its forced end
    std::optional<DWORD> jobCreationFailure;   // CreateJobObjectW fails with it
    std::optional<DWORD> killOnCloseFailure;   // SetInformationJobObject fails with it
    std::optional<DWORD> assignFailure;        // AssignProcessToJobObject fails with it
    bool assignThrows = false;                 // AssignProcessToJobObject throws std::runtime_error
    bool terminationIgnored = false;           // TerminateProcess succeeds and does nothing
    // Ids of the processes that were to be put into a job, in order.
    std::vector<DWORD> ProcessesToAssign() const;

    // --- writing the configuration file
    std::optional<DWORD> writeFailure;  // WriteFile fails with it
    bool shortWrite = false;            // WriteFile succeeds but writes one byte less
    std::optional<DWORD> flushFailure;  // FlushFileBuffers fails with it

    // --- package identity
    std::optional<std::wstring> packageFamilyName;

    // --- clock
    // On: pauses really sleep only realSleep and timed waits wait at most
    // realWaitCap, while the seam's clock moves on by the full amount.
    std::atomic<bool> fastForward{false};
    std::chrono::milliseconds realSleep{2};
    std::chrono::milliseconds realWaitCap{300};
    // Timed waits for the core to end, in the order asked for (milliseconds).
    std::vector<DWORD> WaitsRequested() const;

    static FakeSystem& Current();

private:
    static DWORD WINAPI GetExtendedTcpTable(PVOID table, PDWORD size, BOOL order, ULONG family,
                                            TCP_TABLE_CLASS tableClass, ULONG reserved);
    static NETIO_STATUS WINAPI GetBestRoute2(NET_LUID*, NET_IFINDEX, const SOCKADDR_INET*,
                                             const SOCKADDR_INET* destination, ULONG, PMIB_IPFORWARD_ROW2 route,
                                             SOCKADDR_INET*);
    static NETIO_STATUS WINAPI GetIfEntry2(PMIB_IF_ROW2 row);
    static DWORD WINAPI GetConsoleProcessList(LPDWORD ids, DWORD count);
    static BOOL WINAPI AttachConsole(DWORD processId);
    static BOOL WINAPI GenerateConsoleCtrlEvent(DWORD event, DWORD group);
    static BOOL WINAPI FreeConsole();
    static HANDLE WINAPI CreateJobObjectW(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name);
    static BOOL WINAPI SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS infoClass, LPVOID info, DWORD length);
    static BOOL WINAPI AssignProcessToJobObject(HANDLE job, HANDLE process);
    static BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode);
    static BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
    static BOOL WINAPI FlushFileBuffers(HANDLE file);
    static LONG GetCurrentPackageFamilyName(UINT32* length, PWSTR name);
    static std::chrono::steady_clock::time_point SteadyNow();
    static void SleepFor(std::chrono::milliseconds duration);
    static DWORD WaitForProcess(HANDLE process, DWORD milliseconds);

    DWORD ResolveOwner() const;
    DWORD ScriptedTable(PVOID table, PDWORD size);

    runtime::SystemCalls saved_;
    mutable std::mutex mutex_;
    std::deque<bool> routeScript_;
    bool currentCheckPasses_ = true;
    std::atomic<int> tableQueries_{0};
    std::atomic<int> routeChecks_{0};
    std::atomic<int> bestRouteLookups_{0};
    std::atomic<int> breaksSent_{0};
    std::atomic<int> detaches_{0};
    std::vector<bool> handlerAtBreaks_;
    std::optional<std::chrono::steady_clock::time_point> coreEndedAt_;
    int breakThreadsRunning_ = 0;
    mutable std::condition_variable breakThreadEnded_;
    std::vector<DWORD> waits_;
    std::vector<DWORD> processesToAssign_;
    DWORD attachedProcess_ = 0;
    std::atomic<std::int64_t> clockOffsetMicroseconds_{0};
    std::vector<std::thread> breakThreads_;
};

// A listener on port 2080 held by this test process; the fake names this
// process as its owner. Not inheritable, so a core started meanwhile does
// not keep it open.
class PortOccupant {
public:
    explicit PortOccupant(const char* address = "127.0.0.1", std::uint16_t port = 2080);
    ~PortOccupant();
    PortOccupant(const PortOccupant&) = delete;
    PortOccupant& operator=(const PortOccupant&) = delete;

    [[nodiscard]] bool listening() const { return socket_ != INVALID_SOCKET; }
    static int Held();

private:
    SOCKET socket_ = INVALID_SOCKET;
};

}  // namespace halvora::testing
