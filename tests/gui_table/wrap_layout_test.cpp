// The wrapped layout without ImGui: where lines break, how coloured runs fall on the lines, and
// the scroll anchor moved over rows of different heights.
#include "workspace/components/wrap_layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trelvik {
namespace {

// One point per character, two for U+4E2D; code points past the table take the fallback.
struct Font {
    Font() : advances(0x5000, 1.0f) { advances[0x4E2D] = 2; }
    GlyphWidths widths() const { return {advances, 1.5f}; }
    std::vector<float> advances;
};

std::vector<size_t> wrap(std::string_view text, float width) {
    std::vector<size_t> starts = {99};  // cleared by wrap_lines
    // The temporary Font lives until the call returns, so its table stays valid even if
    // GlyphWidths only refers to it.
    wrap_lines(text, width, Font().widths(), starts);
    return starts;
}

bool on_character_start(std::string_view text, size_t at) {
    // The end is tested first because text[at] may not be read there. A UTF-8 continuation byte
    // has the form 10xxxxxx; any other byte counts as a start.
    return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

TEST(WrapLines, BreaksAtBlanksAndPunctuationElseBetweenCharacters) {
    const std::string zhong = "\u4E2D";  // 3 bytes, 2 points wide
    struct Case {
        const char* name;
        std::string text;
        float width;
        // Byte offsets: five 3-byte characters, each 2 points wide, go two to a line at width 5,
        // which gives 0, 6, 12.
        std::vector<size_t> starts;
    };
    // Blanks and the newline stay on the line they end, even past the width: six blanks after
    // "aaaa" at width 5 put the next start at byte 10. The first JSON line is 7 characters up to
    // its comma, so it breaks at 7 although 8 would fit.
    const std::vector<Case> cases = {
        {"empty", "", 10, {0}},
        {"short line stays one line", "GET /health 200", 40, {0}},
        {"exactly the width", "abcdefghij", 10, {0}},
        {"after the last blank that fits", "aaaa bbbb cccc", 10, {0, 10}},
        {"blanks hang at the line's end", "aaaa      bbbb", 5, {0, 10}},
        {"no blank: between characters", std::string(25, 'x'), 10, {0, 10, 20}},
        {"long word after a blank", "ab cdefghijklmn", 5, {0, 3, 8, 13}},
        {"JSON breaks after commas", R"({"a":1,"b":2,"c":3})", 8, {0, 7, 13}},
        {"newline starts a line", "ab\ncd", 10, {0, 3}},
        {"multi-byte character that does not fit moves down", "abcdefghij" + zhong + "k", 11,
         {0, 10}},
        {"wide characters", zhong + zhong + zhong + zhong + zhong, 5, {0, 6, 12}},
        {"two-byte characters", "\u00e9\u00e9\u00e9\u00e9\u00e9", 2, {0, 4, 8}},
        {"invalid bytes: one fallback-wide character each", "ab\xff\xfe" "cd", 3, {0, 2, 4}},
        {"truncated sequence at the end", "abc\xe4\xb8", 3, {0, 3}},
        {"narrower than a character: one each", "abc", 0.5f, {0, 1, 2}},
        {"fallback width past the table", "\U0001F600\U0001F600", 2, {0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<size_t> starts = wrap(c.text, c.width);
        EXPECT_EQ(starts, c.starts);
        for (const size_t at : starts) EXPECT_TRUE(on_character_start(c.text, at)) << at;
    }
}

// A long line of words at a given width takes as many lines as its words need, each line no
// wider than the width; UTF-8 is never split on any line.
TEST(WrapLines, LongLineTakesTheLinesItsWordsNeed) {
    std::string text;
    // i % 90 keeps the number at two digits (10 to 99), so each word with its blank is 7 points
    // but 8 bytes, as the ö takes two.
    for (int i = 0; i < 100; ++i) text += "w\u00f6rd" + std::to_string(10 + i % 90) + " ";  // 7 points
    const std::vector<size_t> starts = wrap(text, 70);
    EXPECT_EQ(starts.size(), 10u);  // ten words a line
    for (size_t n = 0; n < starts.size(); ++n) {
        const size_t end = n + 1 < starts.size() ? starts[n + 1] : text.size();
        EXPECT_TRUE(on_character_start(text, starts[n]));
        EXPECT_EQ(text.substr(starts[n], 5), "w\u00f6rd");
        // Counted in bytes, not points: ten words of 8 bytes fill 70 points, so 80 is the limit
        // here.
        EXPECT_LE(end - starts[n], 80u);
    }
}

TEST(CutAtLines, RunsAreCutAtLineStarts) {
    struct Case {
        const char* name;
        std::vector<ByteRange> runs;
        std::vector<size_t> starts;
        size_t size;
        std::vector<std::vector<size_t>> pieces;  // line, start, end, run
    };
    const std::vector<Case> cases = {
        {"one line", {{0, 4}, {4, 9}}, {0}, 9, {{0, 0, 4, 0}, {0, 4, 9, 1}}},
        {"a highlight spanning a wrap point is on both lines",
         {{0, 4}, {4, 12}, {12, 20}},
         {0, 10},
         20,
         {{0, 0, 4, 0}, {0, 4, 10, 1}, {1, 10, 12, 1}, {1, 12, 20, 2}}},
        {"a run over three lines", {{2, 25}}, {0, 10, 20}, 30,
         {{0, 2, 10, 0}, {1, 10, 20, 0}, {2, 20, 25, 0}}},
        {"a run ending on a line start", {{0, 10}, {10, 12}}, {0, 10}, 12,
         {{0, 0, 10, 0}, {1, 10, 12, 1}}},
        {"runs past a shortened text are cut at its end", {{0, 8}, {8, 100}}, {0, 5}, 9,
         {{0, 0, 5, 0}, {1, 5, 8, 0}, {1, 8, 9, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LinePiece> out = {{7, 7, 7, 7}};
        cut_at_lines(c.runs, c.starts, c.size, out);
        std::vector<std::vector<size_t>> got;
        for (const LinePiece& p : out) got.push_back({p.line, p.start, p.end, p.run});
        EXPECT_EQ(got, c.pieces);
    }
}

// Rows of 20 points, but row 3 is 100 and row 7 is 300 (taller than the 200-point view).
struct Rows {
    float operator()(size_t row) {
        ++measured;
        return row == 3 ? 100.0f : row == 7 ? 300.0f : 20.0f;
    }
    // Counts the calls, which shows how many rows a function had to look at.
    size_t measured = 0;
};

TEST(ScrollAnchor, MovesOverRowsOfDifferentHeights) {
    struct Case {
        const char* name;
        ScrollAnchor from;
        float delta;
        ScrollAnchor to;
    };
    // Down from {2, 5} by 130: 15 points finish row 2, 100 pass row 3, and 15 remain in row 4. The
    // last case stops at row 9 but keeps 5000 - 20 = 4980 as its offset, as move_anchor does not
    // limit it to the row's height.
    const std::vector<Case> cases = {
        {"within a row", {3, 10}, 50, {3, 60}},
        {"into the next rows", {2, 5}, 130, {4, 15}},
        {"up over a tall row", {4, 0}, -110, {2, 10}},
        {"up past the top", {1, 0}, -500, {0, 0}},
        {"down past the end stays in the last row", {8, 0}, 5000, {9, 4980}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(move_anchor(c.from, c.delta, 10, Rows()), c.to);
    }
}

TEST(ScrollAnchor, BottomAndClampKeepTheViewFilledMeasuringOnlyRowsInView) {
    Rows rows;
    // 1000 rows of 20 points in a 200-point view: the last ten rows.
    EXPECT_EQ(bottom_anchor(1000, 200, rows), (ScrollAnchor{990, 0}));
    // Rows 999 down to 990 already fill the 200 points, so the rows above them are not measured.
    EXPECT_EQ(rows.measured, 10u);
    EXPECT_EQ(bottom_anchor(8, 200, Rows()), (ScrollAnchor{7, 100}));  // the tall row's end
    EXPECT_EQ(bottom_anchor(3, 200, Rows()), (ScrollAnchor{0, 0}));    // fewer rows than room
    EXPECT_EQ(clamp_anchor({500, 0}, 1000, 200, Rows()), (ScrollAnchor{500, 0}));
    EXPECT_EQ(clamp_anchor({995, 0}, 1000, 200, Rows()), (ScrollAnchor{990, 0}));
    EXPECT_EQ(clamp_anchor({1000, 0}, 1000, 200, Rows()), (ScrollAnchor{990, 0}));  // the end
    EXPECT_EQ(clamp_anchor({4, 0}, 0, 200, Rows()), (ScrollAnchor{}));
}

TEST(ScrollAnchor, WheelSnapsToRowsOrToLinesOfATallRow) {
    struct Case {
        const char* name;
        ScrollAnchor from;
        ScrollAnchor to;
    };
    // The 100-point row still snaps as a whole. In the 300-point row the stops are multiples of
    // 13: 136 gives 10 * 13 = 130, but 299 (23 * 13) is held at 300 - 13 = 287, which keeps a full
    // line in view. Row 9 has no next row, so it goes back to its own start.
    const std::vector<Case> cases = {
        {"back to the row's start", {2, 9}, {2, 0}},
        {"on to the next row", {2, 11}, {3, 0}},
        {"a row of half the view", {3, 70}, {4, 0}},
        {"a line of a tall row", {7, 136}, {7, 130}},
        {"not past a tall row's last line", {7, 299}, {7, 287}},
        {"the last row", {9, 15}, {9, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(snap_anchor(c.from, 10, 200, 13, Rows()), c.to);
    }
}

}  // namespace
}  // namespace trelvik
