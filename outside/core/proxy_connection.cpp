/*
 * Serves one accepted proxy client on a blocking socket. It peeks at the first byte to choose
 * SOCKS5 (byte 5) or HTTP CONNECT, reads the handshake under one deadline, connects to the
 * destination, answers the client, then relays bytes both ways. Each handshake read goes through
 * receiveBefore, so the 10-second limit counts from the accept and not from each read. Failures
 * before the relay get a SOCKS or HTTP error reply where the protocol has one. Otherwise the
 * socket just closes when its UniqueSocket leaves scope.
 */
#include "proxy_connection.h"

#include <ws2tcpip.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/win32/unique_handle.h"

namespace morvane::core {
namespace {

using win32::UniqueSocket;
using Clock = std::chrono::steady_clock;

// From the accept to the end of the request, whatever the client's pace.
constexpr std::chrono::seconds kHandshakeTimeout{10};
constexpr std::size_t kMaximumHttpHeader = 8192;
// One buffer serves both directions, since they are handled one after another in the same thread.
constexpr std::size_t kRelayBufferSize = 16384;

constexpr std::uint8_t kSocksVersion = 5;
constexpr std::uint8_t kSocksNoAuthentication = 0x00;
// Tells the client that none of the methods it offered is acceptable; the connection is then
// closed.
constexpr std::uint8_t kSocksNoAcceptableMethod = 0xFF;
constexpr std::uint8_t kSocksConnect = 1;
constexpr std::uint8_t kSocksIPv4 = 1;
constexpr std::uint8_t kSocksDomain = 3;
constexpr std::uint8_t kSocksIPv6 = 4;
constexpr std::uint8_t kSocksSucceeded = 0;
constexpr std::uint8_t kSocksGeneralFailure = 1;
constexpr std::uint8_t kSocksCommandNotSupported = 7;
constexpr std::uint8_t kSocksAddressNotSupported = 8;

struct Destination {
    std::string host;
    std::string port;
};

// Receives what has arrived (at most size bytes) once the client has sent
// something before the deadline; <= 0 when it closed, failed or was too late.
int receiveBefore(SOCKET socket, char* buffer, std::size_t size, Clock::time_point deadline, int flags = 0) {
    // Microseconds because select takes a timeval. For example, 2.5 s left becomes {2, 500000}.
    const auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) {
        return -1;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval wait{static_cast<long>(remaining.count() / 1000000), static_cast<long>(remaining.count() % 1000000)};
    // The first argument of select is ignored on Windows. A timeout returns 0 and an error returns
    // -1, so only 1 means readable. A peer that closed also reads as readable, and recv then
    // returns 0.
    if (::select(0, &readable, nullptr, nullptr, &wait) != 1) {
        return -1;
    }
    return ::recv(socket, buffer, static_cast<int>(size), flags);
}

// Loops because recv may return fewer bytes than asked. Every call checks against the same
// deadline, so a client trickling single bytes still runs out of time.
bool receiveExactly(SOCKET socket, void* buffer, std::size_t size, Clock::time_point deadline) {
    auto* bytes = static_cast<char*>(buffer);
    while (size > 0) {
        const int received = receiveBefore(socket, bytes, size, deadline);
        if (received <= 0) {
            return false;
        }
        bytes += received;
        size -= static_cast<std::size_t>(received);
    }
    return true;
}

// Has no deadline: send blocks until the socket takes the bytes. It loops because a send may take
// only part of them.
bool sendAll(SOCKET socket, const void* buffer, std::size_t size) {
    const auto* bytes = static_cast<const char*>(buffer);
    while (size > 0) {
        const int sent = ::send(socket, bytes, static_cast<int>(size), 0);
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Tries each resolved address in resolver order and keeps the first that connects. Each failed
// socket closes as its UniqueSocket goes out of scope. An empty socket means resolving failed or
// no address answered.
UniqueSocket connectTo(const Destination& destination) {
    // The resolver reads C strings: a NUL would cut the name short.
    if (destination.host.find('\0') != std::string::npos) {
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (::getaddrinfo(destination.host.c_str(), destination.port.c_str(), &hints, &found) != 0) {
        return {};
    }
    UniqueSocket connected;
    for (const addrinfo* candidate = found; candidate != nullptr && !connected; candidate = candidate->ai_next) {
        UniqueSocket socket(::socket(candidate->ai_family, candidate->ai_socktype, candidate->ai_protocol));
        if (socket && ::connect(socket.get(), candidate->ai_addr, static_cast<int>(candidate->ai_addrlen)) == 0) {
            connected = std::move(socket);
        }
    }
    ::freeaddrinfo(found);
    return connected;
}

// Copies both ways until both directions have ended; a side that finishes
// sending gets its peer's sending half shut down, so half-closed exchanges work.
void relay(SOCKET client, SOCKET target) {
    struct Direction {
        SOCKET from;
        SOCKET to;
        bool open;
    };
    std::array<Direction, 2> directions{Direction{client, target, true}, Direction{target, client, true}};
    std::array<char, kRelayBufferSize> buffer{};
    // Ends only once both directions have seen end of stream, or at the first error.
    while (directions[0].open || directions[1].open) {
        fd_set readable;
        FD_ZERO(&readable);
        for (const Direction& direction : directions) {
            if (direction.open) {
                FD_SET(direction.from, &readable);
            }
        }
        // A null timeout means select waits without limit, so an idle tunnel stays open.
        if (::select(0, &readable, nullptr, nullptr, nullptr) <= 0) {
            return;
        }
        for (Direction& direction : directions) {
            if (!direction.open || !FD_ISSET(direction.from, &readable)) {
                continue;
            }
            const int received = ::recv(direction.from, buffer.data(), static_cast<int>(buffer.size()), 0);
            if (received < 0) {
                return;  // reset: nothing more can be delivered either way
            }
            if (received == 0) {
                // For example, a client that shuts down its sending half after a request gets 0
                // here. The target's send side is then shut, while target-to-client traffic
                // continues until the target closes.
                direction.open = false;
                ::shutdown(direction.to, SD_SEND);
                continue;
            }
            if (!sendAll(direction.to, buffer.data(), static_cast<std::size_t>(received))) {
                return;
            }
        }
    }
}

bool sendSocksReply(SOCKET client, std::uint8_t status) {
    // VER, status, a reserved byte, address type IPv4, four zero address bytes and two zero port
    // bytes make 10 bytes.
    const std::array<std::uint8_t, 10> reply{kSocksVersion, status, 0, kSocksIPv4, 0, 0, 0, 0, 0, 0};
    return sendAll(client, reply.data(), reply.size());
}

std::optional<Destination> readSocksDestination(SOCKET client, Clock::time_point deadline) {
    std::array<std::uint8_t, 4> request{};
    // The request starts VER CMD RSV ATYP; the reserved byte is read but not checked.
    if (!receiveExactly(client, request.data(), request.size(), deadline) || request[0] != kSocksVersion) {
        return std::nullopt;
    }
    // BIND and UDP ASSOCIATE get reply 7 before the connection closes.
    if (request[1] != kSocksConnect) {
        sendSocksReply(client, kSocksCommandNotSupported);
        return std::nullopt;
    }
    Destination destination;
    switch (request[3]) {
        case kSocksIPv4: {
            in_addr address{};
            char text[INET_ADDRSTRLEN] = {};
            if (!receiveExactly(client, &address, sizeof(address), deadline) ||
                ::inet_ntop(AF_INET, &address, text, sizeof(text)) == nullptr) {
                return std::nullopt;
            }
            destination.host = text;
            break;
        }
        case kSocksIPv6: {
            in6_addr address{};
            char text[INET6_ADDRSTRLEN] = {};
            if (!receiveExactly(client, &address, sizeof(address), deadline) ||
                ::inet_ntop(AF_INET6, &address, text, sizeof(text)) == nullptr) {
                return std::nullopt;
            }
            destination.host = text;
            break;
        }
        case kSocksDomain: {
            std::uint8_t length = 0;
            // The length is one byte, so a name has 1 to 255 bytes. The bytes are not checked
            // here; connectTo refuses a NUL.
            if (!receiveExactly(client, &length, 1, deadline) || length == 0) {
                return std::nullopt;
            }
            destination.host.resize(length);
            if (!receiveExactly(client, destination.host.data(), length, deadline)) {
                return std::nullopt;
            }
            break;
        }
        default:
            sendSocksReply(client, kSocksAddressNotSupported);
            return std::nullopt;
    }
    std::array<std::uint8_t, 2> port{};
    if (!receiveExactly(client, port.data(), port.size(), deadline)) {
        return std::nullopt;
    }
    // Big-endian: the bytes 0x01 0xBB give "443".
    destination.port = std::to_string((port[0] << 8) | port[1]);
    return destination;
}

// The greeting is VER NMETHODS. A 255-byte array holds any count the one-byte field can give. The
// version byte was already seen as 5 by the peek.
void serveSocks5(SOCKET client, Clock::time_point deadline) {
    std::array<std::uint8_t, 2> greeting{};
    std::array<std::uint8_t, 255> methods{};
    if (!receiveExactly(client, greeting.data(), greeting.size(), deadline) ||
        !receiveExactly(client, methods.data(), greeting[1], deadline)) {
        return;
    }
    bool noAuthentication = false;
    for (std::size_t i = 0; i < greeting[1]; ++i) {
        noAuthentication = noAuthentication || methods[i] == kSocksNoAuthentication;
    }
    const std::array<std::uint8_t, 2> choice{kSocksVersion,
                                             noAuthentication ? kSocksNoAuthentication : kSocksNoAcceptableMethod};
    if (!sendAll(client, choice.data(), choice.size()) || !noAuthentication) {
        return;
    }
    const std::optional<Destination> destination = readSocksDestination(client, deadline);
    if (!destination) {
        return;
    }
    UniqueSocket target = connectTo(*destination);
    if (!target) {
        // Only a failed connect gets reply 1. A client that vanished while sending its request
        // gets nothing.
        sendSocksReply(client, kSocksGeneralFailure);
        return;
    }
    if (!sendSocksReply(client, kSocksSucceeded)) {
        return;
    }
    relay(client, target.get());
}

// "host:port" or "[v6]:port" of a CONNECT request line; the port within
// 1-65535 and no NUL in the host.
std::optional<Destination> splitAuthority(std::string_view authority) {
    // Splits at the last colon, so "[::1]:8080" gives host "::1" and port "8080". colon == 0
    // rejects an empty host, and a trailing colon rejects an empty port.
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == authority.size()) {
        return std::nullopt;
    }
    std::string_view host = authority.substr(0, colon);
    if (host.front() == '[') {
        // "[]" is only 2 characters, so it is rejected here.
        if (host.size() < 3 || host.back() != ']') {
            return std::nullopt;
        }
        host = host.substr(1, host.size() - 2);
    }
    if (host.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view port = authority.substr(colon + 1);
    unsigned number = 0;
    const auto [end, status] = std::from_chars(port.data(), port.data() + port.size(), number);
    // Digits only: from_chars alone would take a leading minus sign.
    if (port.find_first_not_of("0123456789") != std::string_view::npos || status != std::errc{} ||
        end != port.data() + port.size() || number < 1 || number > 65535) {
        return std::nullopt;
    }
    return Destination{std::string(host), std::string(port)};
}

void sendHttpStatus(SOCKET client, std::string_view status) {
    // Content-Length 0 with Connection: close tells the client that no body follows and the socket
    // is about to close.
    const std::string response = "HTTP/1.1 " + std::string(status) + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    sendAll(client, response.data(), response.size());
}

void serveHttpConnect(SOCKET client, Clock::time_point deadline) {
    std::string header;
    std::array<char, 1024> chunk{};
    std::size_t headerEnd = std::string::npos;
    // Reads until the blank line that ends the header. Whatever follows it in the same chunk is
    // kept for the tunnel.
    while ((headerEnd = header.find("\r\n\r\n")) == std::string::npos) {
        // The size is checked before each read, so the header can grow to 8191 + 1024 bytes before
        // 431 is sent.
        if (header.size() >= kMaximumHttpHeader) {
            sendHttpStatus(client, "431 Request Header Fields Too Large");
            return;
        }
        const int received = receiveBefore(client, chunk.data(), chunk.size(), deadline);
        if (received <= 0) {
            return;
        }
        header.append(chunk.data(), static_cast<std::size_t>(received));
    }
    // Only the request line is parsed; the other header lines are not examined.
    const std::string_view requestLine = std::string_view(header).substr(0, header.find("\r\n"));
    const std::size_t firstSpace = requestLine.find(' ');
    // For example, in "CONNECT h:443 HTTP/1.1" the first space is at 7 and the second at 13, so
    // the authority is substr(8, 5) = "h:443".
    const std::size_t secondSpace = requestLine.find(' ', firstSpace == std::string_view::npos ? 0 : firstSpace + 1);
    if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos) {
        sendHttpStatus(client, "400 Bad Request");
        return;
    }
    // The method must match exactly, in upper case.
    if (requestLine.substr(0, firstSpace) != "CONNECT") {
        sendHttpStatus(client, "405 Method Not Allowed");
        return;
    }
    const std::optional<Destination> destination =
        splitAuthority(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
    if (!destination) {
        sendHttpStatus(client, "400 Bad Request");
        return;
    }
    UniqueSocket target = connectTo(*destination);
    if (!target) {
        sendHttpStatus(client, "502 Bad Gateway");
        return;
    }
    constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (!sendAll(client, kEstablished.data(), kEstablished.size())) {
        return;
    }
    // Bytes the client sent right behind the request belong to the tunnel.
    const std::size_t early = headerEnd + 4;
    if (early < header.size() && !sendAll(target.get(), header.data() + early, header.size() - early)) {
        return;
    }
    relay(client, target.get());
}

}  // namespace

void ServeProxyClient(SOCKET socket, Clock::time_point accepted) noexcept {
    // The function is noexcept, so an exception escaping it would call std::terminate and end the
    // whole process.
    try {
        UniqueSocket client(socket);
        const Clock::time_point deadline = accepted + kHandshakeTimeout;
        char first = 0;
        // MSG_PEEK leaves the byte in place, so the protocol handler reads it again as the start
        // of its own message.
        if (receiveBefore(client.get(), &first, 1, deadline, MSG_PEEK) != 1) {
            return;
        }
        // Any first byte other than 5 goes to the HTTP path, which answers 400 or 405 to text it
        // cannot use.
        if (static_cast<std::uint8_t>(first) == kSocksVersion) {
            serveSocks5(client.get(), deadline);
        } else {
            serveHttpConnect(client.get(), deadline);
        }
    } catch (...) {
        // Out of memory in one connection ends that connection only.
    }
}

}  // namespace morvane::core
