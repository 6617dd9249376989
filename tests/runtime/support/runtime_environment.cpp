#include "runtime_environment.h"

#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <sstream>

#include "common/win32/text_conversion.h"
#include "common/win32/unique_handle.h"
#include "halvora/config/share_link_parser.h"
#include "halvora/config/singbox_config_generator.h"
#include "halvora/runtime/path_text.h"
#include "halvora/runtime/runtime_paths.h"
#include "tests/support/win32/loopback.h"

namespace halvora::testing {

namespace {

// The first call returns the buffer size including the terminating null; the second returns the
// count without it, so the resize drops that null. A result of 0 means the variable is unset, and
// restoring nullopt later removes it.
std::optional<std::wstring> ReadVariable(const std::wstring& name) {
    const DWORD length = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (length == 0) {
        return std::nullopt;
    }
    std::wstring value(length, L'\0');
    const DWORD written = ::GetEnvironmentVariableW(name.c_str(), value.data(), length);
    value.resize(written);
    return value;
}

// Everything up to and including this tag is cut from a native log line. For example, "12:00
// [Halvora][sing-box] started" becomes "started".
constexpr char kTag[] = "[Halvora][sing-box] ";

}  // namespace

// name_ is declared before previous_, so it is already initialised when ReadVariable reads it; the
// old value is captured before the new one is set.
ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::wstring name, const std::optional<std::wstring>& value)
    : name_(std::move(name)), previous_(ReadVariable(name_)) {
    ::SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    ::SetEnvironmentVariableW(name_.c_str(), previous_ ? previous_->c_str() : nullptr);
}

// folder_ is declared before variable_, so the folder exists before the variable points at it. The
// variable is also restored before the folder is destroyed.
LocalAppData::LocalAppData() : variable_(L"LOCALAPPDATA", folder_.path()) {}

std::string LocalAppData::NativeLogText() const { return ReadWholeFile(runtimeFile(L"sing-box-native.log")); }

std::string LocalAppData::ProcessLogText() const { return ReadWholeFile(runtimeFile(L"sing-box-process.log")); }

std::vector<std::string> LocalAppData::NativeLogMessages() const {
    std::vector<std::string> messages;
    std::istringstream lines(NativeLogText());
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t tag = line.find(kTag);
        // A line without the tag is kept whole rather than dropped.
        messages.push_back(tag == std::string::npos ? line : line.substr(tag + std::strlen(kTag)));
    }
    return messages;
}

CoreBehaviour::CoreBehaviour(const std::wstring& directives)
    : variable_(L"MORVANE_CORE_TEST_BEHAVIOUR", directives) {}

namespace {

constexpr std::uint16_t kProxyPort = 2080;

// The owners of IPv4 listeners on the port as the system lists them (Wine
// lists none: it reports owner 0).
std::vector<DWORD> ListenerOwners(std::uint16_t port) {
    std::vector<DWORD> owners;
    // A first call with no buffer only asks for the size. Any result other than
    // ERROR_INSUFFICIENT_BUFFER yields an empty list.
    ULONG size = 0;
    if (::GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0) !=
        ERROR_INSUFFICIENT_BUFFER) {
        return owners;
    }
    std::vector<unsigned char> buffer(size);
    auto* table = reinterpret_cast<MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    if (::GetExtendedTcpTable(table, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0) != NO_ERROR) {
        return owners;
    }
    for (DWORD row = 0; row < table->dwNumEntries; ++row) {
        // dwLocalPort holds the port in network byte order, hence ntohs. Rows with owner 0, which
        // is what Wine reports, are skipped.
        if (ntohs(static_cast<u_short>(table->table[row].dwLocalPort)) == port && table->table[row].dwOwningPid != 0) {
            owners.push_back(table->table[row].dwOwningPid);
        }
    }
    return owners;
}

}  // namespace

::testing::AssertionResult ProxyPortIsFree() {
    EnsureWinsock();
    morvane::win32::UniqueSocket probe(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    // With exclusive use the bind fails even where another socket would let this one share the
    // address.
    BOOL exclusive = TRUE;
    ::setsockopt(probe.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof(exclusive));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kProxyPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If the socket itself could not be created, that also falls through to the failure path.
    if (probe && ::bind(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        return ::testing::AssertionSuccess();
    }
    const int error = ::WSAGetLastError();
    ::testing::AssertionResult held = ::testing::AssertionFailure();
    held << "127.0.0.1:" << kProxyPort << " is held by another program";
    const std::vector<DWORD> owners = ListenerOwners(kProxyPort);
    if (owners.empty()) {
        held << " (the listener table does not name it)";
    } else {
        // Only the first owner is named, even when several rows match.
        held << " (process " << owners.front() << ")";
    }
    held << ", so the stand-in core cannot listen there; bind failed with " << error
         << ". This is no fault of the code under test: free the port and run again.";
    return held;
}

std::string GeneratedConfiguration() {
    const std::optional<NodeConfig> node = parseShareLink("ss://YWVzLTI1Ni1nY206cGFzcw==@192.0.2.1:8388#Home");
    return generateSingBoxConfig(*node).value();
}

bool ProcessIsRunning(DWORD processId) {
    morvane::win32::UniqueKernelHandle process(::OpenProcess(SYNCHRONIZE, FALSE, processId));
    // A zero wait reports WAIT_TIMEOUT only while the process is unsignalled. If the process
    // cannot be opened, it counts as not running.
    return process && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

void EndProcess(DWORD processId, DWORD exitCode) {
    morvane::win32::UniqueKernelHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId));
    if (process) {
        ::TerminateProcess(process.get(), exitCode);
        ::WaitForSingleObject(process.get(), 10000);
    }
}

bool WaitForProcessEnd(DWORD processId, std::chrono::milliseconds timeout) {
    morvane::win32::UniqueKernelHandle process(::OpenProcess(SYNCHRONIZE, FALSE, processId));
    // If the process cannot be opened, it is taken to have ended already, so the result is true.
    return !process || ::WaitForSingleObject(process.get(), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

std::wstring BuiltCorePath() { return std::wstring(MORVANE_APP_DIR) + L"\\MorvaneCore.exe"; }

std::wstring TestHostPath() { return runtime::JoinPath(runtime::HostExecutableDirectory(), L"runtime_test_host.exe"); }

std::wstring Widen(const std::string& text) { return morvane::win32::Utf8ToWide(text); }
std::string Narrow(const std::wstring& text) { return morvane::win32::WideToUtf8(text); }

}  // namespace halvora::testing
