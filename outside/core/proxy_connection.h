// One client of the proxy: the handshake (SOCKS5 or HTTP CONNECT), the
// connection to the destination and the two-way relay.
#pragma once

#include <winsock2.h>

namespace morvane::core {

// Serves the client until either side is done; takes ownership of the socket.
void ServeProxyClient(SOCKET client) noexcept;

}  // namespace morvane::core
