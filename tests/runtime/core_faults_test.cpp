// Reliability under faults: a host killed while its core runs, concurrent
// callers, a listener table that grows during a health check, the console
// handler of the graceful stop, and the real listener table under Wine.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "halvora/runtime/console_control.h"
#include "tests/runtime/support/core_fixture.h"
#include "tests/support/win32/loopback.h"

namespace halvora::testing {
namespace {

using namespace std::chrono_literals;

// The host is started with LOCALAPPDATA set and told to start the core and hold. The core must end
// within 10 seconds of the host being killed, and port 2080 must stop listening.
TEST(KilledHost, CoreEndsThroughItsKillOnCloseJob) {
    ASSERT_TRUE(ProxyPortIsFree());
    LocalAppData appData;
    TemporaryFolder folder;
    ChildOptions options;
    options.environment.push_back(L"LOCALAPPDATA=" + appData.path());
    ChildProcess host(TestHostPath(), {L"start", L"hold"}, folder.file(L"output.txt"), options);
    ASSERT_TRUE(host.started());

    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The wait ends on the first non-empty output line, on host exit, or after 30 seconds,
    // whichever comes first.
    while ((line = LastNonEmptyLine(ReadWholeFile(folder.file(L"output.txt")))).empty() && host.IsRunning() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    const nlohmann::json started = nlohmann::json::parse(line);
    ASSERT_TRUE(started["success"].get<bool>()) << line;
    const DWORD core = started["corePid"].get<DWORD>();
    morvane::win32::UniqueKernelHandle coreHandle(::OpenProcess(SYNCHRONIZE, FALSE, core));
    ASSERT_TRUE(coreHandle);
    // A zero-timeout wait returning WAIT_TIMEOUT proves the core is still alive before the host is
    // killed.
    ASSERT_EQ(::WaitForSingleObject(coreHandle.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    ASSERT_TRUE(::TerminateProcess(host.handle(), 1));
    EXPECT_EQ(::WaitForSingleObject(coreHandle.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0))
        << "the core outlived its host";
    EXPECT_FALSE(IsListening(2080));
}

class CoreFaults : public CoreFixture {};

TEST_F(CoreFaults, StatusWhileAStartRuns_AnswersStartingWithoutWaiting) {
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool release = false;
    // Only route check 0 blocks. It marks the start as inside, then waits for release, so the
    // start is frozen mid-way while later checks pass straight through.
    fake_.onRouteCheck = [&](int check) {
        if (check != 0) {
            return;
        }
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    };
    std::future<SingBoxResponse> start = std::async(std::launch::async, [&] { return StartCore(); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return inside; }));
    }
    // The start is held until released below: a query that waited for it
    // could not answer now. (Its speed is no measure: Wine under load is slow.)
    std::future<std::string> status = std::async(std::launch::async, [&] { return client_.GetCurrentStatus(); });
    // Ten seconds is a generous limit for a query that should not wait at all. A timeout here
    // means the query was blocked behind the start.
    const bool answeredWhileStarting = status.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(answeredWhileStarting) << "the status query waited for the start";
    if (answeredWhileStarting) {
        EXPECT_EQ(status.get(), "starting");
    }
    EXPECT_FALSE(client_.IsRunning());

    // A stop meanwhile waits for the start to finish.
    std::future<SingBoxResponse> stop = std::async(std::launch::async, [&] { return client_.Stop(); });
    // Still pending after 200 ms shows the stop is queued behind the held start.
    EXPECT_EQ(stop.wait_for(200ms), std::future_status::timeout);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    // Once released, the start must complete first and then the queued stop, leaving the status
    // "stopped".
    ASSERT_EQ(start.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(start.get().success);
    ASSERT_EQ(stop.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(stop.get().success);
    EXPECT_EQ(client_.GetCurrentStatus(), "stopped");
}

TEST_F(CoreFaults, ConcurrentStartStopAndStatus_NeverDeadlock) {
    const std::vector<std::string> statuses = {"starting", "running", "stopped"};
    std::vector<std::future<std::vector<std::string>>> callers;
    for (int caller = 0; caller < 3; ++caller) {
        // (round + caller) % 3 spreads the actions, so each round has one start, one stop and one
        // status query across the three callers. For example, in round 0, caller 0 starts, caller
        // 1 stops and caller 2 queries.
        callers.push_back(std::async(std::launch::async, [&, caller] {
            std::vector<std::string> answers;
            for (int round = 0; round < 3; ++round) {
                if ((round + caller) % 3 == 0) {
                    const SingBoxResponse response = StartCore();
                    answers.push_back(response.success ? response.message : "start failed: " + response.message);
                } else if ((round + caller) % 3 == 1) {
                    const SingBoxResponse response = client_.Stop();
                    answers.push_back(response.success ? response.message : "stop failed: " + response.message);
                } else {
                    answers.push_back(client_.GetCurrentStatus());
                }
            }
            return answers;
        }));
    }
    // A fourth thread polls the status 50 times, 10 ms apart, and each answer must be one of the
    // three known states.
    std::thread watcher([&] {
        for (int query = 0; query < 50; ++query) {
            const std::string status = client_.GetCurrentStatus();
            EXPECT_NE(std::find(statuses.begin(), statuses.end(), status), statuses.end()) << status;
            std::this_thread::sleep_for(10ms);
        }
    });
    for (auto& caller : callers) {
        ASSERT_EQ(caller.wait_for(50s), std::future_status::ready) << "a caller never returned";
        for (const std::string& answer : caller.get()) {
            // A failed start or stop is prefixed with "start failed:" or "stop failed:", so it
            // fails this check along with any unknown status.
            EXPECT_TRUE(answer == "running" || answer == "stopped" || answer == "starting") << answer;
        }
    }
    watcher.join();
    EXPECT_TRUE(client_.Stop().success);
    EXPECT_EQ(CorePid(), 0u);
}

TEST_F(CoreFaults, HealthyCoreWhileTheListenerTableGrows_StaysRunning) {
    ASSERT_TRUE(StartCore().success);
    const DWORD pid = CorePid();
    const std::size_t first = Messages().size();
    // A single growth must be absorbed by refetching: the core stays running and no new message is
    // logged.
    fake_.growBeforeFetches = 1;  // another listener opened between the size query and the fetch
    EXPECT_EQ(client_.GetCurrentStatus(), "running");
    EXPECT_TRUE(ProcessIsRunning(pid));
    EXPECT_EQ(Messages().size(), first);
}

TEST_F(CoreFaults, ListenerTableThatNeverSettles_CountsAsALostListener) {
    ASSERT_TRUE(StartCore().success);
    const DWORD pid = CorePid();
    // A table that grows before every fetch never settles. The status check must give up, treat
    // the listener as lost and stop the core.
    fake_.growBeforeFetches = 1000;
    const int before = fake_.TableQueries();
    EXPECT_EQ(client_.GetCurrentStatus(), "stopped");
    EXPECT_FALSE(ProcessIsRunning(pid));
    EXPECT_TRUE(Logged("Managed " + Core(pid) + " is alive but no longer owns 127.0.0.1:2080; stopping it"));
    // Fewer than 20 table queries shows the retry count is limited.
    EXPECT_LT(fake_.TableQueries() - before, 20);  // bounded
}

TEST_F(CoreFaults, ConsoleHandler_IsInstalledBeforeTheFirstBreakAndKept) {
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(StartCore().success);
        ASSERT_TRUE(client_.Stop().success);
    }
    // HandlerInstalledAtBreaks records, at each graceful-stop break, whether the handler was
    // already installed; both rounds must say true.
    EXPECT_EQ(fake_.HandlerInstalledAtBreaks(), (std::vector<bool>{true, true}));
    // Installed exactly once, and still there after both stops.
    EXPECT_TRUE(::SetConsoleCtrlHandler(runtime::IgnoreConsoleControl, FALSE));
    EXPECT_FALSE(::SetConsoleCtrlHandler(runtime::IgnoreConsoleControl, FALSE));
}

TEST(ConsoleControl, IgnoreConsoleControl_AnswersTrueForEveryEvent) {
    // All five console control events must be reported as handled.
    for (const DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT,
                              CTRL_SHUTDOWN_EVENT}) {
        EXPECT_TRUE(runtime::IgnoreConsoleControl(event)) << event;
    }
}

// The real listener table under Wine, with the owner named by the seam.
class RealListenerTable : public ::testing::TestWithParam<const char*> {
protected:
    // Every test of this suite gets its own FakeSystem for its whole run.
    FakeSystem fake_;
};

TEST_P(RealListenerTable, ListenerOnPort2080AtAnyAddress_IsFound) {
    ASSERT_TRUE(ProxyPortIsFree());
    PortOccupant occupant(GetParam());
    ASSERT_TRUE(occupant.listening());
    // Both a 0 argument and an unrelated 12345 return this process's id, so the owner found here
    // does not depend on the id passed in.
    EXPECT_EQ(Peer::FindProxyListenerProcessId(0), ::GetCurrentProcessId());
    EXPECT_EQ(Peer::FindProxyListenerProcessId(12345), ::GetCurrentProcessId());
}

// Each case is named by the first character of its address: "1" gives Loopback, anything else
// gives Any.
INSTANTIATE_TEST_SUITE_P(Addresses, RealListenerTable, ::testing::Values("127.0.0.1", "0.0.0.0"),
                         [](const auto& info) { return std::string(info.param[0] == '1' ? "Loopback" : "Any"); });

TEST(RealListenerTableOtherPorts, ListenerOn2081OrIPv6Only_IsNotSeen) {
    ASSERT_TRUE(ProxyPortIsFree());
    FakeSystem fake;
    PortOccupant occupant("127.0.0.1", 2081);
    ASSERT_TRUE(occupant.listening());
    // A zero result means no listener was found: 2081 is not the proxy port.
    EXPECT_EQ(Peer::FindProxyListenerProcessId(0), 0u);

    EnsureWinsock();
    morvane::win32::UniqueSocket v6(::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_port = htons(2080);
    local.sin6_addr = in6addr_loopback;
    // IPV6_V6ONLY keeps the socket from also accepting IPv4, so only an IPv6 listener exists on
    // port 2080.
    DWORD only = 1;
    ::setsockopt(v6.get(), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof(only));
    // The checks short-circuit, so bind and listen run only on a valid socket, and the message
    // reports the Winsock error from whichever step failed.
    ASSERT_TRUE(v6 && ::bind(v6.get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0 &&
                ::listen(v6.get(), 1) == 0)
        << "cannot listen on [::1]:2080 (error " << ::WSAGetLastError()
        << "): this machine has no IPv6 loopback or another program holds the port";
    // An IPv6-only listener on 2080 must not be reported as the proxy listener.
    EXPECT_EQ(Peer::FindProxyListenerProcessId(0), 0u);
}

}  // namespace
}  // namespace halvora::testing
