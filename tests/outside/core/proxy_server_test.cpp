// The stand-in core's proxy server in process: its client slots and its stop.
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "outside/core/proxy_server.h"
#include "tests/support/win32/loopback.h"

namespace halvora::testing {
namespace {

using namespace std::chrono_literals;
using morvane::core::ProxyServer;
using morvane::win32::UniqueSocket;

constexpr auto kStopBound = 10s;

const std::string kMethodNotAllowed =
    "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

class ProxyServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureWinsock();
        port_ = FreeLoopbackPort();
        std::string error;
        ASSERT_TRUE(server_->Open("127.0.0.1", port_, error)) << error;
        server_->Start();
    }

    void TearDown() override {
        if (server_) {
            server_->Stop();
        }
    }

    // Stops the server on a thread of its own; false when Stop has not
    // returned in time (the server and the thread are then left behind).
    [[nodiscard]] bool StopWithin(std::chrono::seconds bound) {
        auto stopped = std::make_shared<std::promise<void>>();
        std::future<void> done = stopped->get_future();
        ProxyServer* server = server_.get();
        std::thread([server, stopped] {
            server->Stop();
            stopped->set_value();
        }).detach();
        if (done.wait_for(bound) != std::future_status::ready) {
            static_cast<void>(server_.release());
            return false;
        }
        return true;
    }

    // A request the server answers at once: it has taken the client in.
    [[nodiscard]] std::string Answer(const UniqueSocket& client) const {
        SendAll(client.get(), "GET / HTTP/1.1\r\n\r\n");
        return ReceiveUntilClosed(client.get());
    }

    std::unique_ptr<ProxyServer> server_ = std::make_unique<ProxyServer>();
    std::uint16_t port_ = 0;
};

TEST_F(ProxyServerTest, StopWhileTheAcceptingThreadWaitsForAConnection_ReturnsAndClosesThePort) {
    // One client served shows the accepting thread is back in its wait.
    EXPECT_EQ(Answer(ConnectLoopback(port_, 5s)), kMethodNotAllowed);
    ASSERT_TRUE(StopWithin(kStopBound)) << "Stop did not return";
    EXPECT_FALSE(IsListening(port_));
}

TEST_F(ProxyServerTest, StopRightAfterStart_Returns) {
    for (int round = 0; round < 20; ++round) {
        ProxyServer server;
        std::string error;
        const std::uint16_t port = FreeLoopbackPort();
        ASSERT_TRUE(server.Open("127.0.0.1", port, error)) << error;
        server.Start();
        server.Stop();
        EXPECT_FALSE(IsListening(port));
    }
}

class ProxyServerFull : public ProxyServerTest {
protected:
    // Idle clients for every slot; the backlog hands connections over in the
    // order they came, so any client connecting later finds the slots taken.
    void FillEverySlot() {
        for (long index = 0; index < ProxyServer::kMaximumClients; ++index) {
            idle_.push_back(ConnectLoopback(port_, 5s));
            ASSERT_TRUE(idle_.back().valid()) << "client " << index;
        }
    }

    std::vector<UniqueSocket> idle_;
};

TEST_F(ProxyServerFull, OneClientMore_WaitsInsteadOfBeingResetAndIsServedWhenASlotFrees) {
    FillEverySlot();
    UniqueSocket waiting = ConnectLoopback(port_, 10s);
    ASSERT_TRUE(waiting.valid());
    SendAll(waiting.get(), "GET / HTTP/1.1\r\n\r\n");
    // Nothing answers while every slot is held...
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(waiting.get(), &readable);
    timeval wait{0, 300000};
    EXPECT_EQ(::select(0, &readable, nullptr, nullptr, &wait), 0) << "answered (or reset) while every slot was held";
    // ...and an idle client that leaves makes room for it at once.
    idle_.front().reset();
    EXPECT_EQ(ReceiveUntilClosed(waiting.get()), kMethodNotAllowed);
}

TEST_F(ProxyServerFull, StopWhileTheAcceptingThreadWaitsForASlot_Returns) {
    FillEverySlot();
    UniqueSocket waiting = ConnectLoopback(port_, 1s);
    ASSERT_TRUE(StopWithin(kStopBound)) << "Stop did not return";
    EXPECT_FALSE(IsListening(port_));
}

}  // namespace
}  // namespace halvora::testing
