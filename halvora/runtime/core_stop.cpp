// Stop and termination: a console break first, then forced termination of the
// core, then of its job; the shared clean-up; and the destructor.
#include <exception>

#include "halvora/runtime/process_state.h"
#include "halvora/runtime/singbox_client.h"
#include "halvora/runtime/system_calls.h"

namespace halvora {

namespace {

constexpr char kStoppedText[] = "stopped";
constexpr char kStopReason[] = "stop requested";
constexpr char kStopExceptionText[] = "Unable to stop MorvaneCore.exe: ";
constexpr char kStopUnknownExceptionText[] = "Unable to stop MorvaneCore.exe because of an unknown native error";
constexpr char kTerminationFailedText[] = "Unable to terminate MorvaneCore.exe: ";
constexpr char kTerminationTimedOutText[] = "Timed out waiting for MorvaneCore.exe to exit";
constexpr char kTerminatingJobText[] = "Direct MorvaneCore.exe termination timed out; terminating its job";
constexpr char kShutdownStopText[] = "Shutdown stop result: ";

// Used as the subject of every log line on the stop path.
std::string CoreText(std::uint32_t processId) { return "MorvaneCore.exe pid " + std::to_string(processId); }

// Truncates the count to the DWORD that the wait calls take.
DWORD Milliseconds(std::chrono::milliseconds duration) { return static_cast<DWORD>(duration.count()); }

}  // namespace

// Holds the client mutex for the whole termination, so status queries wait behind it. An exception
// becomes a failed reply with running cleared, and the handles are left as they were.
SingBoxResponse SingBoxClient::Stop() {
    std::lock_guard lock(mutex);
    try {
        return TerminateManagedProcessLocked(kStopReason);
    } catch (const std::exception& exception) {
        running.exchange(false);
        return {false, kStopExceptionText + std::string(exception.what())};
    } catch (...) {
        running.exchange(false);
        return {false, kStopUnknownExceptionText};
    }
}

// The caller holds the mutex. The steps are tried in order, each waited on for kStopTimeout:
// console break, forced process termination, then job termination. Success releases the handles
// and configuration; a failure keeps them so the stop can be tried again.
SingBoxResponse SingBoxClient::TerminateManagedProcessLocked(const std::string& reason) {
    const auto cleanUp = [this] {
        ReleaseProcessHandlesLocked();
        DeleteConfigurationLocked();
        running.exchange(false);
    };

    // Nothing is running, but the id, any job handle and the configuration file are still cleared.
    // Repeated stops therefore keep succeeding.
    if (!processHandle) {
        running.exchange(false);
        processId = 0;
        jobHandle.reset();
        DeleteConfigurationLocked();
        return {true, kStoppedText};
    }

    const std::uint32_t pid = processId;
    const HANDLE process = processHandle.get();
    // The core had already exited, so only its exit code is logged before the clean-up.
    if (!runtime::IsStillRunning(process)) {
        const DWORD code = runtime::ExitCodeOrLastError(process);
        DebugLog(CoreText(pid) + " was already stopped; " + ExitCodeMessage(code));
        cleanUp();
        return {true, kStoppedText};
    }

    // The still-active code stays in place until a real exit code is read. If every read fails,
    // the log shows 259.
    DWORD code = runtime::kStillActiveExitCode;
    DebugLog("Stopping " + CoreText(pid) + ": " + reason);

    // TryGracefulStopLocked also returns true when it finds the process already gone.
    if (TryGracefulStopLocked()) {
        runtime::ReadExitCodeInto(process, code);
        DebugLog(CoreText(pid) + " stopped gracefully; " + ExitCodeMessage(code));
        cleanUp();
        return {true, kStoppedText};
    }

    runtime::SystemCalls& system = runtime::System();
    DWORD error = ERROR_SUCCESS;
    // TerminateProcess can fail because the process exited at that moment. A zero-time wait tells
    // this race apart from a real failure, and the error is then discarded.
    if (!system.terminateProcess(process, runtime::kForcedExitCode)) {
        error = ::GetLastError();
        if (::WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
            code = runtime::ExitCodeOrLastError(process);
            error = ERROR_SUCCESS;
        }
    }

    DWORD wait = system.waitForProcess(process, Milliseconds(kStopTimeout));
    // The job is ended only after the direct wait timed out. Its error is kept only when there was
    // no earlier error, so the first failure is the one reported.
    if (wait == WAIT_TIMEOUT && jobHandle) {
        DebugLog(kTerminatingJobText);
        if (!::TerminateJobObject(jobHandle.get(), runtime::kForcedExitCode) && error == ERROR_SUCCESS) {
            error = ::GetLastError();
        }
        wait = system.waitForProcess(process, Milliseconds(kStopTimeout));
    }
    // The wait failed or timed out. The process is checked once more before the stop is declared
    // failed.
    if (wait != WAIT_OBJECT_0) {
        if (runtime::IsStillRunning(process)) {
            // Handles, process id and configuration file stay for a later try.
            running.exchange(FindProxyListenerProcessId(pid) == pid);
            const std::string message = error != ERROR_SUCCESS ? kTerminationFailedText + WindowsErrorMessage(error)
                                                               : std::string(kTerminationTimedOutText);
            DebugLog(message);
            return {false, message};
        }
        // The process ended even though the wait did not report it, so the stop counts as done.
        code = runtime::ExitCodeOrLastError(process);
    }

    // Reads again after the exit. When the read fails, the code from earlier steps is kept.
    runtime::ReadExitCodeInto(process, code);
    DebugLog(CoreText(pid) + " stopped; " + ExitCodeMessage(code));
    cleanUp();
    return {true, kStoppedText};
}

// Reports through exitCode, which may be null: 0 with no handle, 259 while alive, otherwise the
// exit code or the error from reading it.
bool SingBoxClient::IsManagedProcessAliveLocked(unsigned long* exitCode) const {
    if (!processHandle) {
        if (exitCode != nullptr) {
            *exitCode = 0;
        }
        return false;
    }
    if (runtime::IsStillRunning(processHandle.get())) {
        if (exitCode != nullptr) {
            *exitCode = runtime::kStillActiveExitCode;
        }
        return true;
    }
    if (exitCode != nullptr) {
        *exitCode = runtime::ExitCodeOrLastError(processHandle.get());
    }
    return false;
}

// The id is zeroed together with the handles, so later lookups cannot use a stale pid.
void SingBoxClient::ReleaseProcessHandlesLocked() {
    processHandle.reset();
    jobHandle.reset();
    processId = 0;
}

// First a normal Stop with its graceful break. Then, if the core still lives, a forced end of the
// job or the process, one wait, and an unconditional release.
SingBoxClient::~SingBoxClient() {
    try {
        const SingBoxResponse stopped = Stop();
        if (!stopped.success) {
            DebugLog(kShutdownStopText + stopped.message);
        }
    } catch (...) {
        // The forced end below still runs.
    }
    try {
        std::lock_guard lock(mutex);
        // Reached only when Stop failed or threw and left a live process behind.
        if (processHandle && IsManagedProcessAliveLocked(nullptr)) {
            // Results not checked: the handles are released below in any case.
            if (jobHandle) {
                ::TerminateJobObject(jobHandle.get(), runtime::kForcedExitCode);
            } else {
                // Without a job only the core itself can be ended.
                runtime::System().terminateProcess(processHandle.get(), runtime::kForcedExitCode);
            }
            // One bounded wait. The handles are released after it whether or not the process has
            // ended.
            runtime::System().waitForProcess(processHandle.get(), Milliseconds(kStopTimeout));
        }
        ReleaseProcessHandlesLocked();
        DeleteConfigurationLocked();
    } catch (...) {
        // A destructor lets nothing out.
    }
}

}  // namespace halvora
