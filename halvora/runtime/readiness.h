// The readiness wait's judgement of its polls and the texts of its outcomes.
#pragma once

#include <cstdint>
#include <string>

namespace halvora::runtime {

// What the polls of one readiness wait have seen so far.
struct ReadinessProgress {
    int passesInARow = 0;
    bool ownListenerSeen = false;
    std::string lastRouteFailure;  // kept until another failure replaces it
};

// Two passing route checks in consecutive polls make the core ready.
inline constexpr int kPassesForReady = 2;

// A poll in which the core's own process owned the listener; true when the
// core is ready with it.
bool RecordOwnListenerPoll(ReadinessProgress& progress, bool routesPassed, const std::string& routeMessage);

// A poll in which the core did not own the listener: the passes start over.
void RecordPollWithoutOwnListener(ReadinessProgress& progress);

std::string ExitedDuringStartupText(std::uint32_t exitCode, const std::string& lastLogLine);
std::string ListenerOwnedByOtherText(std::uint16_t port, std::uint32_t owner, std::uint32_t processId);
// After a deadline of `seconds`; the core's last log line is added when there is one.
std::string TimedOutText(const ReadinessProgress& progress, std::uint16_t port, long long seconds,
                         const std::string& lastLogLine);

}  // namespace halvora::runtime
