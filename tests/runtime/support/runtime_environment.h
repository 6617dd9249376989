// What a process-manager test sets up around a SingBoxClient: its own
// LOCALAPPDATA (so its own runtime folder and native log), the stand-in
// core's test behaviour, and readers for the files the client writes.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/win32/child_process.h"

namespace halvora::testing {

// Sets an environment variable of this process (inherited by the cores it
// starts) and puts the previous value back.
class ScopedEnvironmentVariable {
public:
    // No value: the variable is removed for the scope.
    ScopedEnvironmentVariable(std::wstring name, const std::optional<std::wstring>& value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> previous_;
};

// A fresh LOCALAPPDATA; the unpackaged runtime folder is <it>\nuvexwin.
class LocalAppData {
public:
    LocalAppData();

    [[nodiscard]] const std::wstring& path() const { return folder_.path(); }
    [[nodiscard]] std::wstring runtimeFolder() const { return folder_.path() + L"\\nuvexwin"; }
    [[nodiscard]] std::wstring runtimeFile(const std::wstring& name) const { return runtimeFolder() + L"\\" + name; }

    // Messages of the native log, one per line, without time stamp and tag.
    [[nodiscard]] std::vector<std::string> NativeLogMessages() const;
    [[nodiscard]] std::string NativeLogText() const;
    [[nodiscard]] std::string ProcessLogText() const;

private:
    TemporaryFolder folder_;
    ScopedEnvironmentVariable variable_;
};

// The stand-in core's behaviour for the cores started in this scope.
class CoreBehaviour {
public:
    explicit CoreBehaviour(const std::wstring& directives);

private:
    ScopedEnvironmentVariable variable_;
};

// Success when 127.0.0.1:2080 can be bound the way the stand-in core binds
// it; otherwise a failure saying that another program holds the port (and
// which, when the system's listener table names it), so that a test that
// needs the port fails for that reason rather than on a later assertion.
::testing::AssertionResult ProxyPortIsFree();

// The sing-box configuration the host would generate for a shadowsocks node.
std::string GeneratedConfiguration();

// Whether a process with this id still runs.
bool ProcessIsRunning(DWORD processId);

// Ends a process by id with the given exit code and waits for it.
void EndProcess(DWORD processId, DWORD exitCode);

// Waits for the process to end; false on time-out.
bool WaitForProcessEnd(DWORD processId, std::chrono::milliseconds timeout);

// The stand-in core as built, and the host program used by the tests that
// need a process of their own.
std::wstring BuiltCorePath();
std::wstring TestHostPath();

std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

}  // namespace halvora::testing
