/*
 * Loopback TCP helpers on 127.0.0.1. listenOnLoopback binds port 0 so the system picks a free port
 * and reports it back; FreeLoopbackPort and LoopbackHttpServer build on it. The server's thread
 * accepts one connection at a time, reads up to the end of the headers, counts the request,
 * answers with the fixed body and shuts down its sending side. ConnectLoopback, SendAll and the
 * receive functions are the client side, and both socket-making functions call EnsureWinsock
 * first.
 */
#include "loopback.h"

#include <ws2tcpip.h>

#include <mutex>
#include <stdexcept>

namespace halvora::testing {
namespace {

using morvane::win32::UniqueSocket;

sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The port comes back through the reference because the return value is the socket; the server's
// constructor fills port_ this way.
UniqueSocket listenOnLoopback(std::uint16_t& port) {
    EnsureWinsock();
    UniqueSocket listener(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    // Port 0 lets the system choose a free port; getsockname then writes the chosen one back into
    // address.
    sockaddr_in address = loopbackAddress(0);
    int length = sizeof(address);
    if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    port = ntohs(address.sin_port);
    return listener;
}

}  // namespace

void EnsureWinsock() {
    static std::once_flag once;
    // call_once runs the startup a single time even when tests reach it from several threads at
    // once.
    std::call_once(once, [] {
        WSADATA data{};
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

std::uint16_t FreeLoopbackPort() {
    std::uint16_t port = 0;
    // The listener closes as the temporary is dropped, so the port is free again but may be taken
    // by something else before the test uses it.
    listenOnLoopback(port);
    return port;
}

// Only the connect counts; the socket closes at once, and the one-second value bounds receives,
// not the connect.
bool IsListening(std::uint16_t port) { return ConnectLoopback(port, std::chrono::milliseconds(1000)).valid(); }

LoopbackHttpServer::LoopbackHttpServer(std::string body)
    : body_(std::move(body)), listener_(listenOnLoopback(port_)), thread_(&LoopbackHttpServer::Serve, this) {}

// The listener is closed only after the serving thread has ended, so accept
// never runs on a closed (or reused) socket value.
LoopbackHttpServer::~LoopbackHttpServer() {
    stopping_ = true;
    thread_.join();
}

void LoopbackHttpServer::Serve() {
    // The 100 ms select wait bounds how long the destructor's join waits for the loop to see
    // stopping_.
    constexpr timeval kStopCheckInterval{0, 100'000};
    while (!stopping_) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener_.get(), &readable);
        timeval wait = kStopCheckInterval;
        // The first argument is ignored on Windows; a time-out (0) or an error (-1) both go round
        // to check stopping_ again.
        if (::select(0, &readable, nullptr, nullptr, &wait) <= 0) {
            continue;  // nothing to accept yet: look at stopping_ again
        }
        UniqueSocket client(::accept(listener_.get(), nullptr, nullptr));
        if (!client) {
            continue;
        }
        // A 5 s receive time-out keeps a client that never finishes its headers from blocking the
        // loop, and with it shutdown, indefinitely.
        DWORD timeout = 5000;
        ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
        std::string request;
        char chunk[1024];
        // Stops at the blank line after the headers or at 64 KiB; a request body is never read.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            const int received = ::recv(client.get(), chunk, sizeof(chunk), 0);
            if (received <= 0) {
                break;
            }
            request.append(chunk, static_cast<std::size_t>(received));
        }
        // A request without complete headers (closed, timed out or too long) gets no answer and is
        // not counted.
        if (request.find("\r\n\r\n") == std::string::npos) {
            continue;
        }
        // Counted before the answer goes out: a client may return on the
        // answer's first bytes and read the count at once.
        ++served_;
        SendAll(client.get(), "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body_);
        ::shutdown(client.get(), SD_SEND);
    }
}

UniqueSocket ConnectLoopback(std::uint16_t port, std::chrono::milliseconds receiveTimeout) {
    EnsureWinsock();
    UniqueSocket socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    const sockaddr_in address = loopbackAddress(port);
    if (!socket || ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return {};
    }
    const DWORD timeout = static_cast<DWORD>(receiveTimeout.count());
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
    return socket;
}

bool SendAll(SOCKET socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, so the sent prefix is dropped and the rest
        // retried; zero or an error gives false.
        const int sent = ::send(socket, bytes.data(), static_cast<int>(bytes.size()), 0);
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::string ReceiveUntilClosed(SOCKET socket, std::size_t limit) {
    std::string received;
    char chunk[4096];
    // The limit is checked only between reads, so the result may exceed it by up to 4095 bytes.
    while (received.size() < limit) {
        const int count = ::recv(socket, chunk, sizeof(chunk), 0);
        if (count <= 0) {
            break;
        }
        received.append(chunk, static_cast<std::size_t>(count));
    }
    return received;
}

std::string ReceiveExactly(SOCKET socket, std::size_t count) {
    std::string received;
    char chunk[4096];
    while (received.size() < count) {
        // Asking for no more than what is still missing leaves any following bytes in the socket
        // for a later read.
        const int got = ::recv(socket, chunk, static_cast<int>(std::min(sizeof(chunk), count - received.size())), 0);
        if (got <= 0) {
            break;
        }
        received.append(chunk, static_cast<std::size_t>(got));
    }
    return received;
}

}  // namespace halvora::testing
