// How the app window lays out what the script received: every line broken
// into rows that fit the view's width, so that no part of a line is cut off
// at the right edge, and as many of the newest lines as fit its height.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::react_native {

// The width of a text as the view draws it (in pixels there).
using TextWidth = std::function<int(std::wstring_view)>;

// Breaks `line` into rows no wider than `maxWidth`, each as long as fits; a
// row holds at least one character, and a surrogate pair is never split. The
// rows put together give the line back whole; an empty line is one empty row.
[[nodiscard]] std::vector<std::wstring> WrapLine(std::wstring_view line, int maxWidth, const TextWidth& width);

// The view's rows: the heading's rows, then the rows of the newest lines that
// fit in `maxRows` with them. Older lines go whole, never in part; the
// newest line is always shown whole, even when it alone needs more rows.
[[nodiscard]] std::vector<std::wstring> LayOutView(const std::vector<std::wstring>& heading,
                                                   const std::vector<std::wstring>& lines, int maxWidth, int maxRows,
                                                   const TextWidth& width);

}  // namespace morvane::react_native
