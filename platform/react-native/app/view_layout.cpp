/*
 * Breaks transcript lines into rows that fit a pixel width measured by a caller-supplied function,
 * and chooses the newest lines that fit a row budget under a heading. WrapLine grows each row one
 * character at a time and measures the whole candidate row on each step. LayOutView calls it first
 * to count each line's rows, walking back from the newest line, and then again to produce the rows
 * of the chosen lines.
 */
#include "platform/react-native/app/view_layout.h"

#include <algorithm>
#include <cstddef>

namespace morvane::react_native {

namespace {

// UTF-16 code units D800 to DBFF begin a surrogate pair; DC00 to DFFF end one.
bool IsHighSurrogate(wchar_t c) noexcept { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) noexcept { return c >= 0xDC00 && c <= 0xDFFF; }

// The length of the character at `at`: 2 for a surrogate pair, else 1.
std::size_t CharacterLength(std::wstring_view text, std::size_t at) noexcept {
    // A high surrogate without a following low one, or at the end of the text, counts as one unit,
    // so stray surrogates still advance.
    return at + 1 < text.size() && IsHighSurrogate(text[at]) && IsLowSurrogate(text[at + 1]) ? 2 : 1;
}

void AppendRows(std::vector<std::wstring>& rows, const std::vector<std::wstring>& lines, std::size_t first,
                int maxWidth, const TextWidth& width) {
    for (std::size_t index = first; index < lines.size(); ++index) {
        for (std::wstring& row : WrapLine(lines[index], maxWidth, width)) {
            rows.push_back(std::move(row));
        }
    }
}

}  // namespace

std::vector<std::wstring> WrapLine(std::wstring_view line, int maxWidth, const TextWidth& width) {
    std::vector<std::wstring> rows;
    std::size_t start = 0;
    // The do-while makes an empty line give one empty row; for an empty line CharacterLength gives
    // 1 and the min below clamps `end` back to 0.
    do {
        // At least one character, then more while the row still fits.
        std::size_t end = start + CharacterLength(line, start);
        while (end < line.size()) {
            const std::size_t next = end + CharacterLength(line, end);
            // The first character is taken even when it alone is wider than maxWidth. With one
            // pixel per character and maxWidth 3, "abcde" gives "abc" and "de".
            if (width(line.substr(start, next - start)) > maxWidth) {
                break;
            }
            end = next;
        }
        end = std::min(end, line.size());
        rows.emplace_back(line.substr(start, end - start));
        start = end;
    } while (start < line.size());
    return rows;
}

std::vector<std::wstring> LayOutView(const std::vector<std::wstring>& heading, const std::vector<std::wstring>& lines,
                                     int maxWidth, int maxRows, const TextWidth& width) {
    std::vector<std::wstring> rows;
    AppendRows(rows, heading, 0, maxWidth, width);
    // The newest lines that fit below the heading, counted from the newest back.
    std::size_t first = lines.size();
    std::size_t used = rows.size();
    while (first > 0) {
        const std::size_t needed = WrapLine(lines[first - 1], maxWidth, width).size();
        // The first test always admits the newest line, and a negative maxRows counts as 0. With a
        // two-row heading, maxRows 5 and the newest lines needing 2 rows each, one line fits (4
        // rows used) and the next would need 6, so the walk stops.
        if (first < lines.size() && used + needed > static_cast<std::size_t>(std::max(maxRows, 0))) {
            break;
        }
        used += needed;
        --first;
    }
    AppendRows(rows, lines, first, maxWidth, width);
    return rows;
}

}  // namespace morvane::react_native
