/*
 * Replaces the process-wide runtime::System() call table with static fakes while a FakeSystem
 * lives. The previous table is saved in saved_ and restored on destruction, and only one instance
 * may exist at a time. Each fake reaches its instance through Current(). It then injects the
 * failure a test armed, records the call, or forwards to the saved call. Route and interface
 * queries are answered from maps seeded by the constructor. TCP table rows for port 2080 get an
 * owner resolved from overrides, test listeners or the core's log. Sleeps and waits can
 * fast-forward by shifting a clock offset that SteadyNow adds.
 */
#include "fake_system.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "common/win32/unique_handle.h"
#include "halvora/runtime/console_control.h"
#include "halvora/runtime/listener_owner.h"
#include "halvora/runtime/path_text.h"
#include "halvora/runtime/runtime_paths.h"
#include "tests/support/win32/loopback.h"

namespace halvora::testing {

namespace {

// Set only between a FakeSystem's construction and destruction. Every static fake dereferences it.
FakeSystem* current = nullptr;
// Counts PortOccupant listeners that bound successfully; ResolveOwner treats a non-zero count as
// the test process owning the port.
std::atomic<int> occupantsHeld{0};

constexpr std::uint16_t kProxyPort = 2080;

// A file that cannot be opened yields an empty string, because the stream iterators then compare
// equal at once.
std::string ReadFileText(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A zero-timeout wait returns WAIT_TIMEOUT only for a running process. An id that cannot be opened
// counts as not alive.
bool ProcessIsAlive(DWORD processId) {
    morvane::win32::UniqueKernelHandle process(::OpenProcess(SYNCHRONIZE, FALSE, processId));
    return process && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// The process that the stand-in core's output names as listening on 2080:
// "INFO process <pid> listening on 127.0.0.1:2080 (...)".
DWORD CoreListeningPerLog(const std::wstring& logPath) {
    std::istringstream lines(ReadFileText(logPath));
    // The trailing space keeps a longer port such as 20800 from matching.
    const std::string marker = " listening on 127.0.0.1:" + std::to_string(kProxyPort) + " ";
    const std::string prefix = "INFO process ";
    std::string line;
    DWORD found = 0;
    // The last matching line wins, so a core that started again later replaces an earlier pid.
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) == 0 && line.find(marker) != std::string::npos) {
            // stoul reads the pid digits right after the prefix and stops at the following space.
            found = static_cast<DWORD>(std::stoul(line.substr(prefix.size())));
        }
    }
    // A pid whose process has already ended gives 0, just as no matching line does.
    return found != 0 && ProcessIsAlive(found) ? found : 0;
}

// Copies at most capacity-1 characters and always terminates, silently truncating long text. For
// example, a 300-character alias into 257 slots keeps 256 characters.
void CopyText(WCHAR* target, std::size_t capacity, const std::wstring& text) {
    const std::size_t count = std::min(text.size(), capacity - 1);
    std::wmemcpy(target, text.data(), count);
    target[count] = L'\0';
}

}  // namespace

// saved_ takes a copy of the table before any entry is replaced, so the forwarding calls and the
// destructor use the previous functions.
FakeSystem::FakeSystem() : saved_(runtime::System()) {
    if (current != nullptr) {
        throw std::logic_error("one FakeSystem at a time");
    }
    current = this;
    // By default the log searched for the core's pid is sing-box-process.log in the runtime
    // directory; a test may replace or clear this.
    locateProcessLog = [] { return runtime::JoinPath(runtime::RuntimeDirectory(), L"sing-box-process.log"); };
    // Both probes default to a passing answer: the tunnel index, a /1 split prefix, and next hop
    // 0, meaning on-link.
    routes[kFirstProbe] = FakeRoute{NO_ERROR, kTunInterfaceIndex, 1, 0};
    routes[kSecondProbe] = FakeRoute{NO_ERROR, kTunInterfaceIndex, 1, 0};
    interfaces[kTunInterfaceIndex] = FakeInterface{NO_ERROR, L"tun0", L"sing-tun Tunnel", true};
    interfaces[kPhysicalInterfaceIndex] = FakeInterface{NO_ERROR, L"Ethernet", L"Intel(R) Ethernet Connection", true};

    // Only these entries are replaced; every other call in the table stays as it was.
    runtime::SystemCalls& system = runtime::System();
    system.getExtendedTcpTable = GetExtendedTcpTable;
    system.getBestRoute2 = GetBestRoute2;
    system.getIfEntry2 = GetIfEntry2;
    system.getConsoleProcessList = GetConsoleProcessList;
    system.attachConsole = AttachConsole;
    system.generateConsoleCtrlEvent = GenerateConsoleCtrlEvent;
    system.freeConsole = FreeConsole;
    system.createJobObjectW = CreateJobObjectW;
    system.setInformationJobObject = SetInformationJobObject;
    system.assignProcessToJobObject = AssignProcessToJobObject;
    system.terminateProcess = TerminateProcess;
    system.writeFile = WriteFile;
    system.flushFileBuffers = FlushFileBuffers;
    system.getCurrentPackageFamilyName = GetCurrentPackageFamilyName;
    system.steadyNow = SteadyNow;
    system.sleepFor = SleepFor;
    system.waitForProcess = WaitForProcess;
}

// Break threads still use this object's mutex and fields, so they are joined before the table is
// restored and current is cleared.
FakeSystem::~FakeSystem() {
    for (std::thread& thread : breakThreads_) {
        thread.join();
    }
    runtime::System() = saved_;
    current = nullptr;
}

FakeSystem& FakeSystem::Current() { return *current; }

// Each lookup of the first probe pops one outcome; once the queue is empty, checks pass.
void FakeSystem::ScriptRouteChecks(std::deque<bool> outcomes) {
    std::lock_guard lock(mutex_);
    routeScript_ = std::move(outcomes);
}

// Returns a copy taken under the lock, since break calls may append concurrently.
std::vector<bool> FakeSystem::HandlerInstalledAtBreaks() const {
    std::lock_guard lock(mutex_);
    return handlerAtBreaks_;
}

std::optional<std::chrono::steady_clock::time_point> FakeSystem::CoreEndedOnBreakAt() const {
    // The client sees the core's end through its own wait, which may wake
    // before the break thread's wait does: let the break threads record it.
    std::unique_lock lock(mutex_);
    // Waits at most 10 s for every break thread to finish, then returns whatever end time was
    // recorded. This is nullopt if no break ended a core.
    breakThreadEnded_.wait_for(lock, std::chrono::seconds(10), [this] { return breakThreadsRunning_ == 0; });
    return coreEndedAt_;
}

std::vector<DWORD> FakeSystem::ProcessesToAssign() const {
    std::lock_guard lock(mutex_);
    return processesToAssign_;
}

std::vector<DWORD> FakeSystem::WaitsRequested() const {
    std::lock_guard lock(mutex_);
    return waits_;
}

// Only the four console calls go back to the real functions; the route, job, file and clock fakes
// stay in place.
void FakeSystem::UseRealConsole() {
    const runtime::SystemCalls real = runtime::RealSystemCalls();
    runtime::SystemCalls& system = runtime::System();
    system.getConsoleProcessList = real.getConsoleProcessList;
    system.attachConsole = real.attachConsole;
    system.generateConsoleCtrlEvent = real.generateConsoleCtrlEvent;
    system.freeConsole = real.freeConsole;
}

// Precedence: an explicit override first, then this process while a test listener holds the port,
// then the pid the core's log names. Otherwise 0.
DWORD FakeSystem::ResolveOwner() const {
    if (ownerOverride) {
        return *ownerOverride;
    }
    if (PortOccupant::Held() > 0) {
        return ::GetCurrentProcessId();
    }
    return locateProcessLog ? CoreListeningPerLog(locateProcessLog()) : 0;
}

// The size needed is the header up to the row array plus every row. With two rows that is
// offsetof(table) plus two row sizes.
DWORD FakeSystem::ScriptedTable(PVOID table, PDWORD size) {
    const std::vector<MIB_TCPROW_OWNER_PID>& rows = *scriptedRows;
    const DWORD needed =
        static_cast<DWORD>(offsetof(MIB_TCPTABLE_OWNER_PID, table) + rows.size() * sizeof(MIB_TCPROW_OWNER_PID));
    // A null or small buffer gets the needed size and ERROR_INSUFFICIENT_BUFFER, matching the
    // usual two-call pattern.
    if (table == nullptr || *size < needed) {
        *size = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    auto* target = static_cast<MIB_TCPTABLE_OWNER_PID*>(table);
    target->dwNumEntries = static_cast<DWORD>(rows.size());
    std::memcpy(target->table, rows.data(), rows.size() * sizeof(MIB_TCPROW_OWNER_PID));
    return NO_ERROR;
}

DWORD WINAPI FakeSystem::GetExtendedTcpTable(PVOID table, PDWORD size, BOOL order, ULONG family,
                                             TCP_TABLE_CLASS tableClass, ULONG reserved) {
    FakeSystem& fake = Current();
    // The index counts every query, including failed ones, and is handed to the beforeTableQuery
    // hook.
    const int index = fake.tableQueries_.fetch_add(1);
    if (fake.beforeTableQuery) {
        fake.beforeTableQuery(index);
    }
    if (fake.tableFailure) {
        return *fake.tableFailure;
    }
    // Only calls that pass a buffer are made to grow: each grows the required size by one row,
    // forcing the caller to query again.
    if (table != nullptr && fake.growBeforeFetches > 0) {
        --fake.growBeforeFetches;
        *size += sizeof(MIB_TCPROW_OWNER_PID);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    if (fake.scriptedRows) {
        return fake.ScriptedTable(table, size);
    }
    // Without scripted rows the real table is fetched, and then only its owner fields for the
    // proxy port are rewritten.
    const DWORD result = fake.saved_.getExtendedTcpTable(table, size, order, family, tableClass, reserved);
    if (result != NO_ERROR || table == nullptr) {
        return result;
    }
    auto* rows = static_cast<MIB_TCPTABLE_OWNER_PID*>(table);
    // TablePortField turns the port into the table's field form, and only the low 16 bits of
    // dwLocalPort are compared with it.
    const std::uint32_t proxyPort = runtime::TablePortField(kProxyPort);
    for (DWORD row = 0; row < rows->dwNumEntries; ++row) {
        MIB_TCPROW_OWNER_PID& entry = rows->table[row];
        // A row is rewritten when its owner is unknown (0), or in every case while an override is
        // set.
        if ((entry.dwLocalPort & 0xFFFFu) == proxyPort && (entry.dwOwningPid == 0 || fake.ownerOverride)) {
            entry.dwOwningPid = fake.ResolveOwner();
        }
    }
    return result;
}

NETIO_STATUS WINAPI FakeSystem::GetBestRoute2(NET_LUID*, NET_IFINDEX, const SOCKADDR_INET*,
                                              const SOCKADDR_INET* destination, ULONG, PMIB_IPFORWARD_ROW2 route,
                                              SOCKADDR_INET*) {
    FakeSystem& fake = Current();
    // Every lookup is counted, whichever address it asks for.
    fake.bestRouteLookups_.fetch_add(1);
    const std::uint32_t address = ntohl(destination->Ipv4.sin_addr.s_addr);
    // Only first-probe lookups start a new check: they bump the check counter, run the hook and
    // pop the script, so the second probe shares its check's outcome.
    if (address == kFirstProbe) {
        const int index = fake.routeChecks_.fetch_add(1);
        if (fake.onRouteCheck) {
            fake.onRouteCheck(index);
        }
        std::lock_guard lock(fake.mutex_);
        fake.currentCheckPasses_ = true;
        if (!fake.routeScript_.empty()) {
            fake.currentCheckPasses_ = fake.routeScript_.front();
            fake.routeScript_.pop_front();
        }
    }
    FakeRoute answer;
    {
        std::lock_guard lock(fake.mutex_);
        const auto found = fake.routes.find(address);
        if (found == fake.routes.end()) {
            // An address missing from the map answers ERROR_NOT_FOUND.
            return ERROR_NOT_FOUND;
        }
        answer = found->second;
        // A scripted failing check replaces the first probe's answer with a /0 route through the
        // physical adapter with a gateway.
        if (!fake.currentCheckPasses_ && address == kFirstProbe) {
            answer = FakeRoute{NO_ERROR, kPhysicalInterfaceIndex, 0, 0xC0A80101u};
        }
    }
    if (answer.status != NO_ERROR) {
        return answer.status;
    }
    *route = MIB_IPFORWARD_ROW2{};
    route->InterfaceIndex = answer.interfaceIndex;
    route->InterfaceLuid.Value = answer.interfaceIndex;
    route->DestinationPrefix.PrefixLength = answer.prefixLength;
    route->DestinationPrefix.Prefix.Ipv4.sin_family = AF_INET;
    route->NextHop.Ipv4.sin_family = AF_INET;
    route->NextHop.Ipv4.sin_addr.s_addr = htonl(answer.nextHop);
    return NO_ERROR;
}

NETIO_STATUS WINAPI FakeSystem::GetIfEntry2(PMIB_IF_ROW2 row) {
    FakeSystem& fake = Current();
    std::lock_guard lock(fake.mutex_);
    // Interfaces are looked up by the index the caller filled in. Unknown indexes give
    // ERROR_FILE_NOT_FOUND.
    const auto found = fake.interfaces.find(row->InterfaceIndex);
    if (found == fake.interfaces.end()) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (found->second.status != NO_ERROR) {
        return found->second.status;
    }
    CopyText(row->Alias, std::size(row->Alias), found->second.alias);
    CopyText(row->Description, std::size(row->Description), found->second.description);
    row->OperStatus = found->second.up ? IfOperStatusUp : IfOperStatusDown;
    return NO_ERROR;
}

DWORD WINAPI FakeSystem::GetConsoleProcessList(LPDWORD ids, DWORD count) {
    // Reports the configured count but fills only the first slot, with this process's id.
    const DWORD answer = Current().consoleProcessCount;
    if (answer != 0 && count > 0) {
        ids[0] = ::GetCurrentProcessId();
    }
    return answer;
}

BOOL WINAPI FakeSystem::AttachConsole(DWORD processId) {
    FakeSystem& fake = Current();
    if (fake.attachFailure) {
        ::SetLastError(*fake.attachFailure);
        return FALSE;
    }
    // Remembers the attached process, so a later break knows which core to end.
    fake.attachedProcess_ = processId;
    return TRUE;
}

BOOL WINAPI FakeSystem::GenerateConsoleCtrlEvent(DWORD, DWORD) {
    FakeSystem& fake = Current();
    // Probing works by removing the handler and then restoring it. Each break records whether the
    // handler was installed at that moment.
    fake.breaksSent_.fetch_add(1);
    // Removing succeeds only when the handler is installed; put it back.
    const bool installed = ::SetConsoleCtrlHandler(runtime::IgnoreConsoleControl, FALSE) != FALSE;
    if (installed) {
        ::SetConsoleCtrlHandler(runtime::IgnoreConsoleControl, TRUE);
    }
    {
        std::lock_guard lock(fake.mutex_);
        fake.handlerAtBreaks_.push_back(installed);
    }
    // An armed break failure is returned after the handler state was recorded.
    if (fake.breakFailure) {
        ::SetLastError(*fake.breakFailure);
        return FALSE;
    }
    if (fake.breakEndsCore) {
        // The core's own break handler ends it with exit code 0.
        morvane::win32::UniqueKernelHandle core(
            ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, fake.attachedProcess_));
        // The delay is copied now, because the thread reads it later.
        const std::chrono::milliseconds delay = fake.breakDelay;
        {
            std::lock_guard lock(fake.mutex_);
            // Counted before the thread starts, so CoreEndedOnBreakAt cannot see zero running
            // threads too early.
            ++fake.breakThreadsRunning_;
        }
        // The handle is moved into the thread, which then owns it and closes it when it finishes.
        fake.breakThreads_.emplace_back([&fake, delay, process = std::move(core)] {
            std::this_thread::sleep_for(delay);
            ::TerminateProcess(process.get(), 0);
            ::WaitForSingleObject(process.get(), INFINITE);
            // The time is taken only after the core has ended, then stored under the lock before
            // waking any waiter.
            const auto endedAt = std::chrono::steady_clock::now();
            std::lock_guard lock(fake.mutex_);
            fake.coreEndedAt_ = endedAt;
            --fake.breakThreadsRunning_;
            fake.breakThreadEnded_.notify_all();
        });
    }
    return TRUE;
}

BOOL WINAPI FakeSystem::FreeConsole() {
    // Detaching only counts; the real console is not released.
    Current().detaches_.fetch_add(1);
    return TRUE;
}

HANDLE WINAPI FakeSystem::CreateJobObjectW(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name) {
    FakeSystem& fake = Current();
    // Armed failures set the last error and fail, as the real call would; otherwise the call is
    // forwarded.
    if (fake.jobCreationFailure) {
        ::SetLastError(*fake.jobCreationFailure);
        return nullptr;
    }
    return fake.saved_.createJobObjectW(attributes, name);
}

BOOL WINAPI FakeSystem::SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS infoClass, LPVOID info, DWORD length) {
    FakeSystem& fake = Current();
    if (fake.killOnCloseFailure) {
        ::SetLastError(*fake.killOnCloseFailure);
        return FALSE;
    }
    return fake.saved_.setInformationJobObject(job, infoClass, info, length);
}

BOOL WINAPI FakeSystem::AssignProcessToJobObject(HANDLE job, HANDLE process) {
    FakeSystem& fake = Current();
    {
        std::lock_guard lock(fake.mutex_);
        // The pid is recorded before any armed throw or failure, so failed assignments still
        // appear in ProcessesToAssign.
        fake.processesToAssign_.push_back(::GetProcessId(process));
    }
    if (fake.assignThrows) {
        throw std::runtime_error("job assignment threw");
    }
    if (fake.assignFailure) {
        ::SetLastError(*fake.assignFailure);
        return FALSE;
    }
    return fake.saved_.assignProcessToJobObject(job, process);
}

BOOL WINAPI FakeSystem::TerminateProcess(HANDLE process, UINT exitCode) {
    FakeSystem& fake = Current();
    // With terminationIgnored the call reports success without ending the process.
    return fake.terminationIgnored ? TRUE : fake.saved_.terminateProcess(process, exitCode);
}

BOOL WINAPI FakeSystem::WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
    FakeSystem& fake = Current();
    // A failed write reports zero bytes written along with the armed error.
    if (fake.writeFailure) {
        *written = 0;
        ::SetLastError(*fake.writeFailure);
        return FALSE;
    }
    // A short write forwards one byte fewer, so the caller sees written below count. For example,
    // a 100-byte buffer writes 99 bytes.
    return fake.saved_.writeFile(file, buffer, fake.shortWrite && count > 0 ? count - 1 : count, written, overlapped);
}

BOOL WINAPI FakeSystem::FlushFileBuffers(HANDLE file) {
    FakeSystem& fake = Current();
    if (fake.flushFailure) {
        ::SetLastError(*fake.flushFailure);
        return FALSE;
    }
    return fake.saved_.flushFileBuffers(file);
}

LONG FakeSystem::GetCurrentPackageFamilyName(UINT32* length, PWSTR name) {
    const std::optional<std::wstring>& family = Current().packageFamilyName;
    if (!family) {
        return 15700;  // APPMODEL_ERROR_NO_PACKAGE
    }
    // The length includes the terminator; for the family F it is 2.
    const auto needed = static_cast<UINT32>(family->size() + 1);
    // A null buffer or a short length returns the needed length with ERROR_INSUFFICIENT_BUFFER, so
    // callers must query twice.
    if (name == nullptr || *length < needed) {
        *length = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::wmemcpy(name, family->c_str(), needed);
    *length = needed;
    return ERROR_SUCCESS;
}

std::chrono::steady_clock::time_point FakeSystem::SteadyNow() {
    // The real clock plus every skipped interval, so fast-forwarded sleeps and waits look as if
    // they had fully passed.
    return std::chrono::steady_clock::now() +
           std::chrono::microseconds(Current().clockOffsetMicroseconds_.load());
}

void FakeSystem::SleepFor(std::chrono::milliseconds duration) {
    FakeSystem& fake = Current();
    // Short sleeps, or any sleep without fastForward, really happen.
    if (!fake.fastForward || duration <= fake.realSleep) {
        std::this_thread::sleep_for(duration);
        return;
    }
    // A long sleep lasts only realSleep, and the rest is added to the clock. For example, 5000 ms
    // with a realSleep of 10 ms sleeps 10 ms and adds 4,990,000 µs.
    std::this_thread::sleep_for(fake.realSleep);
    fake.clockOffsetMicroseconds_.fetch_add(
        std::chrono::duration_cast<std::chrono::microseconds>(duration - fake.realSleep).count());
}

DWORD FakeSystem::WaitForProcess(HANDLE process, DWORD milliseconds) {
    FakeSystem& fake = Current();
    {
        std::lock_guard lock(fake.mutex_);
        // Every requested timeout is recorded before any capping.
        fake.waits_.push_back(milliseconds);
    }
    const auto cap = static_cast<DWORD>(fake.realWaitCap.count());
    if (!fake.fastForward || milliseconds <= cap) {
        return ::WaitForSingleObject(process, milliseconds);
    }
    const DWORD result = ::WaitForSingleObject(process, cap);
    // The clock skips ahead only on a timeout: a process that ended within the cap leaves time
    // unchanged. For example, 3000 ms with a 50 ms cap adds 2,950,000 µs.
    if (result == WAIT_TIMEOUT) {
        fake.clockOffsetMicroseconds_.fetch_add(static_cast<std::int64_t>(milliseconds - cap) * 1000);
    }
    return result;
}

PortOccupant::PortOccupant(const char* address, std::uint16_t port) {
    EnsureWinsock();
    // The socket is made non-inheritable, here and again below, so a process started meanwhile
    // does not inherit the listener.
    socket_ = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket_ == INVALID_SOCKET) {
        return;
    }
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket_), HANDLE_FLAG_INHERIT, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &local.sin_addr);
    // If bind or listen fails, the socket is closed and left invalid, and the held count is not
    // raised.
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 || ::listen(socket_, 4) != 0) {
        ::closesocket(socket_);
        socket_ = INVALID_SOCKET;
        return;
    }
    // Counted only after a successful listen, to match the destructor, which decrements only for a
    // valid socket.
    occupantsHeld.fetch_add(1);
}

PortOccupant::~PortOccupant() {
    if (socket_ != INVALID_SOCKET) {
        ::closesocket(socket_);
        occupantsHeld.fetch_sub(1);
    }
}

// The number of test listeners currently holding their ports.
int PortOccupant::Held() { return occupantsHeld.load(); }

}  // namespace halvora::testing
