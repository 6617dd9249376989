// The stand-in core's "mixed" inbound: a direct proxy on one TCP listener that
// speaks SOCKS5 without authentication (CONNECT) and HTTP CONNECT, told apart
// by the first byte a client sends.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "common/win32/unique_handle.h"

namespace morvane::core {

class ProxyServer {
public:
    ProxyServer() = default;
    ~ProxyServer();
    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;

    // Binds and listens (exclusively, so a taken port fails); false with a
    // one-line reason on failure.
    [[nodiscard]] bool Open(const std::string& address, std::uint16_t port, std::string& error);

    // Serves connections on threads of its own until Stop.
    void Start();

    // Closes the listener and waits for the accepting thread; relays that are
    // still open end with the process.
    void Stop();

private:
    void AcceptLoop();

    win32::UniqueSocket listener_;
    std::thread acceptThread_;
    std::atomic<bool> stopping_{false};
};

// Winsock set-up for the process; false with the reason when it fails.
[[nodiscard]] bool StartWinsock(std::string& error);

}  // namespace morvane::core
