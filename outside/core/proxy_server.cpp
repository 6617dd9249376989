#include "proxy_server.h"

#include <ws2tcpip.h>

#include "outside/core/proxy_connection.h"
#include "outside/core/socket_error.h"

namespace morvane::core {
namespace {

// Bounds the threads a misbehaving client can make the stand-in create.
constexpr int kMaximumClients = 128;
std::atomic<int> activeClients{0};

}  // namespace

bool StartWinsock(std::string& error) {
    WSADATA data{};
    const int result = ::WSAStartup(MAKEWORD(2, 2), &data);
    if (result != 0) {
        error = "WSAStartup failed: " + SocketErrorText(result);
        return false;
    }
    return true;
}

ProxyServer::~ProxyServer() { Stop(); }

bool ProxyServer::Open(const std::string& address, std::uint16_t port, std::string& error) {
    const std::string endpoint = address + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int result = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found); result != 0) {
        error = "listen " + endpoint + ": not a numeric address: " + SocketErrorText(result);
        return false;
    }
    win32::UniqueSocket socket(::socket(found->ai_family, found->ai_socktype, found->ai_protocol));
    if (!socket) {
        error = "listen " + endpoint + ": " + SocketErrorText(::WSAGetLastError());
        ::freeaddrinfo(found);
        return false;
    }
    // Exclusive use, so that a port another process listens on is reported as taken.
    BOOL exclusive = TRUE;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof(exclusive));
    const int bound = ::bind(socket.get(), found->ai_addr, static_cast<int>(found->ai_addrlen));
    ::freeaddrinfo(found);
    if (bound != 0 || ::listen(socket.get(), SOMAXCONN) != 0) {
        error = "listen " + endpoint + ": " + SocketErrorText(::WSAGetLastError());
        return false;
    }
    listener_ = std::move(socket);
    return true;
}

void ProxyServer::Start() {
    if (listener_ && !acceptThread_.joinable()) {
        acceptThread_ = std::thread(&ProxyServer::AcceptLoop, this);
    }
}

void ProxyServer::Stop() {
    stopping_ = true;
    // Closing the listener makes the blocked accept return.
    listener_.reset();
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
}

void ProxyServer::AcceptLoop() {
    while (!stopping_) {
        const SOCKET client = ::accept(listener_.get(), nullptr, nullptr);
        if (client == INVALID_SOCKET) {
            if (stopping_) {
                return;
            }
            ::Sleep(10);  // transient (WSAEMFILE, WSAENOBUFS): try again shortly
            continue;
        }
        if (activeClients.fetch_add(1) >= kMaximumClients) {
            activeClients.fetch_sub(1);
            ::closesocket(client);
            continue;
        }
        try {
            std::thread([client] {
                ServeProxyClient(client);
                activeClients.fetch_sub(1);
            }).detach();
        } catch (const std::system_error&) {
            activeClients.fetch_sub(1);
            ::closesocket(client);
        }
    }
}

}  // namespace morvane::core
