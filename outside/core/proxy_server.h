// The stand-in core's "mixed" inbound: a direct proxy on one TCP listener that
// speaks SOCKS5 without authentication (CONNECT) and HTTP CONNECT, told apart
// by the first byte a client sends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "common/win32/unique_handle.h"

namespace morvane::core {

class ClientSlots;

class ProxyServer {
public:
    // At most this many clients are served at once; further connections wait
    // in the listen backlog until a slot frees.
    static constexpr long kMaximumClients = 128;

    ProxyServer();
    ~ProxyServer();
    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;

    // Binds and listens (exclusively, so a taken port fails); false with a
    // one-line reason on failure.
    [[nodiscard]] bool Open(const std::string& address, std::uint16_t port, std::string& error);

    // Serves connections on threads of its own until Stop.
    void Start();

    // Wakes the accepting thread, waits for it, then closes the listener;
    // relays that are still open end with the process.
    void Stop() noexcept;

private:
    void AcceptLoop() noexcept;
    // The next connection, or an invalid socket once Stop was asked for.
    [[nodiscard]] win32::UniqueSocket AcceptNext() noexcept;

    // Only the accepting thread uses the listener while it runs.
    win32::UniqueSocket listener_;
    win32::UniqueKernelHandle connectionWaiting_;
    win32::UniqueKernelHandle stopRequested_;
    std::shared_ptr<ClientSlots> slots_;
    std::thread acceptThread_;
};

// Winsock set-up for the process; false with the reason when it fails.
[[nodiscard]] bool StartWinsock(std::string& error);

}  // namespace morvane::core
