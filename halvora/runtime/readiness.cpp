/*
 * Judges readiness polls and words the outcomes of the wait. The core is ready only after
 * kPassesForReady consecutive polls in which its own process owned the listener and the routes
 * passed. A failed route check, or a poll without its own listener, sets the count back to zero.
 * The texts cover an exit during startup, another owner of the port and a timeout.
 */
#include "readiness.h"

#include "message_text.h"

namespace halvora::runtime {

namespace {
std::string ListenerText(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }
}  // namespace

bool RecordOwnListenerPoll(ReadinessProgress& progress, bool routesPassed, const std::string& routeMessage) {
    // Stays true once set, and later chooses the wording of the timeout text.
    progress.ownListenerSeen = true;
    if (!routesPassed) {
        // Pass, fail, pass, pass makes the core ready at the fourth poll.
        progress.passesInARow = 0;
        progress.lastRouteFailure = routeMessage;
        return false;
    }
    ++progress.passesInARow;
    return progress.passesInARow >= kPassesForReady;
}

void RecordPollWithoutOwnListener(ReadinessProgress& progress) { progress.passesInARow = 0; }

std::string ExitedDuringStartupText(std::uint32_t exitCode, const std::string& lastLogLine) {
    std::string text = "MorvaneCore.exe exited during startup; " + ExitCodeText(exitCode);
    if (!lastLogLine.empty()) {
        text += "; last error: " + lastLogLine;
    }
    return text;
}

std::string ListenerOwnedByOtherText(std::uint16_t port, std::uint32_t owner, std::uint32_t processId) {
    return ListenerText(port) + " is owned by process " + std::to_string(owner) +
           " instead of the new MorvaneCore.exe process " + std::to_string(processId);
}

std::string TimedOutText(const ReadinessProgress& progress, std::uint16_t port, long long seconds,
                         const std::string& lastLogLine) {
    std::string text;
    // The route wording is used only when a route failure was recorded after the own listener was
    // seen. Otherwise the listener wording is used.
    if (progress.ownListenerSeen && !progress.lastRouteFailure.empty()) {
        text = "MorvaneCore.exe opened " + ListenerText(port) + ", but Windows never activated its TUN routes within " +
               std::to_string(seconds) + " seconds; last route check: " + progress.lastRouteFailure;
    } else {
        text = "MorvaneCore.exe remained alive, but its process never owned " + ListenerText(port) + " within " +
               std::to_string(seconds) + " seconds";
    }
    if (!lastLogLine.empty()) {
        text += "; last log: " + lastLogLine;
    }
    return text;
}

}  // namespace halvora::runtime
