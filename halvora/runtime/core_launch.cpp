// Launch: the core is created suspended in a new hidden console, put into a
// kill-on-close job and only then resumed, so it runs no code outside the job.
#include "common/win32/unique_handle.h"
#include "halvora/runtime/core_command_line.h"
#include "halvora/runtime/process_state.h"
#include "halvora/runtime/singbox_client.h"
#include "halvora/runtime/system_calls.h"

namespace halvora {

namespace {

using morvane::win32::UniqueFileHandle;
using morvane::win32::UniqueKernelHandle;

constexpr char kProcessLogFailedText[] = "Unable to create sing-box-process.log: ";
constexpr char kStandardInputFailedText[] = "Unable to prepare MorvaneCore.exe standard input: ";
constexpr char kJobFailedText[] = "Unable to create a sing-box job object: ";
constexpr char kKillOnCloseFailedText[] = "Unable to enable kill-on-close for the sing-box job: ";
constexpr char kCreateProcessFailedText[] = "CreateProcessW could not launch MorvaneCore.exe: ";
constexpr char kAssignFailedText[] =
    "Unable to assign MorvaneCore.exe to its kill-on-close job; continuing with direct process ownership: ";
constexpr char kResumeFailedText[] = "Unable to resume MorvaneCore.exe after creation: ";
constexpr char kCreatedText[] = "Created MorvaneCore.exe child process with pid ";

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kCreationFlags = CREATE_NEW_CONSOLE | CREATE_SUSPENDED;

// Ends the created core when an exception leaves the launch before the
// client's fields own it: suspended, and perhaps outside any job, it could
// otherwise be reached by no later Start or Stop.
class CreatedCoreGuard {
public:
    explicit CreatedCoreGuard(HANDLE process) noexcept : process_(process) {}
    ~CreatedCoreGuard() {
        if (process_ != nullptr) {
            // Unchecked: an exception is already on its way out.
            runtime::System().terminateProcess(process_, runtime::kForcedExitCode);
        }
    }
    CreatedCoreGuard(const CreatedCoreGuard&) = delete;
    CreatedCoreGuard& operator=(const CreatedCoreGuard&) = delete;

    void Dismiss() noexcept { process_ = nullptr; }

private:
    HANDLE process_;
};

}  // namespace

bool SingBoxClient::LaunchProcessLocked(std::string& error) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueFileHandle output(::CreateFileW(processLogPath.c_str(), GENERIC_WRITE, kShareAll, &inheritable,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!output) {
        error = kProcessLogFailedText + WindowsErrorMessage(::GetLastError());
        return false;
    }
    UniqueFileHandle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!input) {
        const DWORD code = ::GetLastError();
        output.reset();
        error = kStandardInputFailedText + WindowsErrorMessage(code);
        return false;
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = input.get();
    startup.hStdOutput = output.get();
    startup.hStdError = output.get();
    std::wstring commandLine = runtime::CoreCommandLine(executablePath, configurationPath, runtimeDirectory);

    // Without a job the start goes on: the core then ends only by a stop or
    // the destructor, not with the host.
    runtime::SystemCalls& system = runtime::System();
    UniqueKernelHandle job(system.createJobObjectW(nullptr, nullptr));
    if (!job) {
        DebugLog(kJobFailedText + WindowsErrorMessage(::GetLastError()));
    } else {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!system.setInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
            DebugLog(kKillOnCloseFailedText + WindowsErrorMessage(::GetLastError()));
            job.reset();
        }
    }

    PROCESS_INFORMATION created{};
    if (!::CreateProcessW(executablePath.c_str(), commandLine.data(), nullptr, nullptr, TRUE, kCreationFlags, nullptr,
                          runtimeDirectory.c_str(), &startup, &created)) {
        const DWORD code = ::GetLastError();
        input.reset();
        output.reset();
        job.reset();
        error = kCreateProcessFailedText + WindowsErrorMessage(code);
        return false;
    }
    UniqueKernelHandle process(created.hProcess);
    UniqueKernelHandle thread(created.hThread);
    CreatedCoreGuard endOnException(process.get());
    // The core keeps its inherited copies.
    input.reset();
    output.reset();

    if (job && !system.assignProcessToJobObject(job.get(), process.get())) {
        DebugLog(kAssignFailedText + WindowsErrorMessage(::GetLastError()));
        job.reset();
    }

    if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        const DWORD code = ::GetLastError();
        system.terminateProcess(process.get(), runtime::kForcedExitCode);
        system.waitForProcess(process.get(), static_cast<DWORD>(std::chrono::milliseconds(kStopTimeout).count()));
        endOnException.Dismiss();
        thread.reset();
        process.reset();
        job.reset();
        error = kResumeFailedText + WindowsErrorMessage(code);
        return false;
    }
    thread.reset();

    processHandle = std::move(process);
    processId = created.dwProcessId;
    jobHandle = std::move(job);
    // From here the client owns the core: the start's recovery ends it.
    endOnException.Dismiss();
    DebugLog(kCreatedText + std::to_string(processId));
    return true;
}

}  // namespace halvora
