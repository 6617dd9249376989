// Path texts of the core's runtime files, built the way Windows reads them.
#pragma once

#include <cstddef>
#include <string>

namespace halvora::runtime {

// The name alone for an empty folder; no separator is added after "\" or "/".
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

// Index of the last "\" or "/"; std::wstring::npos when there is none.
std::size_t FindLastPathSeparator(const std::wstring& path);

// The text before the last separator; empty when there is no separator.
std::wstring ParentDirectory(const std::wstring& path);

}  // namespace halvora::runtime
