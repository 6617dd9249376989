// Who owns the IPv4 TCP listener on the local proxy port.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "halvora/runtime/listener_owner.h"
#include "halvora/runtime/singbox_client.h"
#include "halvora/runtime/system_calls.h"

namespace halvora {

namespace {

// The table can grow between the size query and the fetch (a listener opened
// meanwhile); the fetch is then repeated with the newly reported size, a few
// times at most. Answering "nobody listens" instead would make a status query
// end a healthy core.
constexpr int kListenerTableFetches = 4;

// The IPv4 listener table with owning process ids; false on any failure.
bool FetchListenerTable(std::vector<DWORD>& buffer) {
    DWORD size = 0;
    DWORD result = runtime::System().getExtendedTcpTable(nullptr, &size, FALSE, AF_INET,
                                                         TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (result != ERROR_INSUFFICIENT_BUFFER || size == 0) {
        return false;
    }
    for (int fetch = 0; fetch < kListenerTableFetches; ++fetch) {
        buffer.assign((size + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
        DWORD fetched = static_cast<DWORD>(buffer.size() * sizeof(DWORD));
        result = runtime::System().getExtendedTcpTable(buffer.data(), &fetched, FALSE, AF_INET,
                                                       TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (result == NO_ERROR) {
            return true;
        }
        if (result != ERROR_INSUFFICIENT_BUFFER || fetched == 0) {
            return false;
        }
        size = fetched;
    }
    return false;
}

// The rows of a fetched table, never past the end of the buffer.
std::vector<runtime::ListenerRow> RowsOf(const std::vector<DWORD>& buffer) {
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    const std::size_t bytes = buffer.size() * sizeof(DWORD);
    constexpr std::size_t kRowsOffset = offsetof(MIB_TCPTABLE_OWNER_PID, table);
    const std::size_t capacity = bytes < kRowsOffset ? 0 : (bytes - kRowsOffset) / sizeof(MIB_TCPROW_OWNER_PID);
    const std::size_t count = std::min<std::size_t>(table->dwNumEntries, capacity);
    std::vector<runtime::ListenerRow> rows;
    rows.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        rows.push_back({table->table[index].dwLocalPort, table->table[index].dwOwningPid});
    }
    return rows;
}

}  // namespace

unsigned long SingBoxClient::FindProxyListenerProcessId(unsigned long preferredProcessId) {
    try {
        std::vector<DWORD> buffer;
        if (!FetchListenerTable(buffer)) {
            return 0;
        }
        const std::vector<runtime::ListenerRow> rows = RowsOf(buffer);
        return runtime::ChooseListenerOwner(rows, kProxyPort, static_cast<std::uint32_t>(preferredProcessId));
    } catch (...) {
        return 0;
    }
}

}  // namespace halvora
