// The graceful stop: join the core's console and send it CTRL_BREAK, on which
// the core is expected to end within kGracefulStopTimeout.
#include "halvora/runtime/console_control.h"
#include "halvora/runtime/singbox_client.h"
#include "halvora/runtime/system_calls.h"

namespace halvora {

namespace {

constexpr char kHasConsoleText[] =
    "Skipping graceful console signal because the application is already attached to a console";
constexpr char kAttachFailedText[] = "Unable to attach to the MorvaneCore.exe console for graceful stop: ";
constexpr char kProtectFailedText[] = "Unable to protect the application from the child console signal: ";
constexpr char kSentText[] = "Sent CTRL_BREAK to MorvaneCore.exe pid ";
constexpr char kDetachFailedText[] = "Unable to detach from the MorvaneCore.exe console: ";
constexpr char kSendFailedText[] = "Unable to send CTRL_BREAK to MorvaneCore.exe: ";

}  // namespace

bool SingBoxClient::TryGracefulStopLocked() {
    if (!processHandle || !IsManagedProcessAliveLocked(nullptr)) {
        return true;
    }
    runtime::SystemCalls& system = runtime::System();

    // The break goes to every process of the console; a host with a console
    // of its own cannot join the core's.
    DWORD attached = 0;
    if (system.getConsoleProcessList(&attached, 1) != 0) {
        DebugLog(kHasConsoleText);
        return false;
    }
    if (!system.attachConsole(processId)) {
        const DWORD code = ::GetLastError();
        if (!IsManagedProcessAliveLocked(nullptr)) {
            return true;
        }
        DebugLog(kAttachFailedText + WindowsErrorMessage(code));
        return false;
    }
    DWORD handlerError = ERROR_SUCCESS;
    if (!runtime::KeepConsoleControlIgnored(handlerError)) {
        system.freeConsole();
        DebugLog(kProtectFailedText + WindowsErrorMessage(handlerError));
        return false;
    }

    const BOOL sent = system.generateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0);
    const DWORD sendError = sent ? ERROR_SUCCESS : ::GetLastError();
    DWORD wait = WAIT_TIMEOUT;
    if (sent) {
        DebugLog(kSentText + std::to_string(processId));
        wait = system.waitForProcess(processHandle.get(),
                                     static_cast<DWORD>(std::chrono::milliseconds(kGracefulStopTimeout).count()));
    }
    // IgnoreConsoleControl stays installed (see KeepConsoleControlIgnored).
    if (!system.freeConsole()) {
        DebugLog(kDetachFailedText + WindowsErrorMessage(::GetLastError()));
    }
    if (!sent) {
        DebugLog(kSendFailedText + WindowsErrorMessage(sendError));
        return !IsManagedProcessAliveLocked(nullptr);
    }
    if (wait == WAIT_OBJECT_0) {
        return true;
    }
    return !IsManagedProcessAliveLocked(nullptr);
}

}  // namespace halvora
