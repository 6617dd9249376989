// Timings with the seams answering at once and the real clock. They print
// their figures and judge nothing: Wine's speed depends on the machine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "tests/runtime/support/core_fixture.h"

namespace halvora::testing {
namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

class CoreTimings : public CoreFixture {};

// Times status queries of a healthy core; prints mean, median and maximum.
void TimeStatusQueries(SingBoxClient& client, const char* what) {
    constexpr int kQueries = 200;
    std::vector<double> times;
    for (int query = 0; query < kQueries; ++query) {
        const auto started = Clock::now();
        const std::string status = client.GetCurrentStatus();
        times.push_back(Milliseconds(Clock::now() - started));
        ASSERT_EQ(status, "running");
    }
    std::sort(times.begin(), times.end());
    double total = 0;
    for (const double time : times) {
        total += time;
    }
    std::printf("[ figures  ] GetCurrentStatus, healthy core, %s: mean %.3f ms, median %.3f ms, max %.3f ms "
                "(%d queries)\n",
                what, total / kQueries, times[kQueries / 2], times.back(), kQueries);
}

TEST_F(CoreTimings, StatusQueryOfAHealthyCore) {
    ASSERT_TRUE(StartCore().success);
    // The seam answers at once: a table of one listener row, the core's.
    MIB_TCPROW_OWNER_PID row{};
    row.dwState = MIB_TCP_STATE_LISTEN;
    row.dwLocalAddr = htonl(INADDR_LOOPBACK);
    row.dwLocalPort = htons(2080);
    row.dwOwningPid = CorePid();
    fake_.scriptedRows = std::vector<MIB_TCPROW_OWNER_PID>{row};
    TimeStatusQueries(client_, "seams answering at once");

    // For comparison: Wine's own listener table, the owner named by the seam.
    fake_.scriptedRows.reset();
    fake_.ownerOverride = CorePid();
    TimeStatusQueries(client_, "Wine's listener table");
}

TEST_F(CoreTimings, StartAfterTheSecondPassingRouteCheckIsPossible) {
    std::mutex mutex;
    std::vector<Clock::time_point> checks;
    fake_.onRouteCheck = [&](int) {
        std::lock_guard lock(mutex);
        checks.push_back(Clock::now());
    };
    const auto started = Clock::now();
    const SingBoxResponse response = StartCore();
    const auto returned = Clock::now();
    ASSERT_TRUE(response.success) << response.message;
    ASSERT_EQ(checks.size(), 2u);
    // The second pass can come no sooner than one poll interval after the first.
    const auto possible = checks[0] + Peer::kStatusPollInterval;
    std::printf("[ figures  ] Start: %.1f ms in all; returned %.1f ms after the second pass became possible, "
                "%.1f ms after the second check began\n",
                Milliseconds(returned - started), Milliseconds(returned - possible),
                Milliseconds(returned - checks[1]));
}

TEST_F(CoreTimings, StopOfACoreThatExitsOnTheBreak) {
    ASSERT_TRUE(StartCore().success);
    fake_.breakDelay = std::chrono::milliseconds(50);
    const auto started = Clock::now();
    const SingBoxResponse response = client_.Stop();
    const auto returned = Clock::now();
    ASSERT_TRUE(response.success) << response.message;
    const auto exited = fake_.CoreEndedOnBreakAt();
    ASSERT_TRUE(exited.has_value());
    std::printf("[ figures  ] Stop: %.1f ms in all; returned %.1f ms after the core exited on the break\n",
                Milliseconds(returned - started), Milliseconds(returned - *exited));
}

}  // namespace
}  // namespace halvora::testing
