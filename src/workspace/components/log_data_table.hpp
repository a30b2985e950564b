#pragma once
// The log table widget: one row per log line, one column per visible column definition. It lays
// out only the rows in sight, keeps the last line in view while lines arrive, scrolls to and
// flashes a requested row, highlights search matches, wraps long text on request and returns
// what was clicked from `show`. Used by the log view, the bookmarks and the findings.
// GUI thread only.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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
#include "workspace/components/styled_text.hpp"
#include "workspace/components/wrap_layout.hpp"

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

using BookmarkIds = std::unordered_set<Uuid>;

// What one frame of a table shows. The referenced rows and sets must outlive the `show` call;
// the caller holds its list's read lock meanwhile.
struct TableArgs {
    LogRows rows;
    std::span<const ColumnDef> columns;
    const LogColumnSet* hidden = nullptr;    // columns never drawn
    const BookmarkIds* bookmarks = nullptr;  // lines whose number shows the bookmark icon
    // The log's shown lines: the Line column numbers each line by its row there rather than by
    // its position in `rows` (the findings and bookmarks lists); a line not there has none.
    const LogList* numbered_by = nullptr;
    // With `numbered_by`: the Line cell of a record's first line also tells how many lines of
    // that list continue the record ("+5", a stack trace's), as the findings show it.
    bool count_record_lines = false;
    // Keep the last row in view while rows arrive (as long as the view is at its end); turning
    // it on jumps to the last row.
    bool follow = false;
    bool highlight_matches = false;  // search segments coloured in text cells
    // Content and custom column text wraps at its column's width and each row is as high as its
    // wrapped text; rows are then measured only as they come into view.
    bool wrap = false;
    TableClock::time_point now = TableClock::now();  // the clock of the flash
};

// What a table offers, fixed for its life.
struct TableOptions {
    bool bookmark_on_line_click = false;  // the line number toggles a bookmark
    bool show_delete_bookmark = false;    // the Actions cell has "Delete bookmark"
};

// What the user did in the table during one `show`, and which rows it laid out.
struct TableResponse {
    std::optional<size_t> selected_row;                   // a text cell was clicked
    std::optional<RowAction> row_action;                  // the row's line, with what was asked
    std::optional<LogDataRef> bookmark_request;           // toggle this line's bookmark
    std::optional<ContextMenuAction> context_menu_action;  // chosen in a row's context menu
    std::optional<size_t> first_visible_row;  // absent: no row laid out
    size_t last_visible_row = 0;
};

// The heights (with spacing) of wrapped rows measured so far, by line id, for one set of column
// widths and one font; their mean stands for the rows not measured.
class RowHeights {
public:
    // Forgets every height when `key` (what the heights depend on) is not the last one.
    void set_key(uint64_t key);
    std::optional<float> find(const Uuid& id) const;
    void add(const Uuid& id, float pitch);
    float mean(float fallback) const {
        return heights_.empty() ? fallback : float(sum_ / double(heights_.size()));
    }

private:
    std::unordered_map<Uuid, float> heights_;
    uint64_t key_ = 0;
    double sum_ = 0;
};

// The log table widget. Its owner keeps it across frames (the scroll position, the flash, the
// open row menu and the followed row count live here) and hands it each frame's rows.
class LogDataTable {
public:
    explicit LogDataTable(TableOptions options = {}) : options_(options) {}

    // Draws the table into the current ImGui region and returns what was clicked.
    TableResponse show(const ui::UiContext& ui, const TableArgs& args);

    // Asks the next frame to scroll to `row`, which then starts the view. With `flash` the row
    // is drawn on the flash background for a while, and a row already in sight is not moved.
    void scroll_to(size_t row, bool flash);
    // Asks the next frame to forget the column widths the user set (a new column choice).
    void reset_columns() { reset_columns_ = true; }

    // The row on the flash background; none when no flash is active.
    std::optional<size_t> flashing_row() const {
        return flash_since_ ? std::optional(flash_row_) : std::nullopt;
    }
    // The line whose row menu is open; the menu's entries act on it, wherever it scrolled.
    const std::optional<LogDataRef>& menu_line() const { return menu_line_; }

private:
    struct ScrollRequest {
        size_t row;
        bool flash;
    };
    // What changed since the last frame.
    struct FrameChange {
        std::optional<size_t> scroll_row;  // the row to start the view at; the row count: the end
        bool grew = false;                 // the row count changed
        bool resized = false;              // the view's height changed
        bool layout_changed = false;       // other columns, or wrapping turned on or off
    };
    struct Measure;

    void draw(const ui::UiContext& ui, const TableArgs& args, TableResponse& response);
    CellLook cell_look(const ui::UiContext& ui, const TableArgs& args) const;
    // The row this frame must start the view at, if any (the row count: the end); starts a
    // requested flash.
    std::optional<size_t> take_scroll(const TableArgs& args);
    // One-line rows: ImGui's scroll offset is the row times the pitch.
    void scroll_unwrapped(const ui::UiContext& ui, const TableArgs& args,
                          const FrameChange& change, float pitch);
    void draw_rows(const ui::UiContext& ui, const TableArgs& args,
                   std::span<const ColumnDef* const> drawn, float pitch, TableResponse& response);
    // Wrapped rows: the view starts at `anchor_`, and ImGui's scroll offset only places the
    // scrollbar (see the .cpp).
    void draw_wrapped_rows(const ui::UiContext& ui, const TableArgs& args,
                           std::span<const ColumnDef* const> drawn, const FrameChange& change,
                           TableResponse& response);
    ScrollAnchor place_anchor(const TableArgs& args, const FrameChange& change, Measure& measure);
    void draw_row(const ui::UiContext& ui, const TableArgs& args, const CellLook& look,
                  std::span<const ColumnDef* const> drawn, const Measure* wrap, size_t row,
                  std::span<float> content_widths, TableResponse& response);
    void draw_cell(const ui::UiContext& ui, const TableArgs& args, const CellLook& look,
                   const ColumnDef& def, size_t row, const LogDataRef& line,
                   std::optional<float> wrap_width, TableResponse& response);
    // Draws a text cell as a frameless button, wrapped at `wrap_width` when given: a click
    // selects the row, a right click opens the row menu ("Configure custom columns") on `line`.
    void open_menu_on_empty_part(const LogDataRef& line, float top, float bottom);
    void detail_view_click_handler(const ui::UiContext& ui, size_t row, const LogDataRef& line,
                                   std::optional<float> wrap_width, TableResponse& response);
    void show_row_menu(TableResponse& response);

    TableOptions options_;
    CellText cell_;
    std::optional<ScrollRequest> scroll_request_;  // one-shot, taken by the next frame
    bool reset_columns_ = false;                   // one-shot
    unsigned column_generation_ = 0;               // counts the resets of the column widths
    bool followed_ = false;                        // the follow argument of the last frame
    size_t flash_row_ = 0;
    std::optional<TableClock::time_point> flash_since_;  // absent: no flash
    // The last frame: its rows laid out, row count, view height and the id of its columns.
    std::optional<size_t> first_visible_row_;
    size_t last_visible_row_ = 0;
    size_t shown_rows_ = 0;
    float shown_height_ = 0;
    unsigned shown_layout_ = 0;
    unsigned row_menu_id_ = 0;             // the menu's popup id in the table's window
    std::optional<LogDataRef> menu_line_;  // the line the open row menu acts on
    // Wrapped rows: the measured heights, the row at the view's top, the scroll offset the last
    // frame left ImGui with, whether it showed the end of the last row, the height it had for
    // rows, and whether it wrapped at all.
    RowHeights heights_;
    CellText measure_cell_;
    ScrollAnchor anchor_;
    float expected_scroll_ = 0;
    bool at_end_ = false;
    float rows_height_ = 0;
    bool rows_height_changed_ = false;
    bool wrapped_ = false;
};

// How long a flashed row keeps its background.
inline constexpr auto FLASH_DURATION = std::chrono::seconds(6);
// Height of a row's content in points; rows are this plus the vertical item spacing apart.
inline constexpr float TABLE_ROW_HEIGHT = 18;
// A wrapped cell shows this much of its text at most (a record holds up to 1 MiB); the detail
// view shows all of it.
inline constexpr size_t MAX_WRAPPED_BYTES = 64 * 1024;
// A wrapped custom column of fixed width grows to its values up to this width, then wraps.
inline constexpr float MAX_WRAPPED_COLUMN_WIDTH = 480;

// Height of the content of a row whose tallest wrapped cell has `lines` lines, `line_height`
// points apart: one line is a row of TABLE_ROW_HEIGHT.
inline float wrapped_row_height(size_t lines, float line_height) {
    return TABLE_ROW_HEIGHT + float(lines > 0 ? lines - 1 : 0) * line_height;
}

// The placeholder of a Matches cell without matches, at `size` points.
void no_highlighter_icon(const ui::UiContext& ui, float size);

}  // namespace trelvik
