// Runs the real desktop host nuvexwin.exe for a test: a private copy of the
// program folder with its own script bundle, the launch, its windows, its
// transcript, and the end of every process the test left in that folder.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/win32/child_process.h"

namespace halvora::testing {

// The host's names that a launch test looks for.
inline constexpr wchar_t kHostProgram[] = L"nuvexwin.exe";
inline constexpr wchar_t kHostMainWindowTitle[] = L"Morvane VPN";
inline constexpr wchar_t kHostTrayWindowClass[] = L"MorvaneVPNTrayWindow";
inline constexpr wchar_t kHostTrayWindowTitle[] = L"Morvane VPN Tray Window";
inline constexpr wchar_t kHostInstanceMutex[] = L"Local\\MorvaneVPN.nuvexwin.SingleInstance";
inline constexpr wchar_t kHostElevatedRelaunchSwitch[] = L"--morvane-elevated-relaunch";
// The bundle's transcript, in the Bundle folder.
inline constexpr char kHostTranscriptName[] = "transcript.jsonl";

// A fresh temporary folder holding every file of the program folder plus a
// Rules folder with the core's three placeholder rule sets. At the end it
// ends the processes still running from it, then removes it.
class HostProgramFolder {
public:
    HostProgramFolder();
    ~HostProgramFolder();
    HostProgramFolder(const HostProgramFolder&) = delete;
    HostProgramFolder& operator=(const HostProgramFolder&) = delete;

    [[nodiscard]] const std::wstring& path() const { return folder_.path(); }
    [[nodiscard]] std::wstring file(const std::wstring& name) const { return folder_.file(name); }
    [[nodiscard]] std::wstring program() const { return file(kHostProgram); }

    // Writes Bundle\index.windows: the steps as a JSON array.
    void WriteBundle(const nlohmann::json& steps) const;
    // Replaces a file of the folder with other bytes, or deletes it.
    void Write(const std::wstring& name, const std::string& bytes) const { folder_.Write(name, bytes); }
    void Remove(const std::wstring& name) const;

    // The transcript's complete lines so far (a line still being written is left out).
    [[nodiscard]] std::vector<nlohmann::json> ReadTranscript() const;

    // Ends every process whose program lies in this folder (the host and the
    // proxy core it may have started), never any other.
    void EndProcessesStartedHere() const;
    // How many processes run a program of this folder with that file name.
    [[nodiscard]] int CountProcessesRunning(const std::wstring& programName) const;

private:
    TemporaryFolder folder_;
};

// One launch of the folder's nuvexwin.exe; ended at the latest with the object.
class HostProcess {
public:
    explicit HostProcess(const HostProgramFolder& folder, const std::vector<std::wstring>& arguments = {});

    [[nodiscard]] DWORD processId() const { return child_.processId(); }
    [[nodiscard]] HANDLE handle() const { return child_.handle(); }
    [[nodiscard]] bool IsRunning() const { return child_.IsRunning(); }
    [[nodiscard]] std::chrono::steady_clock::time_point launchedAt() const { return launchedAt_; }
    // The exit code once the program has ended within `timeout`.
    std::optional<DWORD> WaitForExit(std::chrono::milliseconds timeout) { return child_.WaitForExit(timeout); }
    void Terminate() { child_.Terminate(); }

    // The message-only tray window of this process, or null.
    [[nodiscard]] HWND TrayWindow() const;
    // The top-level window titled "Morvane VPN" of this process, or null.
    [[nodiscard]] HWND MainWindow() const;

    // Wait for the window to exist; null when the deadline passed or the process ended first.
    HWND WaitForTrayWindow(std::chrono::milliseconds timeout) const;
    // As WaitForTrayWindow, but only a tray window among the message-only windows counts.
    HWND WaitForMessageOnlyTrayWindow(std::chrono::milliseconds timeout) const;
    HWND WaitForMainWindow(std::chrono::milliseconds timeout) const;

private:
    ChildProcess child_;
    std::chrono::steady_clock::time_point launchedAt_;
};

// Polls `condition` every 20 ms until it holds (true) or the time is up (false).
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// The first transcript line that `matches`, once it has been written within `timeout`.
std::optional<nlohmann::json> WaitForTranscriptLine(const HostProgramFolder& folder,
                                                    const std::function<bool(const nlohmann::json&)>& matches,
                                                    std::chrono::milliseconds timeout);

// The tray window of process `processId`, among the message-only windows or
// (where Wine made it one) the top-level windows; null when there is none.
HWND FindHostTrayWindow(DWORD processId);
// The tray window of process `processId` among the message-only windows only.
HWND FindHostMessageOnlyTrayWindow(DWORD processId);

// Whether two paths name the same folder (letter case, short names and a
// trailing backslash aside).
bool SameFolder(const std::wstring& left, const std::wstring& right);
// The top-level window titled "Morvane VPN" of process `processId`, or null.
HWND FindHostMainWindow(DWORD processId);

// Transcript lines of one kind.
bool IsCallResult(const nlohmann::json& line, const std::string& call);
bool IsWindowStateEvent(const nlohmann::json& line, const std::string& state);

}  // namespace halvora::testing
