#include "runtime_environment.h"

#include <cstring>
#include <sstream>

#include "common/win32/text_conversion.h"
#include "common/win32/unique_handle.h"
#include "halvora/config/share_link_parser.h"
#include "halvora/config/singbox_config_generator.h"
#include "halvora/runtime/path_text.h"
#include "halvora/runtime/runtime_paths.h"

namespace halvora::testing {

namespace {

std::optional<std::wstring> ReadVariable(const std::wstring& name) {
    const DWORD length = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (length == 0) {
        return std::nullopt;
    }
    std::wstring value(length, L'\0');
    const DWORD written = ::GetEnvironmentVariableW(name.c_str(), value.data(), length);
    value.resize(written);
    return value;
}

constexpr char kTag[] = "[Halvora][sing-box] ";

}  // namespace

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::wstring name, const std::optional<std::wstring>& value)
    : name_(std::move(name)), previous_(ReadVariable(name_)) {
    ::SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    ::SetEnvironmentVariableW(name_.c_str(), previous_ ? previous_->c_str() : nullptr);
}

LocalAppData::LocalAppData() : variable_(L"LOCALAPPDATA", folder_.path()) {}

std::string LocalAppData::NativeLogText() const { return ReadWholeFile(runtimeFile(L"sing-box-native.log")); }

std::string LocalAppData::ProcessLogText() const { return ReadWholeFile(runtimeFile(L"sing-box-process.log")); }

std::vector<std::string> LocalAppData::NativeLogMessages() const {
    std::vector<std::string> messages;
    std::istringstream lines(NativeLogText());
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t tag = line.find(kTag);
        messages.push_back(tag == std::string::npos ? line : line.substr(tag + std::strlen(kTag)));
    }
    return messages;
}

CoreBehaviour::CoreBehaviour(const std::wstring& directives)
    : variable_(L"MORVANE_CORE_TEST_BEHAVIOUR", directives) {}

std::string GeneratedConfiguration() {
    const std::optional<NodeConfig> node = parseShareLink("ss://YWVzLTI1Ni1nY206cGFzcw==@192.0.2.1:8388#Home");
    return generateSingBoxConfig(*node).value();
}

bool ProcessIsRunning(DWORD processId) {
    morvane::win32::UniqueKernelHandle process(::OpenProcess(SYNCHRONIZE, FALSE, processId));
    return process && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

void EndProcess(DWORD processId, DWORD exitCode) {
    morvane::win32::UniqueKernelHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId));
    if (process) {
        ::TerminateProcess(process.get(), exitCode);
        ::WaitForSingleObject(process.get(), 10000);
    }
}

bool WaitForProcessEnd(DWORD processId, std::chrono::milliseconds timeout) {
    morvane::win32::UniqueKernelHandle process(::OpenProcess(SYNCHRONIZE, FALSE, processId));
    return !process || ::WaitForSingleObject(process.get(), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

std::wstring BuiltCorePath() { return std::wstring(MORVANE_APP_DIR) + L"\\MorvaneCore.exe"; }

std::wstring TestHostPath() { return runtime::JoinPath(runtime::HostExecutableDirectory(), L"runtime_test_host.exe"); }

std::wstring Widen(const std::string& text) { return morvane::win32::Utf8ToWide(text); }
std::string Narrow(const std::wstring& text) { return morvane::win32::WideToUtf8(text); }

}  // namespace halvora::testing
