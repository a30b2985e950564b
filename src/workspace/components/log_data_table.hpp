#pragma once
// The log table widget: one row per log line, one column per visible column definition. It lays
// out only the rows in sight, keeps the last line in view while lines arrive, scrolls to and
// flashes a requested row, highlights search matches and returns what was clicked from `show`.
// Used by the log view, the bookmarks and the findings.
// GUI thread only.
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/color.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "config/constants.hpp"
#include "processing/log_data.hpp"
#include "processing/log_list.hpp"
#include "ui/fonts.hpp"
#include "ui/ui_context.hpp"

namespace trelvik {

using TableClock = std::chrono::steady_clock;

// The row list a table shows, in display order: a log's list (read under its read lock by the
// caller) or a plain vector (bookmarks, findings). A view; the list must outlive it.
class LogRows {
public:
    LogRows(const LogList& list) : list_(&list) {}  // NOLINT: implicit on purpose
    LogRows(std::span<const LogDataRef> lines) : lines_(lines) {}  // NOLINT
    LogRows(const std::vector<LogDataRef>& lines) : lines_(lines) {}  // NOLINT

    size_t size() const { return list_ ? list_->size() : lines_.size(); }
    bool empty() const { return size() == 0; }
    const LogDataRef& operator[](size_t row) const { return list_ ? (*list_)[row] : lines_[row]; }

private:
    const LogList* list_ = nullptr;
    std::span<const LogDataRef> lines_;
};

// What was chosen in a row's context menu.
struct ConfigureCustomColumns {
    LogDataRef line;  // the row's line; the owner opens the column editor with it
};
using ContextMenuAction = std::variant<ConfigureCustomColumns>;

// What a click on a row asked for; each carries the line's id.
struct ShowInLog {
    Uuid id;  // the "Show in log" button was clicked
};
struct Select {
    Uuid id;  // a text cell (timestamp, content or custom column) was clicked
};
using RowAction = std::variant<ShowInLog, Select>;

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

    std::string_view text() const { return owned_ ? std::string_view(storage_) : view_; }
    // Sets the text to a view of `text` (which must outlive the styled text) and drops the runs.
    void reset(std::string_view text);
    // Sets the text to a copy held by the styled text (its buffer is reused) and drops the runs.
    void reset_owned(std::string_view text);
    // Appends a run over [start, end) of text(); empty ranges are skipped.
    void add(size_t start, size_t end, Color32 color, std::optional<Color32> background = {});

private:
    std::string_view view_;
    std::string storage_;
    bool owned_ = false;
};

using BookmarkIds = std::unordered_set<Uuid>;

// What the user did in the table during one `show`.
struct TableResponse {
    std::optional<size_t> selected_row;                   // a text cell was clicked
    std::optional<RowAction> row_action;                  // the row's line, with what was asked
    std::optional<LogDataRef> bookmark_request;           // toggle this line's bookmark
    std::optional<ContextMenuAction> context_menu_action;  // chosen in a row's context menu
};

// The widget's state, owned by whoever shows the table.
struct LogDataTable {
    std::optional<size_t> first_visible_row;      // first row laid out in the last frame
    size_t flash_row = 0;                         // row drawn with the flash background
    std::optional<TableClock::time_point> flash_since;  // start of the flash; absent: none
    size_t scroll_target = 0;                     // row a scroll request refers to
    // One-shot, consumed by the next `show`: scroll to `scroll_target`; true: flash it, and
    // scroll only if it is not in sight.
    std::optional<bool> scroll_request;
    size_t last_visible_row = 0;                  // last row laid out in the last frame
    bool stick_to_bottom = false;                 // keep the last row in view as rows arrive
    bool scroll_to_bottom = false;                // one-shot: jump to the last row
    bool reset_state = false;                     // one-shot: forget the stored column widths
    bool highlight_matches = false;               // search highlighting in text cells
    bool bookmark_on_line_click = false;          // the line number toggles a bookmark
    bool show_delete_bookmark = false;            // Actions cell has "Delete bookmark"

    // Draws the table into the current ImGui region and returns what was clicked. `rows` is
    // read-only (the caller holds its list's read lock); `hidden` columns are never drawn;
    // `bookmarks` marks bookmarked line numbers. `now` is the clock of the flash.
    TableResponse show(const ui::UiContext& ui, const LogRows& rows,
                       std::span<const ColumnDef> columns, const LogColumnSet* hidden = nullptr,
                       const BookmarkIds* bookmarks = nullptr);
    TableResponse show(const ui::UiContext& ui, const LogRows& rows,
                       std::span<const ColumnDef> columns, const LogColumnSet* hidden,
                       const BookmarkIds* bookmarks, TableClock::time_point now);

    // Whether a flash is active and on `row`.
    bool is_flashing(size_t row) const { return flash_since.has_value() && flash_row == row; }

    // Opens the row menu on `line`; called by a cell on a right click, while `show` runs.
    void open_row_menu(const LogDataRef& line);
    // The line whose row menu is open; the menu's entries act on it, wherever it scrolled.
    const std::optional<LogDataRef>& menu_line() const { return menu_line_; }

    // Scratch of the cells, kept between frames so drawing a row does not allocate.
    StyledText scratch;
    std::string timestamp_text;
    // Internal: the row count of the last frame, to scroll only when rows were added.
    size_t followed_rows = 0;
    float followed_height = 0;  // the view's height in the last frame
    unsigned shown_layout = 0;  // the id of the columns drawn in the last frame

private:
    void draw(const ui::UiContext& ui, const LogRows& rows, std::span<const ColumnDef> columns,
              const LogColumnSet* hidden, const BookmarkIds* bookmarks,
              TableClock::time_point now, TableResponse& response);
    void show_row_menu(TableResponse& response);

    unsigned row_menu_id_ = 0;              // the menu's popup id in the table's window
    std::optional<LogDataRef> menu_line_;   // the line the open row menu acts on
};

// How long a flashed row keeps its background.
inline constexpr auto FLASH_DURATION = std::chrono::seconds(6);
// Height of a row's content in points; rows are this plus the vertical item spacing apart.
inline constexpr float TABLE_ROW_HEIGHT = 18;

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
void highlight_search_text(const LogDataTable& table, bool dark_mode, std::string_view text,
                           size_t row, const LogData& line, Color32 text_color,
                           std::optional<std::string_view> column, bool content_column,
                           StyledText& out);

// Builds the runs of `text` from its segments: the segments in their search's colour (text
// colour by contrast, from COLOR_MAP), the text between and around them in `text_color`.
// Segments that do not fall on UTF-8 boundaries of `text` are left out.
void build_styled_text(std::string_view text, std::span<const SearchMatch> segments,
                       Color32 text_color, StyledText& out);

// The styled text of a timestamp, content or custom column cell into `table.scratch`; false
// when the cell stays empty (no timestamp; no column value and no content fallback).
bool cell_text(LogDataTable& table, const ColumnDef& def, size_t row, const LogData& line,
               Color32 text_color, bool dark_mode);

// Draws `text` as a frameless button in a table cell; a click sets the response's
// `selected_row` and a `Select` row action, a right click opens the table's row menu
// ("Configure custom columns") on `line`.
void detail_view_click_handler(LogDataTable& table, TableResponse& response,
                               const ui::UiContext& ui, const StyledText& text, size_t row,
                               const LogDataRef& line);

// The placeholder of a Matches cell without matches, at `size` points.
void no_highlighter_icon(const ui::UiContext& ui, float size);

}  // namespace trelvik
