/*
 * Joins and splits path texts, accepting both "\" and "/" as separators.
 */
#include "path_text.h"

namespace halvora::runtime {

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty()) {
        return name;
    }
    if (folder.back() == L'\\' || folder.back() == L'/') {
        return folder + name;
    }
    // "C:\a" and "b.log" give "C:\a\b.log".
    return folder + L"\\" + name;
}

std::size_t FindLastPathSeparator(const std::wstring& path) { return path.find_last_of(L"\\/"); }

std::wstring ParentDirectory(const std::wstring& path) {
    const std::size_t separator = FindLastPathSeparator(path);
    // "a\b.txt" gives "a", and "\x" gives an empty folder.
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

}  // namespace halvora::runtime
