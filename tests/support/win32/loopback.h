// Loopback network helpers for tests: a tiny HTTP server and a client socket.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "common/win32/unique_handle.h"

namespace halvora::testing {

// Calls WSAStartup once for the test program.
void EnsureWinsock();

// A port on 127.0.0.1 that nothing listened on a moment ago.
std::uint16_t FreeLoopbackPort();

// Whether something accepts TCP connections on 127.0.0.1:port.
bool IsListening(std::uint16_t port);

// Serves every request on 127.0.0.1 with "200 OK" and a fixed body.
class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(std::string body);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] int requestsServed() const { return served_; }

private:
    void Serve();

    std::string body_;
    std::uint16_t port_ = 0;  // before listener_: set while the listener is made
    morvane::win32::UniqueSocket listener_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> served_{0};
    std::thread thread_;
};

// A connected client socket to 127.0.0.1:port with a receive time-out; invalid on failure.
morvane::win32::UniqueSocket ConnectLoopback(std::uint16_t port, std::chrono::milliseconds receiveTimeout);

bool SendAll(SOCKET socket, std::string_view bytes);

// Reads until the peer closes, an error, the time-out or `limit` bytes.
std::string ReceiveUntilClosed(SOCKET socket, std::size_t limit = 1 << 20);

// Reads exactly `count` bytes; fewer when the peer closes or the time-out hits.
std::string ReceiveExactly(SOCKET socket, std::size_t count);

}  // namespace halvora::testing
