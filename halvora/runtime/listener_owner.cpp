/*
 * Finds the owner of the proxy port in listener-table rows, whose port field is in network byte
 * order. The requested port is converted once, then rows are scanned, favouring the preferred
 * process.
 */
#include "listener_owner.h"

#include <bit>

namespace halvora::runtime {

std::uint32_t TablePortField(std::uint16_t port) {
    if constexpr (std::endian::native == std::endian::little) {
        // On little-endian hosts the bytes are swapped: 0x1234 becomes 0x3412.
        return static_cast<std::uint16_t>((port >> 8) | (port << 8));
    } else {
        return port;
    }
}

std::uint32_t ChooseListenerOwner(std::span<const ListenerRow> rows, std::uint16_t port, std::uint32_t preferred) {
    const std::uint32_t wanted = TablePortField(port);
    std::uint32_t first = 0;
    for (const ListenerRow& row : rows) {
        // Only the low 16 bits of the stored field hold the port.
        if ((row.localPort & 0xFFFFu) != wanted) {
            continue;
        }
        // A preferred match wins at once, even if other owners come earlier in the table.
        if (preferred != 0 && row.owningProcessId == preferred) {
            return preferred;
        }
        if (first == 0) {
            first = row.owningProcessId;
        }
    }
    return first;
}

}  // namespace halvora::runtime
