/*
 * Helpers the system tests share across process boundaries. ChildMarker puts a marker-file path in
 * an environment variable that a started copy of the test program inherits. The copy's main calls
 * WriteChildMarker, and the test polls the file with WaitForContent. A test takes ChildProcessIds
 * before acting and passes the set to EndChildProcessesNotIn afterwards, so only the children it
 * started are waited for or terminated. The path helpers compare and locate files for the
 * assertions.
 */
#include "system_test_support.h"

#include <tlhelp32.h>

#include <cstring>
#include <thread>
#include <vector>

#include "common/win32/unique_handle.h"

namespace nuvexwin::testing {

namespace {

// GetTempPathW's result ends with a backslash, so names are appended straight after it.
std::wstring TemporaryFolder() {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    return std::wstring(buffer.data(), length);
}

// The process id and tick count keep names apart between concurrent test processes and between
// uses in one run. For example, "current" gives "nuvexwin_system_current_<pid>_<ticks>".
std::wstring UniqueName(const std::wstring& name) {
    return L"nuvexwin_system_" + name + L"_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
           std::to_wstring(::GetTickCount64());
}

// Returns nullopt only when the file cannot be opened. Reading stops at end of file, where
// ReadFile succeeds with zero bytes, or at the first failure.
std::optional<std::string> ReadWholeFile(const std::wstring& path) {
    const morvane::win32::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return std::nullopt;
    }
    std::string content;
    char chunk[4096];
    DWORD read = 0;
    while (::ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr) && read > 0) {
        content.append(chunk, read);
    }
    return content;
}

}  // namespace

// Deletes a leftover file at the path, then sets the variable. Only children started after
// construction inherit it.
ChildMarker::ChildMarker(const std::wstring& name) : path_(TemporaryFolder() + UniqueName(name) + L".txt") {
    ::DeleteFileW(path_.c_str());
    ::SetEnvironmentVariableW(kChildMarkerVariable, path_.c_str());
}

// Clearing the variable keeps later children from writing markers for this test.
ChildMarker::~ChildMarker() {
    ::SetEnvironmentVariableW(kChildMarkerVariable, nullptr);
    ::DeleteFileW(path_.c_str());
}

// The file is read before the deadline is checked, so even a zero timeout reads once. Because the
// marker appears by rename, whatever opens is already complete. Polls every 50 ms.
std::optional<std::string> ChildMarker::WaitForContent(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (auto content = ReadWholeFile(path_)) {
            return content;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Reports nothing on failure. If the file cannot be created, no marker appears and the waiting
// test times out.
void WriteChildMarker(const std::wstring& markerPath) noexcept {
    // Written beside the marker and renamed, so that the marker never appears half written.
    const std::wstring partial = markerPath + L".part";
    {
        const morvane::win32::UniqueFileHandle file(::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr,
                                                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            return;
        }
        const char* commandLine = ::GetCommandLineA();
        DWORD written = 0;
        ::WriteFile(file.get(), commandLine, static_cast<DWORD>(std::strlen(commandLine)), &written, nullptr);
    }
    ::MoveFileExW(partial.c_str(), markerPath.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Scans a snapshot of all processes and keeps those whose parent is this process. The set is empty
// if the snapshot cannot be taken.
std::set<DWORD> ChildProcessIds() {
    std::set<DWORD> children;
    const morvane::win32::UniqueKernelHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return children;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    const DWORD self = ::GetCurrentProcessId();
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID == self && entry.th32ProcessID != self) {
            children.insert(entry.th32ProcessID);
        }
    }
    return children;
}

// Opens every new child first, then waits for each within what is left of one shared deadline, so
// the waits together stay within grace. Children that cannot be opened are skipped. A child still
// running is terminated and waited for up to 5 s. Returns how many were terminated, not how many
// exited on their own.
int EndChildProcessesNotIn(const std::set<DWORD>& before, std::chrono::milliseconds grace) {
    std::vector<morvane::win32::UniqueKernelHandle> started;
    for (const DWORD id : ChildProcessIds()) {
        if (before.count(id) == 0) {
            morvane::win32::UniqueKernelHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id));
            if (process) {
                started.push_back(std::move(process));
            }
        }
    }
    int ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (const auto& process : started) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Once the deadline has passed, each remaining child is only checked with a zero wait
        // before being terminated.
        const DWORD waitMs = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
        if (::WaitForSingleObject(process.get(), waitMs) != WAIT_OBJECT_0) {
            ::TerminateProcess(process.get(), 1);
            ::WaitForSingleObject(process.get(), 5000);
            ++ended;
        }
    }
    return ended;
}

bool SamePath(const std::wstring& left, const std::wstring& right) {
    // A case-insensitive ordinal compare of the whole strings with no normalization, so "C:\a\"
    // and "C:\a" differ.
    return ::CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                                  static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

std::wstring TestProgramPath() {
    std::vector<wchar_t> buffer(32768);
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::wstring(buffer.data(), length);
}

std::wstring WindowsFolder() {
    std::vector<wchar_t> buffer(32768);
    const UINT length = ::GetWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    return std::wstring(buffer.data(), length);
}

std::wstring CreateTemporaryFolder(const std::wstring& name) {
    // The unique name keeps folders from different tests and processes apart.
    const std::wstring folder = TemporaryFolder() + UniqueName(name);
    ::CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

}  // namespace nuvexwin::testing
