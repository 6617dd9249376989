// The folders and files the process manager works with.
#pragma once

#include <cstdint>
#include <string>

namespace halvora::runtime {

// Buffers for the host executable's path and for LOCALAPPDATA, in UTF-16 units.
inline constexpr unsigned long kPathBufferLength = 32768;

// Folder of the host program (not of this library); empty when unreadable.
std::wstring HostExecutableDirectory();

// Creates the folder; true when it exists as a folder afterwards.
bool EnsureDirectory(const std::wstring& path);

// The per-user runtime folder, created when missing (the outcome is not
// checked); empty when LOCALAPPDATA is unusable.
std::wstring RuntimeDirectory();

bool FileExists(const std::wstring& path);
bool DirectoryExists(const std::wstring& path);

// Size of a file (not a folder); false when unreadable.
bool TryGetFileSize(const std::wstring& path, std::uint64_t& size);

// Copies, replacing an existing destination. CopyFileW is looked up by name in
// the loaded kernel32 at each call; last error 127 when it is not there.
bool CopyFileOverwrite(const std::wstring& source, const std::wstring& destination);

}  // namespace halvora::runtime
