// Test access to SingBoxClient's private members: its state, its private
// static helpers, and its handles (to give it a core it cannot terminate).
#pragma once

#include <string>
#include <utility>

#include "halvora/runtime/singbox_client.h"

namespace halvora {

// Each member forwards to the SingBoxClient member of the same name, so tests reach the client's
// constants, fields and private static helpers only through this struct.
struct SingBoxClientTestPeer {
    // Read from the client itself, so a test that waits, polls or times out on these values stays
    // in step when the client's values change.
    static constexpr std::uint16_t kProxyPort = SingBoxClient::kProxyPort;
    static constexpr std::int32_t kMaximumStartAttempts = SingBoxClient::kMaximumStartAttempts;
    static constexpr std::chrono::seconds kReadyTimeout = SingBoxClient::kReadyTimeout;
    static constexpr std::chrono::seconds kStopTimeout = SingBoxClient::kStopTimeout;
    static constexpr std::chrono::seconds kGracefulStopTimeout = SingBoxClient::kGracefulStopTimeout;
    static constexpr std::chrono::milliseconds kStatusPollInterval = SingBoxClient::kStatusPollInterval;

    static std::uint32_t ProcessId(const SingBoxClient& client) { return client.processId; }
    // Returns the raw handle without taking ownership: the client still closes it, so the value
    // must not be used after the client resets the handle or is destroyed.
    static HANDLE ProcessHandle(const SingBoxClient& client) { return client.processHandle.get(); }
    static HANDLE JobHandle(const SingBoxClient& client) { return client.jobHandle.get(); }
    static const std::wstring& ExecutablePath(const SingBoxClient& client) { return client.executablePath; }
    static const std::wstring& RulesSourceDirectory(const SingBoxClient& client) { return client.rulesSourceDirectory; }
    static const std::wstring& RuntimeDirectory(const SingBoxClient& client) { return client.runtimeDirectory; }
    static const std::wstring& ConfigurationPath(const SingBoxClient& client) { return client.configurationPath; }
    static const std::wstring& ProcessLogPath(const SingBoxClient& client) { return client.processLogPath; }
    static const std::string& InitializationError(const SingBoxClient& client) { return client.initializationError; }
    // A mutable reference, so a test can set or clear the running flag directly without going
    // through the client's start or stop path.
    static std::atomic<bool>& Running(SingBoxClient& client) { return client.running; }

    // Exchanges the client's handle with the given one.
    static void SwapProcessHandle(SingBoxClient& client, morvane::win32::UniqueKernelHandle& other) {
        // Three moves through a temporary: afterwards the client owns what the test passed in, and
        // `other` owns the client's former handle, so a second call with the same `other` puts the
        // original back.
        morvane::win32::UniqueKernelHandle held = std::move(client.processHandle);
        client.processHandle = std::move(other);
        other = std::move(held);
    }
    // Same exchange as SwapProcessHandle, for the job handle.
    static void SwapJobHandle(SingBoxClient& client, morvane::win32::UniqueKernelHandle& other) {
        morvane::win32::UniqueKernelHandle held = std::move(client.jobHandle);
        client.jobHandle = std::move(other);
        other = std::move(held);
    }

    // The wrappers below add nothing: arguments and results pass straight through to the client's
    // private static functions.
    static unsigned long FindProxyListenerProcessId(unsigned long preferred) {
        return SingBoxClient::FindProxyListenerProcessId(preferred);
    }
    static std::string WindowsErrorMessage(unsigned long code) { return SingBoxClient::WindowsErrorMessage(code); }
    static std::string ExitCodeMessage(unsigned long code) { return SingBoxClient::ExitCodeMessage(code); }
    static std::string ReadLastLogLine(const std::wstring& path) { return SingBoxClient::ReadLastLogLine(path); }
    static void DebugLog(const std::string& message) { SingBoxClient::DebugLog(message); }
};

}  // namespace halvora
