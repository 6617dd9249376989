/*
 * Formats diagnostic lines and picks the last meaningful line out of the tail of the core's log.
 * FormatDiagnosticLine prefixes the message with a local timestamp, the host's pid and the tag,
 * and ends it with LF. LastLogLineOf splits a byte window on LF, trims each piece (which also
 * removes a CR), and keeps the last non-empty one, capped at kLastLogLineLimit.
 */
#include "diagnostic_line.h"

#include <cstdio>

#include "message_text.h"

namespace halvora::runtime {

namespace {
constexpr std::string_view kTag = "[Halvora][sing-box] ";
constexpr std::string_view kCutMark = "...";
}  // namespace

std::string FormatDiagnosticLine(const LocalTime& time, std::uint32_t processId, std::string_view message) {
    char stamp[64];
    // snprintf never writes past the 64 bytes of the stamp; anything longer is cut off there.
    std::snprintf(stamp, sizeof(stamp), "%04u-%02u-%02u %02u:%02u:%02u.%03u [pid %lu] ", time.year, time.month,
                  time.day, time.hour, time.minute, time.second, time.milliseconds,
                  static_cast<unsigned long>(processId));
    std::string line(stamp);
    // The extra byte is for the LF.
    line.reserve(line.size() + kTag.size() + message.size() + 1);
    line.append(kTag).append(message).push_back('\n');
    return line;
}

bool NativeLogNeedsEmptying(std::uint64_t size) { return size > kNativeLogLimit; }

std::string LastLogLineOf(std::string_view window) {
    std::string last;
    std::size_t start = 0;
    // With "a\r\nb\n", the pieces are "a", "b" and an empty tail, so "b" is returned. An empty
    // window runs once and returns empty.
    while (start <= window.size()) {
        const std::size_t end = window.find('\n', start);
        const std::size_t length = (end == std::string_view::npos ? window.size() : end) - start;
        std::string line = Trim(window.substr(start, length));
        if (!line.empty()) {
            last = std::move(line);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    // The result is therefore at most 1203 bytes long.
    if (last.size() > kLastLogLineLimit) {
        last.resize(kLastLogLineLimit);
        last.append(kCutMark);
    }
    return last;
}

}  // namespace halvora::runtime
