// Which process owns the local proxy listener, decided from the rows of the
// system's IPv4 listener table.
#pragma once

#include <cstdint>
#include <span>

namespace halvora::runtime {

// What one listener row says: the port field as the table stores it (network
// byte order in its low 16 bits) and the owning process.
struct ListenerRow {
    std::uint32_t localPort = 0;
    std::uint32_t owningProcessId = 0;
};

// The port as the listener table stores it.
std::uint32_t TablePortField(std::uint16_t port);

// The owner of a listener on `port`: `preferred` when it is among the owners,
// else the first owner in table order; 0 when nobody listens there. A
// preferred id of 0 means no preference.
std::uint32_t ChooseListenerOwner(std::span<const ListenerRow> rows, std::uint16_t port, std::uint32_t preferred);

}  // namespace halvora::runtime
