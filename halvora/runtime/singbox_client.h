// SingBoxClient: owns the outside proxy core MorvaneCore.exe as a child
// process: its runtime folder and files, its launch in a kill-on-close job,
// its readiness and health, its stop, and the diagnostic log of all of it.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/win32/unique_handle.h"
#include "halvora/runtime/export.h"

namespace halvora {

// Outcome of Start and Stop: "running" / "stopped" on success, else the failure text (UTF-8).
struct SingBoxResponse {
    bool success = false;
    std::string message;
};

class HALVORA_API SingBoxClient {
public:
    // Resolves the runtime folder, the core and its rule sets; never throws. A
    // failure is kept and returned by every later Start.
    SingBoxClient();
    // Stops a remaining core and removes the configuration file.
    ~SingBoxClient();
    SingBoxClient(const SingBoxClient&) = delete;
    SingBoxClient& operator=(const SingBoxClient&) = delete;

    // Starts the core with a sing-box configuration (UTF-8 JSON) and waits
    // until it is ready; reuses a live healthy core. Lets no exception out.
    SingBoxResponse Start(const std::string& configuration) noexcept;
    // Stops the core: console break, then forced termination, then its job.
    SingBoxResponse Stop();
    // "starting", "running" or "stopped"; ends a core that lost its listener
    // or its routes and reaps one that exited.
    std::string GetCurrentStatus();
    // The running flag, read without the lock.
    bool IsRunning() const;

private:
    friend struct SingBoxClientTestPeer;

    // Outcome of one readiness wait.
    enum class ReadinessResult : int {
        Ready = 0,
        ProcessExited = 1,
        PortOwnedByOtherProcess = 2,
        TimedOut = 3,
    };

    static constexpr std::uint16_t kProxyPort = 2080;
    static constexpr std::int32_t kMaximumStartAttempts = 2;
    static constexpr std::chrono::seconds kReadyTimeout{60};
    static constexpr std::chrono::seconds kStopTimeout{5};
    static constexpr std::chrono::seconds kGracefulStopTimeout{3};
    static constexpr std::chrono::milliseconds kStatusPollInterval{150};

    // Start (each called with mutex held).
    SingBoxResponse StartAttemptLocked(const std::string& configuration, int attempt, bool& retryable);
    bool PrepareRuleSetsLocked(std::string& error);
    bool WriteConfigurationLocked(const std::string& configuration, std::string& error);
    bool LaunchProcessLocked(std::string& error);
    ReadinessResult WaitForReadyLocked(std::string& detail);

    // Stop and termination (each called with mutex held).
    bool TryGracefulStopLocked();
    SingBoxResponse TerminateManagedProcessLocked(const std::string& reason);
    bool IsManagedProcessAliveLocked(unsigned long* exitCode) const;
    void ReleaseProcessHandlesLocked();
    void DeleteConfigurationLocked();

    // The process owning an IPv4 listener on kProxyPort (preferred when among
    // the owners); 0 when nobody listens or the table cannot be read.
    static unsigned long FindProxyListenerProcessId(unsigned long preferredProcessId);
    // Diagnostics and message forms.
    static std::string WindowsErrorMessage(unsigned long code);
    static std::string ExitCodeMessage(unsigned long code);
    static std::string ReadLastLogLine(const std::wstring& path);
    static void DebugLog(const std::string& message) noexcept;

    std::mutex mutex;
    morvane::win32::UniqueKernelHandle processHandle;
    morvane::win32::UniqueKernelHandle jobHandle;
    std::uint32_t processId = 0;
    std::atomic<bool> running{false};
    std::atomic<bool> starting{false};
    std::wstring executablePath;
    std::wstring rulesSourceDirectory;
    std::wstring runtimeDirectory;
    std::wstring configurationPath;
    std::wstring processLogPath;
    std::string initializationError;
};

}  // namespace halvora
