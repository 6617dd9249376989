/*
 * Writes each line as "LEVEL text\n" to standard output and, once AlsoWriteTo has succeeded,
 * appends it to that file as well. One mutex keeps lines from different threads whole and guards
 * the swap of the file handle.
 */
#include "core_log.h"

#include <cstdio>

#include "common/win32/text_conversion.h"

namespace morvane::core {

bool CoreLog::AlsoWriteTo(const std::string& path) {
    // OPEN_ALWAYS creates a missing file, and asking only for FILE_APPEND_DATA makes every write
    // land at the end.
    win32::UniqueFileHandle file(::CreateFileW(win32::Utf8ToWide(path).c_str(), FILE_APPEND_DATA,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    std::lock_guard lock(mutex_);
    file_ = std::move(file);
    return true;
}

void CoreLog::Write(std::string_view level, std::string_view text) {
    std::string line;
    line.reserve(level.size() + text.size() + 2);
    line.append(level).append(" ").append(text).append("\n");
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    if (file_) {
        DWORD written = 0;
        // A failing log file must not stop the core; standard output still has the line.
        ::WriteFile(file_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
}

}  // namespace morvane::core
