#include "proxy_server.h"

#include <ws2tcpip.h>

#include <chrono>

#include "outside/core/proxy_connection.h"
#include "outside/core/socket_error.h"

namespace morvane::core {

// The free places for clients; shared with the clients' threads, which may
// outlive the server.
class ClientSlots {
public:
    ClientSlots() : semaphore_(::CreateSemaphoreW(nullptr, ProxyServer::kMaximumClients,
                                                  ProxyServer::kMaximumClients, nullptr)) {}

    [[nodiscard]] bool valid() const noexcept { return semaphore_.valid(); }
    // Signalled while a slot is free; a satisfied wait takes one.
    [[nodiscard]] HANDLE waitable() const noexcept { return semaphore_.get(); }
    void Release() noexcept {
        // Cannot fail: every release follows a satisfied wait.
        ::ReleaseSemaphore(semaphore_.get(), 1, nullptr);
    }

private:
    win32::UniqueKernelHandle semaphore_;
};

namespace {

constexpr DWORD kTransientAcceptPauseMs = 10;
// Wine does not always announce a connection that arrives after an accept
// found none (measured: the wait then lasted until the next connection came),
// so the wait for an announcement is bounded and accept is tried again.
constexpr DWORD kAnnouncementWaitMs = 100;

// An accepted socket inherits the listener's event selection and its
// non-blocking mode; the connection's handshake and relay expect neither.
bool MakeBlocking(SOCKET socket) noexcept {
    u_long nonBlocking = 0;
    return ::WSAEventSelect(socket, nullptr, 0) == 0 && ::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0;
}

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

ProxyServer::ProxyServer() = default;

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
    win32::UniqueKernelHandle connectionWaiting(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    win32::UniqueKernelHandle stopRequested(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    auto slots = std::make_shared<ClientSlots>();
    if (!connectionWaiting || !stopRequested || !slots->valid()) {
        error = "listen " + endpoint + ": " + SocketErrorText(static_cast<int>(::GetLastError()));
        return false;
    }
    // Connections are announced on an event, so that the accepting thread can
    // wait for one or for Stop.
    if (::WSAEventSelect(socket.get(), connectionWaiting.get(), FD_ACCEPT) != 0) {
        error = "listen " + endpoint + ": " + SocketErrorText(::WSAGetLastError());
        return false;
    }
    listener_ = std::move(socket);
    connectionWaiting_ = std::move(connectionWaiting);
    stopRequested_ = std::move(stopRequested);
    slots_ = std::move(slots);
    return true;
}

void ProxyServer::Start() {
    if (listener_ && !acceptThread_.joinable()) {
        acceptThread_ = std::thread(&ProxyServer::AcceptLoop, this);
    }
}

void ProxyServer::Stop() noexcept {
    if (acceptThread_.joinable()) {
        ::SetEvent(stopRequested_.get());
        acceptThread_.join();
    }
    // Closed only now: the accepting thread no longer uses it.
    listener_.reset();
}

void ProxyServer::AcceptLoop() noexcept {
    const HANDLE slotOrStop[] = {stopRequested_.get(), slots_->waitable()};
    for (;;) {
        // A slot first: while all are taken, new clients wait in the backlog
        // instead of being reset, and get in as soon as a handshake ends.
        if (::WaitForMultipleObjects(2, slotOrStop, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
            return;
        }
        win32::UniqueSocket client = AcceptNext();
        if (!client) {
            slots_->Release();
            return;
        }
        const auto accepted = std::chrono::steady_clock::now();
        if (!MakeBlocking(client.get())) {
            slots_->Release();
            continue;
        }
        const SOCKET socket = client.get();
        try {
            std::thread([socket, accepted, slots = slots_] {
                ServeProxyClient(socket, accepted);
                slots->Release();
            }).detach();
            static_cast<void>(client.release());  // the connection's thread owns it now
        } catch (...) {
            slots_->Release();  // no thread: the client is closed here
        }
    }
}

win32::UniqueSocket ProxyServer::AcceptNext() noexcept {
    const HANDLE connectionOrStop[] = {stopRequested_.get(), connectionWaiting_.get()};
    for (;;) {
        win32::UniqueSocket client(::accept(listener_.get(), nullptr, nullptr));
        if (client) {
            return client;
        }
        DWORD pause = kAnnouncementWaitMs;
        if (::WSAGetLastError() != WSAEWOULDBLOCK) {
            pause = kTransientAcceptPauseMs;  // WSAEMFILE, WSAENOBUFS: try again shortly
        }
        const DWORD woken = ::WaitForMultipleObjects(2, connectionOrStop, FALSE, pause);
        if (woken != WAIT_OBJECT_0 + 1 && woken != WAIT_TIMEOUT) {
            return {};
        }
        // Clears the event; the accept above re-arms the announcement where
        // the platform does so.
        WSANETWORKEVENTS events{};
        ::WSAEnumNetworkEvents(listener_.get(), connectionWaiting_.get(), &events);
    }
}

}  // namespace morvane::core
