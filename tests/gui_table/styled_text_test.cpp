// The text of the table's cells: timestamps, search highlighting and the custom column fallback.
#include <gtest/gtest.h>

#include "app/color_util.hpp"
#include "table_fixture.hpp"
#include "workspace/components/log_data_table.hpp"
#include "support/line_text.hpp"

namespace trelvik {
namespace {

using testing::make_line;
using testing::make_search;

// TEXT is the colour of unhighlighted text; the other two are search colours, distinct so that a
// run shows which search it came from.
constexpr Color32 TEXT = Color32::gray(20);
constexpr Color32 RED = Color32::rgb(200, 30, 30);
constexpr Color32 YELLOW = Color32::rgb(250, 240, 100);

// A run as (text, background or none) for comparing.
struct Piece {
    std::string text;
    std::optional<Color32> background;
    friend bool operator==(const Piece&, const Piece&) = default;
};

// Runs are half-open byte ranges into styled.text(). Each piece copies its text, so it stays valid
// when the same StyledText is filled again.
std::vector<Piece> pieces(const StyledText& styled) {
    std::vector<Piece> out;
    for (const auto& run : styled.runs)
        out.push_back({std::string(styled.text().substr(run.start, run.end - run.start)),
                       run.background});
    return out;
}

// GoogleTest calls this when a comparison fails. It shows whether there is a background but not
// which, so two pieces that differ only in colour print alike.
void PrintTo(const Piece& p, std::ostream* os) {
    *os << '"' << p.text << '"' << (p.background ? "+bg" : "");
}

// Fractions come in groups of three digits: 120'000'000 ns prints as .120, 1'000 ns as .000001,
// and zero prints none. Nanoseconds count forward from the second even before 1970, so second -1
// plus 500'000'000 ns is 23:59:59.500.
TEST(FormatTimestamp, ShowsTheFewestFractionDigitsThatAreExact) {
    struct Case {
        DateTime time;
        const char* text;
    };
    const Case cases[] = {
        {{1'700'000'000, 0}, "2023-11-14 22:13:20 UTC"},
        {{1'700'000'000, 120'000'000}, "2023-11-14 22:13:20.120 UTC"},
        {{1'700'000'000, 1'000}, "2023-11-14 22:13:20.000001 UTC"},
        {{1'700'000'000, 123'456'789}, "2023-11-14 22:13:20.123456789 UTC"},
        {{0, 0}, "1970-01-01 00:00:00 UTC"},
        {{-1, 500'000'000}, "1969-12-31 23:59:59.500 UTC"},
        {{951'782'400, 0}, "2000-02-29 00:00:00 UTC"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_timestamp(c.time), c.text) << c.time.secs;
}

TEST(BuildStyledText, SplitsTheTextAroundValidSegments) {
    const auto red = make_search("x", RED);
    auto gone = make_search("y", YELLOW);
    const std::weak_ptr<Search> removed = gone;
    const std::weak_ptr<Search> r = red;
    struct Case {
        const char* name;
        std::string text;
        std::vector<SearchMatch> segments;
        std::vector<Piece> expected;
    };
    // Segments are byte ranges. In "h\xC3\xA9llo" the accented letter takes bytes 1 and 2, so a
    // segment starting at 2 would cut it and is skipped, while 4 to 6 still marks "lo". A segment
    // ending past the text is dropped whole, not shortened. Of two overlapping ones the earlier
    // keeps its range: 0-4 and 2-6 become 0-4 and 4-6.
    std::vector<Case> cases = {
        {"before, between, after", "ab cd ef", {{r, 1, 2}, {r, 4, 5}},
         {{"a", {}}, {"b", RED}, {" c", {}}, {"d", RED}, {" ef", {}}}},
        {"whole text", "abc", {{r, 0, 3}}, {{"abc", RED}}},
        {"adjacent", "abcd", {{r, 0, 2}, {r, 2, 4}}, {{"ab", RED}, {"cd", RED}}},
        {"inside a character", "h\xC3\xA9llo", {{r, 2, 3}, {r, 4, 6}},
         {{"h\xC3\xA9l", {}}, {"lo", RED}}},
        {"past the end", "abc", {{r, 1, 9}}, {{"abc", {}}}},
        {"overlapping", "abcdef", {{r, 0, 4}, {r, 2, 6}}, {{"abcd", RED}, {"ef", RED}}},
    };
    // Dropping the last owner expires the weak pointer held in the segment. The text is still
    // split at the segment's end, but "a" gets no background.
    gone.reset();
    cases.push_back({"removed search", "abc", {{removed, 0, 1}}, {{"a", {}}, {"bc", {}}}});
    // One object serves all cases, so runs left over from the case before would fail the
    // comparison.
    StyledText out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build_styled_text(c.text, c.segments, TEXT, out);
        EXPECT_EQ(pieces(out), c.expected);
    }
}

// "error time" covers bytes 0 to 10 and "timeout" 6 to 13. The match that starts later takes over
// at its start, so red ends at 6 and yellow runs to 13. This differs from build_styled_text, where
// the earlier segment keeps the overlap.
TEST(HighlightSearchText, OverlappingMatchesBecomeConsecutiveSegmentsInTheirColours) {
    const auto first = make_search("error time", RED);
    const auto second = make_search("timeout", YELLOW);
    const LogDataRef line = make_line("error timeout here", {}, {first, second});
    CellLook look{TEXT, true, true, std::nullopt};
    StyledText out;
    const std::string text = testing::content_of(*line);  // the styled text views it
    highlight_search_text(look, text, 0, *line, std::nullopt, false, out);
    ASSERT_EQ(pieces(out),
              (std::vector<Piece>{{"error ", RED}, {"timeout", YELLOW}, {" here", {}}}));
    // Text on a highlight takes a colour derived from its background; the rest keeps the colour of
    // the look.
    EXPECT_EQ(out.runs[0].color, color_util::text_color_for(RED));
    EXPECT_EQ(out.runs[1].color, color_util::text_color_for(YELLOW));
    EXPECT_EQ(out.runs[2].color, TEXT);
    EXPECT_EQ(out.style, ui::TextStyle::Monospace);

    // Without highlighting, and on the flashing row, the text is one run.
    look.highlight_matches = false;
    highlight_search_text(look, text, 0, *line, std::nullopt, false, out);
    EXPECT_EQ(pieces(out), (std::vector<Piece>{{"error timeout here", {}}}));
    // The last field names the flashing row. Row 3 is the one drawn, so the flash colour covers
    // the whole text and replaces the match colours.
    look = CellLook{TEXT, false, true, 3};
    highlight_search_text(look, text, 3, *line, std::nullopt, false, out);
    EXPECT_EQ(pieces(out), (std::vector<Piece>{{"error timeout here", flash_color(false)}}));
}

TEST(CellText, CustomColumnsShowTheirValueOrFallBackToTheHighlightedContent) {
    const auto search = make_search("GET", RED);
    const LogDataRef with_value = make_line("GET /a 200", {}, {search});
    // The value is the range from byte 0 up to 3 of the content, "GET", which is also what the
    // search matches; the cell therefore shows it highlighted.
    with_value->set_column(std::make_shared<const std::string>("method"), 0, 3);
    const LogDataRef without = make_line("no method GET here", {}, {search});
    const CellLook look{TEXT, true, true, std::nullopt};
    CellText cell;
    const auto column = [](bool is_default) {
        return ColumnDef::make("method", LogColumn::custom("method"), {}, true, is_default,
                               LogType::All);
    };

    ASSERT_TRUE(cell_text(look, column(false), 0, *with_value, cell));
    EXPECT_EQ(pieces(cell.styled), (std::vector<Piece>{{"GET", RED}}));

    // A false result means the cell has no text. For a line without the column's value, is_default
    // decides: false leaves the cell empty, true shows the line's whole content with its matches.
    EXPECT_FALSE(cell_text(look, column(false), 0, *without, cell));

    ASSERT_TRUE(cell_text(look, column(true), 0, *without, cell));
    EXPECT_EQ(pieces(cell.styled),
              (std::vector<Piece>{{"no method ", {}}, {"GET", RED}, {" here", {}}}));
}

TEST(CellText, TimestampCellsAreEmptyWithoutATimestampAndFlashWithTheRow) {
    const CellLook look{TEXT, true, false, 1};  // row 1 flashes
    CellText cell;
    const ColumnDef ts = ColumnDef::timestamp(true);
    EXPECT_FALSE(cell_text(look, ts, 0, *make_line("x"), cell));

    const LogDataRef line = make_line("x", DateTime{1'700'000'000, 5'000'000});
    ASSERT_TRUE(cell_text(look, ts, 1, *line, cell));
    EXPECT_EQ(pieces(cell.styled),
              (std::vector<Piece>{{"2023-11-14 22:13:20.005 UTC", flash_color(true)}}));
    // Row 0 is not the flashing one, so filling the same cell again must clear the background left
    // by row 1.
    ASSERT_TRUE(cell_text(look, ts, 0, *line, cell));
    EXPECT_FALSE(cell.styled.runs.at(0).background);
}

}  // namespace
}  // namespace trelvik
