// The diagnostic lines of the process manager and the rules of its log files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvora::runtime {

// Local wall-clock time, as the system gives it.
struct LocalTime {
    unsigned year = 0;
    unsigned month = 0;
    unsigned day = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    unsigned milliseconds = 0;
};

// "YYYY-MM-DD hh:mm:ss.mmm [pid N] [Halvora][sing-box] " + message + LF.
std::string FormatDiagnosticLine(const LocalTime& time, std::uint32_t processId, std::string_view message);

// The native log is emptied before a line is written once it holds more than this.
inline constexpr std::uint64_t kNativeLogLimit = 2'097'152;

// Whether a native log of this size is emptied before the next line.
bool NativeLogNeedsEmptying(std::uint64_t size);

// Only this many bytes at the end of the core's process log are looked at.
inline constexpr std::uint64_t kLastLogWindow = 8192;
// A longer last line is cut to this many bytes and "..." is appended.
inline constexpr std::size_t kLastLogLineLimit = 1200;

// The last non-empty trimmed line of a window of log bytes, cut to its limit.
std::string LastLogLineOf(std::string_view window);

}  // namespace halvora::runtime
