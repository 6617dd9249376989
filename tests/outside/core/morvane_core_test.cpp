// MorvaneCore.exe run for real: command line, configuration checks, the
// proxy on loopback, robustness against malformed and slow clients, test
// behaviours.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "halvora/config/share_link_parser.h"
#include "halvora/config/singbox_config_generator.h"
#include "tests/support/win32/child_process.h"
#include "tests/support/win32/loopback.h"

namespace halvora::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The core is run from the application folder given at build time.
const std::wstring kCorePath = std::wstring(MORVANE_APP_DIR) + L"\\MorvaneCore.exe";
// The longest wait for each run that is expected to end with an exit code.
constexpr auto kExitDeadline = 10s;
// The core's limit on a whole handshake, from its accept to the end of the request.
constexpr auto kHandshakeDeadline = 10s;
// What a loaded machine may add to it before the core reacts.
constexpr auto kSlack = 8s;

// The configuration the host would give the core, moved to another port.
std::string generatedConfiguration(std::uint16_t port) {
    // The same share link the configuration-reader tests use, so both suites see the same
    // generated configuration.
    const auto node = parseShareLink("ss://YWVzLTI1Ni1nY206cGFzcw==@192.0.2.1:8388#Home");
    json config = json::parse(*generateSingBoxConfig(*node));
    // Only the mixed inbound is moved to the chosen port; any other inbound keeps its own.
    for (json& inbound : config["inbounds"]) {
        if (inbound["type"] == "mixed") {
            inbound["listen_port"] = port;
        }
    }
    // StartServing reads core.log from the test folder, which is also the working folder passed
    // with -D.
    config["log"]["output"] = "core.log";
    return config.dump(2);
}

class MorvaneCore : public ::testing::Test {
protected:
    MorvaneCore() {
        // Each run gets the three rule sets the generated configuration names, as relative files
        // under Rules with placeholder content; MissingRuleSet deletes one of them.
        for (const char* name : {"Rules/geosite-cn.srs", "Rules/geosite-private.srs", "Rules/geoip-cn.srs"}) {
            folder_.Write(std::wstring(name, name + std::strlen(name)), "rule set");
        }
    }

    // Each run starts in the test folder and writes its output to output.txt there; a non-empty
    // behaviour is passed to the core through an environment variable.
    std::unique_ptr<ChildProcess> Run(const std::vector<std::wstring>& arguments,
                                      const std::wstring& behaviour = L"") {
        ChildOptions options;
        options.workingFolder = folder_.path();
        if (!behaviour.empty()) {
            options.environment.push_back(L"MORVANE_CORE_TEST_BEHAVIOUR=" + behaviour);
        }
        return std::make_unique<ChildProcess>(kCorePath, arguments, outputPath(), options);
    }

    std::unique_ptr<ChildProcess> RunWithConfiguration(const std::string& configuration,
                                                       const std::wstring& behaviour = L"") {
        // The file is rewritten on each call, so several runs in one test each use the latest
        // text.
        folder_.Write(L"config.json", configuration);
        return Run({L"run", L"--disable-color", L"-c", folder_.file(L"config.json"), L"-D", folder_.path()}, behaviour);
    }

    // Starts the core on a free port and waits until it accepts connections
    // and has written its start-up lines, which it finishes only after it
    // opened the listener. Each line goes to its output first, then to
    // core.log: the last one in core.log means both are complete.
    std::unique_ptr<ChildProcess> StartServing() {
        // port_ is kept so that tests can connect to the core after this returns.
        port_ = FreeLoopbackPort();
        auto core = RunWithConfiguration(generatedConfiguration(port_));
        const auto startedUp = [this] {
            return ReadWholeFile(folder_.file(L"core.log")).find("INFO TUN inbound not started") != std::string::npos;
        };
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // The loop also ends when the core exits, so a failed start is reported at once with its
        // output instead of after the 10 s.
        while (!(startedUp() && IsListening(port_)) && core->IsRunning() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
        // Only a check: the core is returned even when it died, and later steps fail with their
        // own messages.
        EXPECT_TRUE(core->IsRunning()) << output();
        return core;
    }

    std::wstring outputPath() const { return folder_.file(L"output.txt"); }
    std::string output() const { return ReadWholeFile(outputPath()); }

    TemporaryFolder folder_;
    std::uint16_t port_ = 0;
};

// Builds a SOCKS5 CONNECT request: version 5, command 1, a reserved zero, the address type, the
// address, then the port high byte first, so port 8080 appends 0x1F and 0x90. Type 3, a domain
// name, carries a one-byte length before the name; for other types the caller passes the raw
// address bytes.
std::string socksConnectRequest(std::uint8_t addressType, const std::string& address, std::uint16_t port) {
    std::string request{'\x05', '\x01', '\x00', static_cast<char>(addressType)};
    if (addressType == 3) {
        request.push_back(static_cast<char>(address.size()));
    }
    request += address;
    request.push_back(static_cast<char>(port >> 8));
    request.push_back(static_cast<char>(port & 0xFF));
    return request;
}

// The request asks the destination to close after its answer, so the tests read the response until
// the connection closes.
std::string httpGet() { return "GET /page HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n"; }

// --- command line and configuration

class MorvaneCore_CommandLine : public MorvaneCore, public ::testing::WithParamInterface<std::vector<std::wstring>> {};

// The usage text must be the last non-empty line and the exit code must be 1.
TEST_P(MorvaneCore_CommandLine, OtherThanRunForm_PrintsUsageAndExitsWithOne) {
    auto core = Run(GetParam());
    EXPECT_EQ(core->WaitForExit(kExitDeadline), 1u);
    EXPECT_EQ(LastNonEmptyLine(output()),
              "Usage: MorvaneCore run --disable-color -c <configuration file> -D <working folder>");
}

// Refused forms: no arguments, another verb, a missing --disable-color, -D before -c, an empty
// file name, and an extra trailing argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, MorvaneCore_CommandLine,
    ::testing::Values(std::vector<std::wstring>{}, std::vector<std::wstring>{L"version"},
                      std::vector<std::wstring>{L"run", L"-c", L"config.json", L"-D", L"."},
                      std::vector<std::wstring>{L"run", L"--disable-color", L"-D", L".", L"-c", L"config.json"},
                      std::vector<std::wstring>{L"run", L"--disable-color", L"-c", L"", L"-D", L"."},
                      std::vector<std::wstring>{L"run", L"--disable-color", L"-c", L"config.json", L"-D", L".",
                                                L"extra"}));

TEST_F(MorvaneCore, MissingConfigurationFile_FailsNamingIt) {
    // The file name is an absolute path in the test folder; the message must start with the fatal
    // prefix and contain the file name followed by ": ".
    auto core = Run({L"run", L"--disable-color", L"-c", folder_.file(L"absent.json"), L"-D", folder_.path()});
    EXPECT_EQ(core->WaitForExit(kExitDeadline), 1u);
    const std::string last = LastNonEmptyLine(output());
    EXPECT_EQ(last.rfind("FATAL read configuration ", 0), 0u) << last;
    EXPECT_NE(last.find("absent.json: "), std::string::npos) << last;
}

TEST_F(MorvaneCore, MissingWorkingFolder_Fails) {
    // A valid configuration is written first, so the only fault is the working folder that does
    // not exist.
    folder_.Write(L"config.json", generatedConfiguration(FreeLoopbackPort()));
    auto core = Run({L"run", L"--disable-color", L"-c", folder_.file(L"config.json"), L"-D", folder_.file(L"none")});
    EXPECT_EQ(core->WaitForExit(kExitDeadline), 1u);
    EXPECT_EQ(LastNonEmptyLine(output()).rfind("FATAL cannot enter working folder ", 0), 0u) << output();
}

struct BadConfiguration {
    const char* name;
    std::string text;
    std::string lastLineEnd;
};

void PrintTo(const BadConfiguration& row, std::ostream* out) { *out << row.name; }

class MorvaneCore_BadConfiguration : public MorvaneCore, public ::testing::WithParamInterface<BadConfiguration> {};

// Only the prefix and the suffix are compared, so whatever lies between them may vary.
TEST_P(MorvaneCore_BadConfiguration, ExitsWithOneAndItsReason) {
    auto core = RunWithConfiguration(GetParam().text);
    EXPECT_EQ(core->WaitForExit(kExitDeadline), 1u);
    const std::string last = LastNonEmptyLine(output());
    EXPECT_EQ(last.rfind("FATAL decode configuration ", 0), 0u) << last;
    EXPECT_TRUE(last.ends_with(GetParam().lastLineEnd)) << last;
}

// The suffixes repeat the reader's own messages that the configuration-reader tests check.
INSTANTIATE_TEST_SUITE_P(
    Cases, MorvaneCore_BadConfiguration,
    ::testing::Values(BadConfiguration{"NotJson", "not json", ": configuration is not a JSON object"},
                      BadConfiguration{"Empty", "", ": configuration is not a JSON object"},
                      BadConfiguration{"NoMixedInbound", R"({"inbounds": [{"type": "tun"}]})",
                                       ": configuration has no \"mixed\" inbound"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MorvaneCore, MissingRuleSet_FailsNamingIt) {
    // The file is deleted from the folder the constructor filled; the message names it as the
    // configuration writes it, with a forward slash.
    const std::wstring ruleSet = folder_.file(L"Rules\\geoip-cn.srs");
    ASSERT_TRUE(::DeleteFileW(ruleSet.c_str()));
    auto core = RunWithConfiguration(generatedConfiguration(FreeLoopbackPort()));
    EXPECT_EQ(core->WaitForExit(kExitDeadline), 1u);
    EXPECT_EQ(LastNonEmptyLine(output()), "FATAL rule set not found: Rules/geoip-cn.srs");
}

TEST_F(MorvaneCore, PortAlreadyTaken_FailsNamingTheListener) {
    // A live server holds the port, so the core's listen fails, and the message must name the
    // loopback address and that port.
    LoopbackHttpServer occupant("taken");
    auto core = RunWithConfiguration(generatedConfiguration(occupant.port()));
    EXPECT_EQ(core->WaitForExit(kExitDeadline), 1u);
    const std::string last = LastNonEmptyLine(output());
    EXPECT_EQ(last.rfind("FATAL listen 127.0.0.1:" + std::to_string(occupant.port()) + ": ", 0), 0u) << last;
}

// --- serving

TEST_F(MorvaneCore, Running_NamesItsProcessAndListenerAndSaysNoTunOnce) {
    // The start-up line must carry the core's own process id and the port chosen for this test.
    auto core = StartServing();
    const std::string text = output();
    EXPECT_NE(text.find("INFO process " + std::to_string(core->processId()) + " listening on 127.0.0.1:" +
                        std::to_string(port_)),
              std::string::npos)
        << text;
    const std::string tunLine = "TUN inbound not started";
    // Searching again from one past the first match shows the TUN line appears exactly once.
    const std::size_t first = text.find(tunLine);
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(tunLine, first + 1), std::string::npos) << text;
    // The configuration's log output gets the same lines.
    EXPECT_EQ(ReadWholeFile(folder_.file(L"core.log")), text);
}

TEST_F(MorvaneCore, Socks5Connect_CarriesARequestToTheDestination) {
    LoopbackHttpServer destination("through socks");
    auto core = StartServing();
    // Two rounds, each on a fresh connection: address type 1 with four raw address bytes, and type
    // 3 with the address written as text.
    for (const auto& [type, address] : {std::pair<std::uint8_t, std::string>{1, std::string("\x7f\x00\x00\x01", 4)},
                                        std::pair<std::uint8_t, std::string>{3, "127.0.0.1"}}) {
        auto client = ConnectLoopback(port_, 5s);
        ASSERT_TRUE(client.valid());
        // The greeting offers two methods, one of them no authentication, and the core must choose
        // no authentication.
        ASSERT_TRUE(SendAll(client.get(), std::string("\x05\x02\x02\x00", 4)));
        EXPECT_EQ(ReceiveExactly(client.get(), 2), std::string("\x05\x00", 2));
        ASSERT_TRUE(SendAll(client.get(), socksConnectRequest(type, address, destination.port())));
        // An IPv4 reply has 10 bytes: version, status, reserved, address type, four address bytes
        // and two port bytes. Only the version and a zero status are checked.
        const std::string reply = ReceiveExactly(client.get(), 10);
        ASSERT_EQ(reply.size(), 10u);
        EXPECT_EQ(reply.substr(0, 2), std::string("\x05\x00", 2));
        ASSERT_TRUE(SendAll(client.get(), httpGet()));
        const std::string response = ReceiveUntilClosed(client.get());
        EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response;
        EXPECT_TRUE(response.ends_with("\r\n\r\nthrough socks")) << response;
    }
    // One request per round, so the destination must have served exactly two.
    EXPECT_EQ(destination.requestsServed(), 2);
}

TEST_F(MorvaneCore, HttpConnect_CarriesARequestSentRightBehindTheHeader) {
    LoopbackHttpServer destination("through connect");
    auto core = StartServing();
    auto client = ConnectLoopback(port_, 5s);
    ASSERT_TRUE(client.valid());
    const std::string authority = "127.0.0.1:" + std::to_string(destination.port());
    // The tunnelled request is in the same packet as the CONNECT header.
    ASSERT_TRUE(SendAll(client.get(), "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n" + httpGet()));
    const std::string response = ReceiveUntilClosed(client.get());
    // Both answers come on one stream: the core's established line, then the destination's
    // response with nothing between them.
    EXPECT_EQ(response.rfind("HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200 OK\r\n", 0), 0u) << response;
    EXPECT_TRUE(response.ends_with("through connect")) << response;
}

struct MalformedClient {
    const char* name;
    std::string sent;
    std::string expectedReply;  // what the core answers before closing
};

void PrintTo(const MalformedClient& row, std::ostream* out) { *out << row.name; }

class MorvaneCore_MalformedClient : public MorvaneCore, public ::testing::WithParamInterface<MalformedClient> {};

// Each bad client sends its bytes and shuts its sending side so that the core sees the end of
// input. It must get exactly the listed reply before the close; a well-formed client then shows
// that the core still serves.
TEST_P(MorvaneCore_MalformedClient, GetsItsAnswerAndTheCoreKeepsServing) {
    LoopbackHttpServer destination("still serving");
    auto core = StartServing();
    {
        auto client = ConnectLoopback(port_, 5s);
        ASSERT_TRUE(client.valid());
        // Not asserted, because the NothingSent case has no bytes to send.
        SendAll(client.get(), GetParam().sent);
        ::shutdown(client.get(), SD_SEND);
        EXPECT_EQ(ReceiveUntilClosed(client.get()), GetParam().expectedReply);
    }
    auto client = ConnectLoopback(port_, 5s);
    ASSERT_TRUE(client.valid());
    const std::string authority = "127.0.0.1:" + std::to_string(destination.port());
    ASSERT_TRUE(SendAll(client.get(), "CONNECT " + authority + " HTTP/1.1\r\n\r\n" + httpGet()));
    const std::string response = ReceiveUntilClosed(client.get());
    EXPECT_TRUE(response.ends_with("still serving")) << response;
    EXPECT_TRUE(core->IsRunning());
}

// The port 1 target for the case that expects a 502 reply.
const std::string kClosedPortAuthority = "127.0.0.1:1";

// An empty expected reply means the core closes without answering. HeaderWithoutEnd sends 9000
// bytes with no line break and expects the 431 refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, MorvaneCore_MalformedClient,
    ::testing::Values(
        MalformedClient{"NothingSent", "", ""},
        MalformedClient{"SocksGreetingCutShort", std::string("\x05\x03\x00", 3), ""},
        MalformedClient{"SocksWithoutNoAuthMethod", std::string("\x05\x01\x02", 3), std::string("\x05\xFF", 2)},
        MalformedClient{"SocksBindCommand", std::string("\x05\x01\x00\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50", 13),
                        std::string("\x05\x00\x05\x07\x00\x01\x00\x00\x00\x00\x00\x00", 12)},
        MalformedClient{"SocksUnknownAddressType", std::string("\x05\x01\x00\x05\x01\x00\x09\x01\x02", 9),
                        std::string("\x05\x00\x05\x08\x00\x01\x00\x00\x00\x00\x00\x00", 12)},
        MalformedClient{"SocksEmptyDomain", std::string("\x05\x01\x00\x05\x01\x00\x03\x00\x00\x50", 10),
                        std::string("\x05\x00", 2)},
        MalformedClient{"SocksUnreachableDestination", std::string("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01\x00\x01", 13),
                        std::string("\x05\x00\x05\x01\x00\x01\x00\x00\x00\x00\x00\x00", 12)},
        MalformedClient{"HeaderWithoutEnd", std::string(9000, 'A'),
                        "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
        MalformedClient{"PlainGet", "GET http://example.com/ HTTP/1.1\r\n\r\n",
                        "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
        MalformedClient{"ConnectWithoutPort", "CONNECT example.com HTTP/1.1\r\n\r\n",
                        "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
        MalformedClient{"ConnectRequestLineWithoutVersion", "CONNECT\r\n\r\n",
                        "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
        MalformedClient{"ConnectToClosedPort", "CONNECT " + kClosedPortAuthority + " HTTP/1.1\r\n\r\n",
                        "HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A loopback listener that only tells whether anybody connected to it.
class ConnectionWatch {
public:
    // Listens on a port below `below`, so that tests can name it with a number
    // that only a wrap-around would turn into this port.
    explicit ConnectionWatch(std::uint16_t below = 65535) {
        // Winsock must be started before the first socket call here.
        EnsureWinsock();
        std::mt19937 random(std::random_device{}());
        // Ports are drawn from 20000 to below minus 1; after 50 failed binds, listening() stays
        // false.
        std::uniform_int_distribution<int> candidates(20000, below - 1);
        for (int attempt = 0; attempt < 50 && !listening_; ++attempt) {
            // Each attempt takes a new socket and releases the one whose bind failed.
            listener_.reset(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            port_ = static_cast<std::uint16_t>(candidates(random));
            address.sin_port = htons(port_);
            listening_ = ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                         ::listen(listener_.get(), 8) == 0;
        }
    }

    [[nodiscard]] bool listening() const { return listening_; }
    [[nodiscard]] std::uint16_t port() const { return port_; }
    // Whether a connection is waiting to be accepted (a proxy's connect has
    // completed before it answers its client, so no long wait is needed).
    [[nodiscard]] bool Connected() const {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener_.get(), &readable);
        timeval wait{0, 200000};
        // A listener becomes readable when a connection is queued; the 200 ms wait bounds the
        // check, and Windows ignores select's first argument.
        return ::select(0, &readable, nullptr, nullptr, &wait) == 1;
    }

private:
    morvane::win32::UniqueSocket listener_;
    std::uint16_t port_ = 0;
    bool listening_ = false;
};

struct RefusedDestination {
    const char* name;
    // Builds the bytes to send from the watched port, so each case can aim at that port in a form
    // the core must refuse.
    std::string (*request)(std::uint16_t watchedPort);
    std::string expectedReply;
};

void PrintTo(const RefusedDestination& row, std::ostream* out) { *out << row.name; }

class MorvaneCore_RefusedDestination : public MorvaneCore,
                                       public ::testing::WithParamInterface<RefusedDestination> {};

TEST_P(MorvaneCore_RefusedDestination, GetsItsErrorReplyAndNoConnectionIsMade) {
    // The port 65536 above the watched one must still have five digits.
    const ConnectionWatch watch(99999 - 65536 + 1);
    ASSERT_TRUE(watch.listening());
    auto core = StartServing();
    auto client = ConnectLoopback(port_, 5s);
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(SendAll(client.get(), GetParam().request(watch.port())));
    EXPECT_EQ(ReceiveUntilClosed(client.get()), GetParam().expectedReply);
    // Checked after the reply has arrived, so any connection the core made is already queued on
    // the watch.
    EXPECT_FALSE(watch.Connected()) << "the core connected to 127.0.0.1:" << watch.port();
    EXPECT_TRUE(core->IsRunning());
}

const std::string kBadRequest = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, MorvaneCore_RefusedDestination,
    ::testing::Values(
        RefusedDestination{"HttpPortAbove65535",
                           [](std::uint16_t port) {
                               // port + 65536 is computed as int, so the text carries the full
                               // five-digit number.
                               return "CONNECT 127.0.0.1:" + std::to_string(port + 65536) + " HTTP/1.1\r\n\r\n";
                           },
                           kBadRequest},
        RefusedDestination{"HttpPortZero", [](std::uint16_t) { return std::string("CONNECT 127.0.0.1:0 HTTP/1.1\r\n\r\n"); },
                           kBadRequest},
        RefusedDestination{"HttpHostWithNul",
                           [](std::uint16_t port) {
                               // The length 24 keeps the NUL and the text after it in the string;
                               // a literal without a length would end at the NUL.
                               return std::string("CONNECT 127.0.0.1\0.evil:", 24) + std::to_string(port) +
                                      " HTTP/1.1\r\n\r\n";
                           },
                           kBadRequest},
        RefusedDestination{"SocksDomainWithNul",
                           [](std::uint16_t port) {
                               // The greeting goes in the same write as the request, and the
                               // length 22 keeps the domain's NUL and the text after it. The
                               // expected reply is the greeting answer followed by a failure
                               // reply.
                               return std::string("\x05\x01\x00", 3) +
                                      socksConnectRequest(3, std::string("127.0.0.1\0evil.invalid", 22), port);
                           },
                           std::string("\x05\x00\x05\x01\x00\x01\x00\x00\x00\x00\x00\x00", 12)}),
    [](const auto& info) { return std::string(info.param.name); });

// --- slow clients

// Sends one byte at a time; true when the core closed the connection before
// `limit`, with the time it took in `took`.
bool TrickleUntilClosed(SOCKET socket, const std::string& bytes, std::chrono::milliseconds pace,
                        std::chrono::seconds limit, std::chrono::steady_clock::duration& took) {
    // `bytes` must not be empty: sent % bytes.size() wraps around it, so the header is sent again
    // and again until the limit.
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t sent = 0; std::chrono::steady_clock::now() - started < limit; ++sent) {
        // A failed send means the core has already ended the connection.
        if (::send(socket, &bytes[sent % bytes.size()], 1, 0) != 1) {
            break;  // reset by the core
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket, &readable);
        // After each byte it waits up to `pace` for the socket to become readable; readable means
        // either data or the core's close.
        timeval wait{0, static_cast<long>(std::chrono::microseconds(pace).count())};
        if (::select(0, &readable, nullptr, nullptr, &wait) == 1) {
            char byte = 0;
            // One byte read means the core answered; 0 or an error means it closed, which is the
            // expected end.
            if (::recv(socket, &byte, 1, 0) == 1) {
                ADD_FAILURE() << "the core answered a request that never ended";
            }
            break;
        }
    }
    took = std::chrono::steady_clock::now() - started;
    // A close counts only when it came within `limit`.
    return took < limit;
}

TEST_F(MorvaneCore, HeaderTrickledByteByByte_IsClosedAtTheHandshakeDeadline) {
    LoopbackHttpServer destination("too late");
    auto core = StartServing();
    auto client = ConnectLoopback(port_, 5s);
    ASSERT_TRUE(client.valid());
    // A complete CONNECT header would arrive after some 20 s at this pace.
    const std::string header = "CONNECT 127.0.0.1:" + std::to_string(destination.port()) + " HTTP/1.1\r\nX-Pad: " +
                               std::string(60, 'a') + "\r\n\r\n";
    std::chrono::steady_clock::duration took{};
    // Allows the 10 s deadline plus 8 s of slack before the connection counts as held open.
    EXPECT_TRUE(TrickleUntilClosed(client.get(), header, 250ms, kHandshakeDeadline + kSlack, took))
        << "still open after " << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s";
    // The close must also not come more than a second before the deadline, so a slow but live
    // handshake is not cut short.
    EXPECT_GE(took, kHandshakeDeadline - 1s);
    // The header never completed, so the destination must have received no request.
    EXPECT_EQ(destination.requestsServed(), 0);
}

// Clients that each keep a handshake open by sending one byte now and then,
// half of them HTTP and half SOCKS5; one whose connection the core ends
// connects again at once. One thread drives all of them.
class TricklingClients {
public:
    // Every client connects before the driving thread starts, so that thread never races the first
    // sockets.
    TricklingClients(std::uint16_t port, int count) : port_(port), sockets_(static_cast<std::size_t>(count)) {
        for (std::size_t index = 0; index < sockets_.size(); ++index) {
            Reconnect(index);
        }
        thread_ = std::thread([this] { Trickle(); });
    }
    ~TricklingClients() {
        // Setting the flag before join lets the thread leave its loop between clients or between
        // short sleeps.
        stopping_ = true;
        thread_.join();
    }
    TricklingClients(const TricklingClients&) = delete;
    TricklingClients& operator=(const TricklingClients&) = delete;

    [[nodiscard]] int Reconnections() const { return reconnections_; }

private:
    void Reconnect(std::size_t index) {
        // A failed connect leaves an invalid socket, which Trickle replaces on its next pass.
        sockets_[index] = ConnectLoopback(port_, 1s);
        // The HTTP ones send a header that never ends; the SOCKS5 ones a
        // greeting that announces 255 methods.
        const std::string opening = index % 2 == 0 ? "CONNECT " : std::string("\x05\xFF", 2);
        if (sockets_[index].valid()) {
            SendAll(sockets_[index].get(), opening);
        }
    }

    [[nodiscard]] static bool ClosedByPeer(SOCKET socket) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket, &readable);
        timeval now{0, 0};
        char byte = 0;
        // A zero-time select finds the socket readable, and a recv of 0 or less then means the
        // core closed or reset it. A byte that does arrive is consumed and the socket counts as
        // open.
        return ::select(0, &readable, nullptr, nullptr, &now) == 1 && ::recv(socket, &byte, 1, 0) <= 0;
    }

    void Trickle() {
        while (!stopping_) {
            for (std::size_t index = 0; index < sockets_.size() && !stopping_; ++index) {
                auto& socket = sockets_[index];
                // A socket that is invalid, closed by the core, or refuses a byte is replaced at
                // once and counted.
                if (!socket.valid() || ClosedByPeer(socket.get()) || ::send(socket.get(), "a", 1, 0) != 1) {
                    Reconnect(index);
                    ++reconnections_;
                }
            }
            // One second between rounds, split into 100 ms sleeps so that stopping is seen
            // quickly.
            for (int pause = 0; pause < 10 && !stopping_; ++pause) {
                std::this_thread::sleep_for(100ms);
            }
        }
    }

    std::uint16_t port_;
    std::vector<morvane::win32::UniqueSocket> sockets_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> reconnections_{0};
    std::thread thread_;
};

TEST_F(MorvaneCore, WellBehavedClient_IsServedWithinTheDeadlineWhile130SlowClientsTrickle) {
    LoopbackHttpServer destination("served despite slow clients");
    auto core = StartServing();
    // 130 handshakes are held open before the well-behaved client connects.
    TricklingClients slow(port_, 130);

    const auto connected = std::chrono::steady_clock::now();
    // The connect gets the whole deadline plus slack, because a core whose slots are full may be
    // slow to accept.
    auto client = ConnectLoopback(port_, kHandshakeDeadline + kSlack);
    ASSERT_TRUE(client.valid());
    const std::string authority = "127.0.0.1:" + std::to_string(destination.port());
    ASSERT_TRUE(SendAll(client.get(), "CONNECT " + authority + " HTTP/1.1\r\n\r\n" + httpGet()));
    const std::string response = ReceiveUntilClosed(client.get());
    // Measured from before the connect, so a delayed accept counts against the deadline too.
    const auto waited = std::chrono::steady_clock::now() - connected;

    EXPECT_TRUE(response.ends_with("served despite slow clients")) << "got: " << response;
    EXPECT_LT(waited, kHandshakeDeadline + kSlack);
    // The slow clients did hold the core's slots until it ended their handshakes.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Gives the core up to 5 s more to end at least one slow handshake.
    while (slow.Reconnections() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GT(slow.Reconnections(), 0);
    EXPECT_TRUE(core->IsRunning());
}

// --- test behaviours

TEST_F(MorvaneCore, ExitBehaviour_ExitsAtOnceWithTheCodeAndLastLine) {
    // The behaviour asks for three test lines, then an exit with code 7 and the given message.
    auto core = RunWithConfiguration(generatedConfiguration(FreeLoopbackPort()), L"lines=3;exit=7:fatal: test failure");
    EXPECT_EQ(core->WaitForExit(kExitDeadline), 7u);
    const std::string text = output();
    EXPECT_EQ(LastNonEmptyLine(text), "FATAL fatal: test failure");
    EXPECT_NE(text.find("INFO test output line 3 of 3\n"), std::string::npos) << text;
    // No listening line, because the exit comes before the listener opens.
    EXPECT_EQ(text.find("listening"), std::string::npos) << text;
}

TEST_F(MorvaneCore, LinesBehaviour_WritesThemBeforeServing) {
    auto core = RunWithConfiguration(generatedConfiguration(FreeLoopbackPort()), L"lines=500");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits for the start-up's TUN line before checking that the 500th test line precedes the
    // listening line.
    while (output().find("TUN inbound") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    const std::string text = output();
    const std::size_t lastTestLine = text.find("INFO test output line 500 of 500\n");
    EXPECT_NE(lastTestLine, std::string::npos);
    EXPECT_LT(lastTestLine, text.find("listening on"));
    EXPECT_TRUE(core->IsRunning());
}

TEST_F(MorvaneCore, NoListenBehaviour_StaysAliveWithoutAListener) {
    const std::uint16_t port = FreeLoopbackPort();
    // With no-listen, the core starts up but opens no listener on the port.
    auto core = RunWithConfiguration(generatedConfiguration(port), L"no-listen");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (output().find("TUN inbound") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(core->IsRunning()) << output();
    // The port stays closed while the core runs, and the output names the port it is not listening
    // on.
    EXPECT_FALSE(IsListening(port));
    EXPECT_NE(output().find("not listening on 127.0.0.1:" + std::to_string(port)), std::string::npos);
}

TEST_F(MorvaneCore, UnknownBehaviour_IsRefused) {
    // A behaviour the core does not know makes it exit with 1 and name that behaviour.
    auto core = RunWithConfiguration(generatedConfiguration(FreeLoopbackPort()), L"hang");
    EXPECT_EQ(core->WaitForExit(kExitDeadline), 1u);
    EXPECT_EQ(LastNonEmptyLine(output()), "FATAL unknown test behaviour: hang");
}

}  // namespace
}  // namespace halvora::testing
