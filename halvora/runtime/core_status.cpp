// The status query, which is also the core's health monitor.
#include "halvora/runtime/process_state.h"
#include "halvora/runtime/route_check.h"
#include "halvora/runtime/singbox_client.h"

namespace halvora {

namespace {

constexpr char kStartingText[] = "starting";
constexpr char kRunningText[] = "running";
constexpr char kStoppedText[] = "stopped";
constexpr char kLostListenerReason[] = "health check failed";
constexpr char kFailedRoutesReason[] = "TUN route health check failed";
constexpr char kUnhealthyCleanupText[] = "Unhealthy process cleanup failed: ";
constexpr char kUnhealthyRouteCleanupText[] = "Unhealthy route cleanup failed: ";

}  // namespace

std::string SingBoxClient::GetCurrentStatus() {
    // While a start is in progress the answer is given before the mutex is taken, so a status
    // query does not wait on the lock.
    if (starting.load()) {
        return kStartingText;
    }
    std::lock_guard lock(mutex);
    // Checked again under the lock, because a start may have begun between the first check and
    // taking the mutex.
    if (starting.load()) {
        return kStartingText;
    }
    // With no handle there is no managed core, and running is cleared so IsRunning agrees with the
    // returned text.
    if (!processHandle) {
        running.exchange(false);
        return kStoppedText;
    }

    const std::string core = "MorvaneCore.exe pid " + std::to_string(processId);
    // An exited core is logged with its exit code and last log line. Its handles and configuration
    // are then released, so the next query takes the no-handle branch.
    if (!runtime::IsStillRunning(processHandle.get())) {
        const DWORD code = runtime::ExitCodeOrLastError(processHandle.get());
        const std::string last = ReadLastLogLine(processLogPath);
        std::string line = "Detected exited " + core + "; " + ExitCodeMessage(code);
        if (!last.empty()) {
            line += "; last log: " + last;
        }
        DebugLog(line);
        ReleaseProcessHandlesLocked();
        DeleteConfigurationLocked();
        running.exchange(false);
        return kStoppedText;
    }

    // FindProxyListenerProcessId returns the core's own id whenever it is among the port's owners.
    // Any other answer means the core does not own the port. A failed table fetch also returns 0
    // and ends here.
    if (FindProxyListenerProcessId(processId) != processId) {
        DebugLog("Managed " + core + " is alive but no longer owns 127.0.0.1:" + std::to_string(kProxyPort) +
                 "; stopping it");
        const SingBoxResponse result = TerminateManagedProcessLocked(kLostListenerReason);
        if (!result.success) {
            DebugLog(kUnhealthyCleanupText + result.message);
        }
        running.exchange(false);
        return kStoppedText;
    }

    std::string message;
    // This is the only path here that sets running to true. It needs a live process, the listener
    // owned by that process and a passing route check.
    if (runtime::RouteCheck(message)) {
        running.exchange(true);
        return kRunningText;
    }
    DebugLog("Managed " + core + " owns the local proxy listener, but its TUN route health check failed: " + message +
             "; stopping it");
    // The reply is stopped, and running is cleared, whether or not the termination succeeded.
    const SingBoxResponse result = TerminateManagedProcessLocked(kFailedRoutesReason);
    if (!result.success) {
        DebugLog(kUnhealthyRouteCleanupText + result.message);
    }
    running.exchange(false);
    return kStoppedText;
}

// Reads the flag left by the last status query or stop, without checking the process itself.
bool SingBoxClient::IsRunning() const { return running.load(); }

}  // namespace halvora
