// Helpers of the host's system-operation tests: replacing seam entries for one
// test, the processes a test started, and marker files that child copies of
// the test program leave behind.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "host/host_system_calls.h"
#include "tests/host/support/scoped_host_system_calls.h"

namespace nuvexwin::testing {

// Set in the environment of a child copy of the test program: the copy writes
// its command line into this file and ends at once instead of running tests.
inline constexpr wchar_t kChildMarkerVariable[] = L"NUVEXWIN_TEST_CHILD_MARKER";

// Sets the child marker variable to a fresh path in the temporary folder for
// the lifetime of the object; removes the variable and the file afterwards.
class ChildMarker {
public:
    explicit ChildMarker(const std::wstring& name);
    ~ChildMarker();
    ChildMarker(const ChildMarker&) = delete;
    ChildMarker& operator=(const ChildMarker&) = delete;

    [[nodiscard]] const std::wstring& path() const noexcept { return path_; }
    // The command line a child wrote, once the file exists within `timeout`.
    [[nodiscard]] std::optional<std::string> WaitForContent(std::chrono::milliseconds timeout) const;

private:
    std::wstring path_;
};

// Writes the marker for a child copy; the caller then ends the process.
void WriteChildMarker(const std::wstring& markerPath) noexcept;

// The identifiers of the listed processes that this process started.
[[nodiscard]] std::set<DWORD> ChildProcessIds();
// Gives every child not in `before` up to `grace` to end by itself, then ends
// it. Returns how many had to be ended.
int EndChildProcessesNotIn(const std::set<DWORD>& before, std::chrono::milliseconds grace);

// Whether two paths name the same file, letter case aside.
[[nodiscard]] bool SamePath(const std::wstring& left, const std::wstring& right);

// The test program's own path, from GetModuleFileNameW.
[[nodiscard]] std::wstring TestProgramPath();
// The Windows folder, from GetWindowsDirectoryW.
[[nodiscard]] std::wstring WindowsFolder();
// A new empty folder in the temporary folder.
[[nodiscard]] std::wstring CreateTemporaryFolder(const std::wstring& name);

}  // namespace nuvexwin::testing
