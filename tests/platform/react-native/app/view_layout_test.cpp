// The app window's layout of what the script received: every line broken
// into rows that fit the width, nothing of a line left out, and the newest
// lines kept when the rows outgrow the height.
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/react-native/app/view_layout.h"

namespace morvane::react_native {
namespace {

using Rows = std::vector<std::wstring>;

// Every character one unit wide.
int Units(std::wstring_view text) { return static_cast<int>(text.size()); }

// Narrow 'i', wide 'W', others 2 units: rows must be measured, not counted.
int Proportional(std::wstring_view text) {
    int width = 0;
    for (const wchar_t c : text) {
        width += c == L'i' ? 1 : c == L'W' ? 4 : 2;
    }
    return width;
}

std::wstring Joined(const Rows& rows) { return std::accumulate(rows.begin(), rows.end(), std::wstring()); }

struct WrapCase {
    const char* name;
    std::wstring line;
    int maxWidth;
    bool proportional;
    Rows rows;
};

void PrintTo(const WrapCase& entry, std::ostream* stream) { *stream << entry.name; }

class WrapLineTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapLineTest, Line_BrokenIntoRowsThatFit_NothingLeftOut) {
    const WrapCase& entry = GetParam();
    const TextWidth width = entry.proportional ? TextWidth(&Proportional) : TextWidth(&Units);

    const Rows rows = WrapLine(entry.line, entry.maxWidth, width);

    EXPECT_EQ(rows, entry.rows);
    EXPECT_EQ(Joined(rows), entry.line);
}

// A transcript line as the issue saw it cut: an event with its payload.
const std::wstring kEventLine = LR"({"event":"EventTestSuccess","emitter":"RCTDeviceEventEmitter","payload":{"count":3}})";

INSTANTIATE_TEST_SUITE_P(
    Cases, WrapLineTest,
    ::testing::Values(
        WrapCase{"FitsWhole", L"short", 10, false, {L"short"}},
        WrapCase{"ExactlyTheWidth", L"0123456789", 10, false, {L"0123456789"}},
        WrapCase{"OneCharacterOver", L"0123456789X", 10, false, {L"0123456789", L"X"}},
        WrapCase{"EmptyLine", L"", 10, false, {L""}},
        WrapCase{"EventWithPayload", kEventLine, 40, false,
                 {kEventLine.substr(0, 40), kEventLine.substr(40, 40), kEventLine.substr(80)}},
        WrapCase{"MeasuredNotCounted", L"iiiiWWiiii", 8, true, {L"iiiiW", L"Wiiii"}},
        WrapCase{"WiderThanTheViewStillOneCharacterPerRow", L"WWW", 2, true, {L"W", L"W", L"W"}},
        WrapCase{"SurrogatePairNotSplit", L"abc\U0001F600de", 4, false, {L"abc", L"\U0001F600de"}},
        WrapCase{"SurrogatePairAlone", L"\U0001F600\U0001F600", 1, false, {L"\U0001F600", L"\U0001F600"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LayOutViewTest, Lines_AllFit_HeadingThenEveryLineWrapped) {
    const Rows rows = LayOutView({L"nuvexwin", L""}, {L"0123456789AB", L"last"}, 10, 20, &Units);

    EXPECT_EQ(rows, (Rows{L"nuvexwin", L"", L"0123456789", L"AB", L"last"}));
}

TEST(LayOutViewTest, RowsOutgrowTheHeight_OldestLinesGoWholeNewestStay) {
    // Heading 1 row; lines of 3, 2 and 2 rows; room for 5 rows.
    const Rows rows =
        LayOutView({L"head"}, {L"aaaaaaaaaaaaaaaaaaaaaaaaa", L"bbbbbbbbbbbbbbb", L"ccccccccccccccc"}, 10, 5, &Units);

    EXPECT_EQ(rows, (Rows{L"head", L"bbbbbbbbbb", L"bbbbb", L"cccccccccc", L"ccccc"}));
}

TEST(LayOutViewTest, NewestLineTallerThanTheView_ShownWhole) {
    const Rows rows = LayOutView({L"head"}, {L"old", std::wstring(35, L'n')}, 10, 3, &Units);

    EXPECT_EQ(rows, (Rows{L"head", L"nnnnnnnnnn", L"nnnnnnnnnn", L"nnnnnnnnnn", L"nnnnn"}));
}

}  // namespace
}  // namespace morvane::react_native
