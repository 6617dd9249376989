/*
 * Resolves the folders the process manager uses and wraps the file queries and the copy it needs.
 * RuntimeDirectory prefers the packaged LocalState folder under LOCALAPPDATA and otherwise falls
 * back to a fixed subfolder of it. HostExecutableDirectory reads the running program's own path.
 * The existence and size checks go through the file attribute calls and report failure as false or
 * an empty string.
 */
#include "runtime_paths.h"

#include <winsock2.h>
#include <windows.h>

#include <cwchar>

#include "halvora/runtime/path_text.h"
#include "halvora/runtime/system_calls.h"

namespace halvora::runtime {

namespace {

constexpr wchar_t kLocalAppDataVariable[] = L"LOCALAPPDATA";
constexpr wchar_t kUnpackagedFolderName[] = L"nuvexwin";

// INVALID_FILE_ATTRIBUTES marks a path that is missing or unreadable; both count as absent.
bool AttributesOf(const std::wstring& path, DWORD& attributes) {
    attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES;
}

// LOCALAPPDATA\Packages\<family name>\LocalState for a packaged host; empty
// otherwise. Plain concatenation, as the packaged folder layout is fixed.
std::wstring PackagedRuntimeDirectory(const std::wstring& localAppData) {
    UINT32 length = 0;
    // The first call passes no buffer and only asks for the length; any other result, such as the
    // no-package code, or a length of 1 or less (room for the terminator only) means no package
    // identity.
    if (System().getCurrentPackageFamilyName(&length, nullptr) != ERROR_INSUFFICIENT_BUFFER || length <= 1) {
        return {};
    }
    // The length includes the terminating null, which the wcslen resize below trims.
    std::wstring familyName(length, L'\0');
    if (System().getCurrentPackageFamilyName(&length, familyName.data()) != ERROR_SUCCESS) {
        return {};
    }
    familyName.resize(std::wcslen(familyName.c_str()));
    return localAppData + L"\\Packages\\" + familyName + L"\\LocalState";
}

}  // namespace

std::wstring HostExecutableDirectory() {
    std::wstring path(kPathBufferLength, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), kPathBufferLength);
    // A result equal to the buffer length means the path was truncated, so it is treated like a
    // failure.
    if (length == 0 || length >= kPathBufferLength) {
        return {};
    }
    path.resize(length);
    return ParentDirectory(path);
}

bool EnsureDirectory(const std::wstring& path) {
    if (path.empty()) {
        return false;
    }
    if (::CreateDirectoryW(path.c_str(), nullptr)) {
        return true;
    }
    // An existing folder counts as success, but an existing file of that name does not.
    return ::GetLastError() == ERROR_ALREADY_EXISTS && DirectoryExists(path);
}

std::wstring RuntimeDirectory() {
    try {
        std::wstring localAppData(kPathBufferLength, L'\0');
        const DWORD length = ::GetEnvironmentVariableW(kLocalAppDataVariable, localAppData.data(), kPathBufferLength);
        // When the value does not fit, the call returns the size it would need, which is at least
        // kPathBufferLength, so an oversized variable gives an empty result.
        if (length == 0 || length >= kPathBufferLength) {
            return {};
        }
        localAppData.resize(length);
        std::wstring path = PackagedRuntimeDirectory(localAppData);
        if (path.empty()) {
            // Reached for an unpackaged host, where no family name is available.
            path = JoinPath(localAppData, kUnpackagedFolderName);
        }
        if (!path.empty()) {
            // Not checked: the first file operation in the folder reports it.
            ::CreateDirectoryW(path.c_str(), nullptr);
        }
        return path;
    } catch (...) {
        return {};
    }
}

bool FileExists(const std::wstring& path) {
    DWORD attributes = 0;
    return AttributesOf(path, attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::wstring& path) {
    DWORD attributes = 0;
    return AttributesOf(path, attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool TryGetFileSize(const std::wstring& path, std::uint64_t& size) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    // Joins the two 32-bit halves; for example high 1 and low 5 give 4294967301 bytes.
    size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

bool CopyFileOverwrite(const std::wstring& source, const std::wstring& destination) {
    using CopyFunction = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, BOOL);
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) {
        return false;
    }
    const FARPROC found = ::GetProcAddress(kernel, "CopyFileW");
    if (found == nullptr) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    // The intermediate plain function pointer type carries the FARPROC over to the real CopyFileW
    // signature.
    const auto copy = reinterpret_cast<CopyFunction>(reinterpret_cast<void (*)()>(found));
    // FALSE as the fail-if-exists argument makes the copy replace an existing destination.
    return copy(source.c_str(), destination.c_str(), FALSE) != FALSE;
}

}  // namespace halvora::runtime
