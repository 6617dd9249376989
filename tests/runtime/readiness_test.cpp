// The readiness wait's judgement of its polls, its outcome texts, and the
// start request's decisions that need no system.
#include "halvora/runtime/readiness.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "halvora/runtime/start_rules.h"

namespace halvora::runtime {
namespace {

// Plays polls: 'P' own listener and passing routes, 'F' own listener and
// failing routes (message "route failure <n>"), 'N' no own listener. Returns
// the 1-based poll at which the core is ready, or 0.
int PollAtWhichReady(const std::string& polls, ReadinessProgress& progress) {
    for (std::size_t index = 0; index < polls.size(); ++index) {
        if (polls[index] == 'N') {
            RecordPollWithoutOwnListener(progress);
            continue;
        }
        // Only 'P' passes; every other letter except 'N' plays a failing poll.
        const bool passed = polls[index] == 'P';
        // Passing polls carry "pass", yet FailureKeptAfterPass shows it never becomes
        // lastRouteFailure.
        if (RecordOwnListenerPoll(progress, passed, passed ? "pass" : "route failure " + std::to_string(index + 1))) {
            return static_cast<int>(index + 1);
        }
    }
    return 0;
}

struct PollCase {
    const char* name;
    std::string polls;
    int readyAt;
    bool ownListenerSeen;
    std::string lastRouteFailure;
};

void PrintTo(const PollCase& row, std::ostream* out) { *out << row.name; }

class ReadinessPollsTest : public ::testing::TestWithParam<PollCase> {};

TEST_P(ReadinessPollsTest, ReadyOnlyAfterTwoPassesInConsecutivePolls) {
    ReadinessProgress progress;
    EXPECT_EQ(PollAtWhichReady(GetParam().polls, progress), GetParam().readyAt);
    EXPECT_EQ(progress.ownListenerSeen, GetParam().ownListenerSeen);
    EXPECT_EQ(progress.lastRouteFailure, GetParam().lastRouteFailure);
}

// "PFPP" is ready only at poll 4 because the failure breaks the run of passes; in "PNPNP" each
// lost listener breaks it again, so it is never ready, while "PNPP" is ready at 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadinessPollsTest,
    ::testing::Values(PollCase{"TwoPasses", "PP", 2, true, ""},
                      PollCase{"ListenerLateThenTwoPasses", "NNNPP", 5, true, ""},
                      PollCase{"PassFailPassPass", "PFPP", 4, true, "route failure 2"},
                      PollCase{"LostListenerBetweenPasses", "PNPNP", 0, true, ""},
                      PollCase{"LostListenerThenTwoPasses", "PNPP", 4, true, ""},
                      PollCase{"RoutesNeverPass", "FFFF", 0, true, "route failure 4"},
                      // A later pass does not clear the last failure.
                      PollCase{"FailureKeptAfterPass", "FP", 0, true, "route failure 1"},
                      PollCase{"NeverListens", "NNNN", 0, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadinessTexts, ExitedDuringStartupAddsTheLastErrorWhenThereIsOne) {
    EXPECT_EQ(ExitedDuringStartupText(7, "FATAL boom"),
              "MorvaneCore.exe exited during startup; exit code 7 (0x00000007); last error: FATAL boom");
    // The "last error" part appears only when the error text is not empty.
    EXPECT_EQ(ExitedDuringStartupText(1, ""), "MorvaneCore.exe exited during startup; exit code 1 (0x00000001)");
}

TEST(ReadinessTexts, ListenerOwnedByAnotherProcessNamesBoth) {
    EXPECT_EQ(ListenerOwnedByOtherText(2080, 4242, 5120),
              "127.0.0.1:2080 is owned by process 4242 instead of the new MorvaneCore.exe process 5120");
}

TEST(ReadinessTexts, TimedOutWithoutEverOwningTheListener) {
    ReadinessProgress progress;
    // A new progress has seen no own listener, so the text says the listener was never owned; the
    // last log is added only when not empty.
    EXPECT_EQ(TimedOutText(progress, 2080, 60, ""),
              "MorvaneCore.exe remained alive, but its process never owned 127.0.0.1:2080 within 60 seconds");
    EXPECT_EQ(TimedOutText(progress, 2080, 60, "INFO last"),
              "MorvaneCore.exe remained alive, but its process never owned 127.0.0.1:2080 within 60 seconds; last "
              "log: INFO last");
}

TEST(ReadinessTexts, TimedOutWithRoutesThatNeverPassedQuotesTheLastFailure) {
    ReadinessProgress progress;
    // "FFP" is not ready after one pass and leaves route failure 2 as the last failure, which
    // selects the TUN routes text.
    PollAtWhichReady("FFP", progress);
    EXPECT_EQ(TimedOutText(progress, 2080, 60, "INFO last"),
              "MorvaneCore.exe opened 127.0.0.1:2080, but Windows never activated its TUN routes within 60 seconds; "
              "last route check: route failure 2; last log: INFO last");
}

TEST(ReadinessTexts, TimedOutAfterOnlyPassesSaysTheListenerWasNeverOwned) {
    // Passes interrupted by lost listeners leave no route failure to quote.
    ReadinessProgress progress;
    PollAtWhichReady("PNPN", progress);
    // "PNPN" sets ownListenerSeen but leaves no route failure, and the text is still the
    // never-owned one, so the route form needs a recorded route failure.
    EXPECT_EQ(TimedOutText(progress, 2080, 60, ""),
              "MorvaneCore.exe remained alive, but its process never owned 127.0.0.1:2080 within 60 seconds");
}

TEST(StartRules, ConfigurationUpToTheLargest32BitCountIsWritten) {
    EXPECT_FALSE(IsConfigurationTooLarge(0));
    EXPECT_FALSE(IsConfigurationTooLarge(4'294'967'295ull));
    // 4294967295 is the largest 32-bit count, and one more is too large.
    EXPECT_TRUE(IsConfigurationTooLarge(4'294'967'296ull));
}

TEST(StartRules, OnlyAnExitedCoreOfTheFirstAttemptIsTriedAgain) {
    EXPECT_TRUE(ShouldRetryStart(1, 2, true));
    EXPECT_FALSE(ShouldRetryStart(1, 2, false));
    // Only attempt 1 of 2 with an exited core is tried again; attempt 2 of 2, or a core that has
    // not exited, is not.
    EXPECT_FALSE(ShouldRetryStart(2, 2, true));
}

}  // namespace
}  // namespace halvora::runtime
