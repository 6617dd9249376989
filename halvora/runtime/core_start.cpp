// Start: reuse, replace or reap the managed core, check the port, install the
// rule sets, then at most two attempts of write, launch and readiness wait.
#include <exception>

#include "halvora/runtime/atomic_flag_guard.h"
#include "halvora/runtime/process_state.h"
#include "halvora/runtime/readiness.h"
#include "halvora/runtime/route_check.h"
#include "halvora/runtime/singbox_client.h"
#include "halvora/runtime/start_rules.h"
#include "halvora/runtime/system_calls.h"

namespace halvora {

namespace {

constexpr char kRunningText[] = "running";
constexpr char kEmptyConfigurationText[] = "The generated sing-box configuration is empty";
constexpr char kUnhealthyRoutesText[] = "Existing MorvaneCore.exe listener has unhealthy TUN routes: ";
constexpr char kReapingText[] = "Reaping previous MorvaneCore.exe process; ";
constexpr char kRetryingText[] = "Retrying MorvaneCore.exe after startup failure: ";
constexpr char kGaveUpText[] = "MorvaneCore.exe failed to start after recovery: ";
constexpr char kStartExceptionText[] = "Unable to start MorvaneCore.exe: ";
constexpr char kStartUnknownExceptionText[] = "Unable to start MorvaneCore.exe because of an unknown native error";
constexpr char kCleanupFailedText[] = "; cleanup failed: ";
constexpr char kReadinessFailedText[] = "MorvaneCore.exe readiness check failed (attempt ";

constexpr char kReplaceReason[] = "replace an unhealthy managed process";
constexpr char kFailedAttemptReason[] = "clean up a failed start attempt";
constexpr char kStartExceptionReason[] = "recover from a start exception";
constexpr char kStartUnknownExceptionReason[] = "recover from an unknown start exception";

// Pause between a failed attempt and the next one, slept through runtime::System() like the other
// system calls.
constexpr std::chrono::milliseconds kPauseBetweenAttempts{300};

std::string LocalListenerText(std::uint16_t port) { return "Local proxy port 127.0.0.1:" + std::to_string(port); }

// Rethrows the stored exception only to classify it: true for anything derived from
// std::exception, which picks the clean-up reason passed by recover.
bool IsStandardException(const std::exception_ptr& failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The failure text of an exception in a start; empty when even building it
// fails (out of memory), so that nothing leaves the start.
std::string StartExceptionText(const std::exception_ptr& failure) noexcept {
    try {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& exception) {
            return kStartExceptionText + std::string(exception.what());
        } catch (...) {
            return kStartUnknownExceptionText;
        }
    } catch (...) {
        return {};
    }
}

}  // namespace

// Once the lock is held, every answer also sets running to match it, and any exception is turned
// into a failed response by recover.
SingBoxResponse SingBoxClient::Start(const std::string& configuration) noexcept {
    // Locked inside a try because lock() can throw; that failure answers false without touching
    // running.
    std::unique_lock lock(mutex, std::defer_lock);
    try {
        lock.lock();
    } catch (...) {
        return {false, StartExceptionText(std::current_exception())};
    }
    // Keeps starting set for the whole locked start; declared after the lock, it is destroyed
    // first, so starting is cleared before the mutex is released.
    runtime::AtomicFlagGuard startingWhileLocked(starting);

    // After an exception: end whatever was launched, then report the text.
    // Lets nothing out: a step that throws leaves the answer built so far.
    const auto recover = [this](const std::exception_ptr& failure) noexcept -> SingBoxResponse {
        // Cleared before the clean-up, so running is already false even if
        // TerminateManagedProcessLocked throws.
        running.exchange(false);
        // Starts as success so that a throwing clean-up adds no clean-up text to the message.
        SingBoxResponse cleanup{true, {}};
        try {
            cleanup = TerminateManagedProcessLocked(IsStandardException(failure) ? kStartExceptionReason
                                                                                 : kStartUnknownExceptionReason);
        } catch (...) {
            // Whatever the clean-up could not end keeps its handles for a later Stop.
        }
        SingBoxResponse response{false, StartExceptionText(failure)};
        // Logged before the clean-up text is appended, so the log shows only the start's failure.
        DebugLog(response.message);
        if (!cleanup.success) {
            try {
                response.message += kCleanupFailedText + cleanup.message;
            } catch (...) {
                // The text without the clean-up's part.
            }
        }
        return response;
    };

    try {
        // A non-empty initializationError fails every start with that text before any process
        // work.
        if (!initializationError.empty()) {
            running.exchange(false);
            return {false, initializationError};
        }
        if (configuration.empty()) {
            running.exchange(false);
            return {false, kEmptyConfigurationText};
        }

        // An owned core is kept when it is alive, holds the proxy listener and passes the route
        // check; it is replaced when alive but failing either test, and only reaped when it has
        // already exited.
        if (processHandle) {
            if (runtime::IsStillRunning(processHandle.get())) {
                if (FindProxyListenerProcessId(processId) == processId) {
                    std::string message;
                    if (runtime::RouteCheck(message)) {
                        // Healthy: kept as it is; the new configuration is not applied.
                        running.exchange(true);
                        return {true, kRunningText};
                    }
                    DebugLog(kUnhealthyRoutesText + message);
                }
                const SingBoxResponse replaced = TerminateManagedProcessLocked(kReplaceReason);
                if (!replaced.success) {
                    running.exchange(false);
                    return {false, replaced.message};
                }
            } else {
                // Exited on its own: its exit code is logged, its handles and pid are dropped, and
                // any configuration file it left is removed.
                const DWORD code = runtime::ExitCodeOrLastError(processHandle.get());
                DebugLog(kReapingText + ExitCodeMessage(code));
                processHandle.reset();
                jobHandle.reset();
                processId = 0;
                DeleteConfigurationLocked();
            }
        }

        // Checked after any managed core was kept, ended or reaped, so a non-zero owner here is
        // another process already holding the port.
        const unsigned long owner = FindProxyListenerProcessId(0);
        if (owner != 0) {
            running.exchange(false);
            return {false, LocalListenerText(kProxyPort) + " is already owned by process " + std::to_string(owner)};
        }

        std::string error;
        // Rule sets are prepared once per start, before the attempts, so a retry does not repeat
        // this step.
        if (!PrepareRuleSetsLocked(error)) {
            running.exchange(false);
            DebugLog(error);
            return {false, error};
        }

        // Holds the latest attempt's failure text, which is what the caller receives when the loop
        // gives up.
        std::string last;
        for (int attempt = 1; attempt <= kMaximumStartAttempts; ++attempt) {
            bool retryable = false;
            SingBoxResponse result = StartAttemptLocked(configuration, attempt, retryable);
            if (result.success) {
                return result;
            }
            last = std::move(result.message);
            if (!runtime::ShouldRetryStart(attempt, kMaximumStartAttempts, retryable)) {
                break;
            }
            DebugLog(kRetryingText + last);
            // The pause runs only when another attempt follows, never after the last one.
            runtime::System().sleepFor(kPauseBetweenAttempts);
        }
        running.exchange(false);
        DebugLog(kGaveUpText + last);
        return {false, last};
    } catch (...) {
        return recover(std::current_exception());
    }
}

// One attempt: recheck the port, write the configuration, launch and wait for readiness; retryable
// stays false on every failure except a core that exited during the wait.
SingBoxResponse SingBoxClient::StartAttemptLocked(const std::string& configuration, int attempt, bool& retryable) {
    retryable = false;
    DebugLog("Starting MorvaneCore.exe (attempt " + std::to_string(attempt) + " of " +
             std::to_string(kMaximumStartAttempts) + ")");

    // Rechecked on each attempt because another process may have taken the port during an earlier
    // attempt or the pause.
    const unsigned long owner = FindProxyListenerProcessId(0);
    if (owner != 0) {
        return {false, LocalListenerText(kProxyPort) + " became occupied by process " + std::to_string(owner)};
    }
    std::string error;
    if (!WriteConfigurationLocked(configuration, error)) {
        return {false, error};
    }
    if (!LaunchProcessLocked(error)) {
        // No core was started to read the file written above, so it is removed here rather than
        // left on disk.
        DeleteConfigurationLocked();
        return {false, error};
    }

    std::string detail;
    const ReadinessResult result = WaitForReadyLocked(detail);
    if (result == ReadinessResult::Ready) {
        running.exchange(true);
        DebugLog("MorvaneCore.exe is healthy; pid " + std::to_string(processId) + " owns 127.0.0.1:" +
                 std::to_string(kProxyPort) + "; " + detail);
        // The core has read it; it lives only until the core is ready.
        DeleteConfigurationLocked();
        return {true, kRunningText};
    }
    // Only a core that exited by itself is marked retryable; a time-out or a foreign listener is
    // not.
    retryable = result == ReadinessResult::ProcessExited;
    DebugLog(kReadinessFailedText + std::to_string(attempt) + "): " + detail);
    // The failed core is ended before returning, so a following attempt does not find this
    // attempt's process still running.
    const SingBoxResponse cleanup = TerminateManagedProcessLocked(kFailedAttemptReason);
    if (!cleanup.success) {
        detail += kCleanupFailedText + cleanup.message;
    }
    running.exchange(false);
    return {false, detail};
}

// Polls every kStatusPollInterval until kReadyTimeout; an exited core or a foreign listener ends
// the wait at once, and the core's own listener counts as ready only when RecordOwnListenerPoll
// accepts it.
SingBoxClient::ReadinessResult SingBoxClient::WaitForReadyLocked(std::string& detail) {
    runtime::SystemCalls& system = runtime::System();
    const auto deadline = system.steadyNow() + kReadyTimeout;
    runtime::ReadinessProgress progress;
    // A do-while, so at least one poll runs whatever time has passed before the first check.
    do {
        // Exit is checked first, so a core that died is reported with its exit code and last log
        // line rather than as a missing listener.
        if (!runtime::IsStillRunning(processHandle.get())) {
            const DWORD code = runtime::ExitCodeOrLastError(processHandle.get());
            detail = runtime::ExitedDuringStartupText(code, ReadLastLogLine(processLogPath));
            return ReadinessResult::ProcessExited;
        }
        const unsigned long owner = FindProxyListenerProcessId(processId);
        if (owner == processId) {
            std::string message;
            const bool passed = runtime::RouteCheck(message);
            // progress keeps the poll history across iterations, so a passing route check is
            // weighed against the earlier polls.
            if (runtime::RecordOwnListenerPoll(progress, passed, message)) {
                detail = std::move(message);
                return ReadinessResult::Ready;
            }
        } else {
            runtime::RecordPollWithoutOwnListener(progress);
            // Zero means no listener yet, so polling continues.
            if (owner != 0) {
                detail = runtime::ListenerOwnedByOtherText(kProxyPort, static_cast<std::uint32_t>(owner), processId);
                return ReadinessResult::PortOwnedByOtherProcess;
            }
        }
        system.sleepFor(kStatusPollInterval);
    } while (system.steadyNow() < deadline);

    // Reached only after the deadline with no exit, foreign owner or accepted readiness; the text
    // joins the poll history with the core's last log line.
    detail = runtime::TimedOutText(progress, kProxyPort, kReadyTimeout.count(), ReadLastLogLine(processLogPath));
    return ReadinessResult::TimedOut;
}

}  // namespace halvora
