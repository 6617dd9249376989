// The diagnostic log ("sing-box-native.log" and the debugger output) and the
// message forms of Windows errors, exit codes and the core's last log line.
#include <algorithm>
#include <memory>

#include "common/win32/text_conversion.h"
#include "common/win32/unique_handle.h"
#include "halvora/runtime/diagnostic_line.h"
#include "halvora/runtime/message_text.h"
#include "halvora/runtime/path_text.h"
#include "halvora/runtime/runtime_paths.h"
#include "halvora/runtime/singbox_client.h"

namespace halvora {

namespace {

using morvane::win32::UniqueFileHandle;

constexpr wchar_t kNativeLogName[] = L"sing-box-native.log";
// Lets other handles read, write or delete the log while it is open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Resolved for every line, so a removed runtime folder is created again.
std::wstring NativeLogPath() {
    // Building the path can throw; an empty result makes the caller skip the line.
    try {
        return runtime::JoinPath(runtime::RuntimeDirectory(), kNativeLogName);
    } catch (...) {
        return {};
    }
}

// Appends one formatted line, emptying the file first when it is over its
// limit. Silent on every failure: a lost diagnostic line is not reported.
void AppendNativeLog(const std::string& line) {
    const std::wstring path = NativeLogPath();
    if (path.empty()) {
        return;
    }
    // OPEN_ALWAYS creates a missing file. FILE_APPEND_DATA puts every write at the end.
    // GENERIC_READ provides the attribute access that GetFileSizeEx needs.
    UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ | FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return;
    }
    LARGE_INTEGER size{};
    // If the size cannot be read, the line is appended without the limit check. Over 2 MiB, the
    // file is closed and reopened with CREATE_ALWAYS, which empties it.
    if (::GetFileSizeEx(file.get(), &size) && runtime::NativeLogNeedsEmptying(static_cast<std::uint64_t>(size.QuadPart))) {
        file.reset();
        file.reset(::CreateFileW(path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                 nullptr));
        if (!file) {
            return;
        }
    }
    DWORD written = 0;
    ::WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

runtime::LocalTime CurrentLocalTime() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    // The WORD fields of SYSTEMTIME are widened into LocalTime.
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

// Frees the buffer that FormatMessageW allocates with FORMAT_MESSAGE_ALLOCATE_BUFFER.
struct LocalFreeDeleter {
    void operator()(wchar_t* buffer) const noexcept { ::LocalFree(buffer); }
};

}  // namespace

// The line always goes to the debugger output first. The static logMutex serialises file appends
// across all clients and threads.
void SingBoxClient::DebugLog(const std::string& message) noexcept {
    try {
        const std::string line =
            runtime::FormatDiagnosticLine(CurrentLocalTime(), ::GetCurrentProcessId(), message);
        ::OutputDebugStringA(line.c_str());
        // Taken inside the client's mutex, never the reverse.
        static std::mutex logMutex;
        std::lock_guard lock(logMutex);
        AppendNativeLog(line);
    } catch (...) {
        // The line is dropped.
    }
}

// Looks only at the last kLastLogWindow bytes. Any failure, or an empty file, yields an empty
// string.
std::string SingBoxClient::ReadLastLogLine(const std::wstring& path) {
    try {
        UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            return {};
        }
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0) {
            return {};
        }
        const auto total = static_cast<std::uint64_t>(size.QuadPart);
        // For a 20000-byte file the window is 8192 and the read starts at offset 11808. For a
        // 100-byte file it is the whole file from offset 0.
        const std::uint64_t window = std::min(total, runtime::kLastLogWindow);
        LARGE_INTEGER offset{};
        offset.QuadPart = static_cast<LONGLONG>(total - window);
        if (!::SetFilePointerEx(file.get(), offset, nullptr, FILE_BEGIN)) {
            return {};
        }
        std::string buffer(static_cast<std::size_t>(window), '\0');
        DWORD read = 0;
        const BOOL ok = ::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr);
        // The file is closed before parsing, so the core's log stays free as soon as possible.
        file.reset();
        // A single read is made, and a short read is used as far as it got.
        if (!ok || read == 0) {
            return {};
        }
        buffer.resize(read);
        return runtime::LastLogLineOf(buffer);
    } catch (...) {
        return {};
    }
}

std::string SingBoxClient::WindowsErrorMessage(unsigned long code) {
    wchar_t* allocated = nullptr;
    // Language 0 lets the system choose the message language. The unique_ptr below frees the
    // buffer on every path.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalFreeDeleter> buffer(allocated);
    std::string systemText;
    // With no system text, WindowsErrorText substitutes its generic wording.
    if (length > 0 && buffer) {
        systemText = morvane::win32::WideToUtf8(std::wstring_view(buffer.get(), length));
    }
    return runtime::WindowsErrorText(systemText, static_cast<std::uint32_t>(code));
}

std::string SingBoxClient::ExitCodeMessage(unsigned long code) {
    return runtime::ExitCodeText(static_cast<std::uint32_t>(code));
}

}  // namespace halvora
