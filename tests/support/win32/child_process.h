// Starts a Windows program for a test, with its standard output and error in
// a file, and ends it when the test is done with it.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/win32/unique_handle.h"

namespace halvora::testing {

struct ChildOptions {
    std::wstring workingFolder;             // empty: the test's own
    std::vector<std::wstring> environment;  // NAME=VALUE entries added to the test's environment
    DWORD creationFlags = CREATE_NO_WINDOW;
};

class ChildProcess {
public:
    // Runs `program` with `arguments` (each quoted) and the output in `outputPath`.
    ChildProcess(const std::wstring& program, const std::vector<std::wstring>& arguments,
                 const std::wstring& outputPath, const ChildOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] bool started() const { return process_.valid(); }
    [[nodiscard]] DWORD processId() const { return processId_; }
    [[nodiscard]] HANDLE handle() const { return process_.get(); }

    // The exit code once the program has ended within `timeout`; no value otherwise.
    std::optional<DWORD> WaitForExit(std::chrono::milliseconds timeout);
    [[nodiscard]] bool IsRunning() const;
    void Terminate();

private:
    morvane::win32::UniqueKernelHandle process_;
    DWORD processId_ = 0;
};

// Whole file as bytes; empty when it cannot be read.
std::string ReadWholeFile(const std::wstring& path);

// Last line of a text that is not empty (line ends of either kind removed).
std::string LastNonEmptyLine(const std::string& text);

// A fresh folder under the temporary folder, removed with its files at the end.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    [[nodiscard]] const std::wstring& path() const { return path_; }
    [[nodiscard]] std::wstring file(const std::wstring& name) const { return path_ + L"\\" + name; }
    // Writes bytes to a file below the folder, creating sub-folders.
    void Write(const std::wstring& name, const std::string& bytes) const;

private:
    std::wstring path_;
};

}  // namespace halvora::testing
