// One client of the proxy: the handshake (SOCKS5 or HTTP CONNECT), the
// connection to the destination and the two-way relay.
#pragma once

#include <winsock2.h>

#include <chrono>

namespace morvane::core {

// Serves the client until either side is done; takes ownership of the socket.
// The handshake must end within 10 s of `accepted`, however the client paces it.
void ServeProxyClient(SOCKET client, std::chrono::steady_clock::time_point accepted) noexcept;

}  // namespace morvane::core
