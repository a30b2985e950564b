#pragma once
// What a text cell of the log table shows: its text in runs of colour, with the search segments
// of its line and the flash of a requested row; the timestamp's text. No drawing: the table
// draws the runs. GUI thread only.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/color.hpp"
#include "base/time.hpp"
#include "config/config.hpp"
#include "processing/log_data.hpp"
#include "ui/fonts.hpp"
#include "workspace/components/wrap_layout.hpp"

namespace trelvik {

// A text in runs of colour: `text()` split by byte ranges, each with its text colour and an
// optional background. Drawn in one text style. Reused between cells to avoid allocations.
struct StyledText {
    struct Run {
        size_t start = 0;  // byte range in text()
        size_t end = 0;
        Color32 color;
        std::optional<Color32> background;  // transparent when absent
    };

    ui::TextStyle style = ui::TextStyle::Monospace;
    std::vector<Run> runs;

    std::string_view text() const { return view_; }
    // Sets the text to a view of `text` (which must outlive the styled text) and drops the runs.
    void reset(std::string_view text);
    // Appends a run over [start, end) of text(); empty ranges are skipped.
    void add(size_t start, size_t end, Color32 color, std::optional<Color32> background = {});

private:
    std::string_view view_;
};

// How the text cells of one frame look.
struct CellLook {
    Color32 text_color;
    bool dark_mode = false;
    bool highlight_matches = false;
    std::optional<size_t> flash_row;  // the row drawn on the flash background

    bool flashing(size_t row) const { return flash_row == row; }
};

// The text of a cell and its scratch, kept between cells and frames so that drawing a row does
// not allocate.
struct CellText {
    StyledText styled;
    std::string timestamp;
    LogText line;  // the line's text, which `styled` may view
    // Wrapped cells: where the lines start, the runs as byte ranges and cut at the lines.
    std::vector<size_t> line_starts;
    std::vector<ByteRange> ranges;
    std::vector<LinePiece> pieces;
    float natural_width = 0;  // the unwrapped text's width, up to MAX_WRAPPED_COLUMN_WIDTH
};

// The timestamp cell's text: "2024-01-02 03:04:05.123 UTC", with 3, 6 or 9 fraction digits
// (the fewest that show the fraction exactly) and none when it is zero.
std::string format_timestamp(const DateTime& time);
// The same into `out` (cleared first), without allocating once `out` has grown.
void format_timestamp(const DateTime& time, std::string& out);

// The flash background of a theme.
Color32 flash_color(bool dark_mode);

// `text` as one run in `text_color`, on the flash background when `flashing`.
void highlight_selected_row(bool flashing, bool dark_mode, std::string_view text,
                            Color32 text_color, StyledText& out);

// `text` with the search segments of `line` for `column` (none: the content) as coloured runs.
// Without highlighting, or on the flashing row, it is `highlight_selected_row` of the text.
void highlight_search_text(const CellLook& look, std::string_view text, size_t row,
                           const LogData& line, std::optional<std::string_view> column,
                           bool content_column, StyledText& out);

// Builds the runs of `text` from its segments: the segments in their search's colour (text
// colour by contrast, from COLOR_MAP), the text between and around them in `text_color`.
// Segments that do not fall on UTF-8 boundaries of `text` are left out.
void build_styled_text(std::string_view text, std::span<const SearchMatch> segments,
                       Color32 text_color, StyledText& out);

// The styled text of a timestamp, content or custom column cell into `out.styled`; false when
// the cell stays empty (no timestamp; no column value and no content fallback).
bool cell_text(const CellLook& look, const ColumnDef& def, size_t row, const LogData& line,
               CellText& out);

}  // namespace trelvik
