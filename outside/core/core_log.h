// Progress lines of the stand-in core: standard output, and appended to the
// configuration's log file when it names one.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "common/win32/unique_handle.h"

namespace morvane::core {

class CoreLog {
public:
    // Also appends every later line to this file (UTF-8 path); false when it cannot be opened.
    bool AlsoWriteTo(const std::string& path);

    void Info(std::string_view text) { Write("INFO", text); }
    void Fatal(std::string_view text) { Write("FATAL", text); }

private:
    void Write(std::string_view level, std::string_view text);

    std::mutex mutex_;
    win32::UniqueFileHandle file_;
};

}  // namespace morvane::core
