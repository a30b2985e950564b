#pragma once
// The "Log Details" window: a run of log lines from a clicked row, top to bottom, optionally
// prefixed with each line's pod, container and timestamp (pod logs). A line whose content is a
// JSON object is shown as its tree (see json_tree_view), under its prefix; runs of other lines
// are plain, selectable text. More lines are added in steps of 100 as the user scrolls to the
// end. GUI thread only.
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/constants.hpp"
#include "processing/json_pretty.hpp"
#include "ui/ui_context.hpp"
#include "workspace/components/log_data_table.hpp"
#include "workspace/json_tree_view.hpp"

namespace trelvik {

// A piece of the window's content: a run of plain lines as one selectable text, or one line
// whose content is a JSON object, drawn as its tree.
struct DetailBlock {
    std::string text;              // plain lines, each ending in "\n"; or the JSON line, its
                                   // prefix included, without "\n"
    std::optional<JsonTree> json;  // a JSON line's tree, built with the block
    size_t prefix_size = 0;        // a JSON line's prefix: the bytes of `text` before its JSON
    size_t line_key = 0;           // a JSON line's record: its folds are kept apart by it
    float height = 0;              // a JSON line's height when last drawn, for skipping it while
                                   // out of sight
};

class DetailLogView {
public:
    static constexpr const char* TITLE = "Log Details";
    // Rows put into the text on opening, and added each time the end is reached.
    static constexpr uint32_t LINE_STEP = 100;

    explicit DetailLogView(LogType log_type = LogType::File) : log_type(log_type) {}

    // Opens the window at `row` of `rows` (the shown list): 100 lines, scrolled to the top.
    void open_at(size_t row, const LogRows& rows);
    // Rebuilds `blocks` from `rows` (the shown list, read-locked by the caller), parsing the JSON
    // lines once here; nothing while `start` is absent. Rows beyond the end of the list are
    // skipped.
    void set_detail_log_data(const LogRows& rows);
    // Draws the window while `blocks` is present; Escape closes it. When a prefix option changed
    // or the "Loading" label came into sight, the blocks are rebuilt from `rows`; returns
    // whether they were.
    bool show(const ui::UiContext& ui, const LogRows& rows);
    // The lines as plain text, each with its prefix and a line feed, JSON lines as written;
    // none while `blocks` is absent.
    std::optional<std::string> text() const;

    // The built content; the window exists while present.
    std::optional<std::vector<DetailBlock>> blocks;
    std::optional<size_t> start;             // first row of the shown list in the content
    std::optional<ImVec2> window_pos;        // default position, computed once
    uint32_t line_count = LINE_STEP;         // rows from `start` put into the content
    bool scroll_to_top = false;              // one-shot: scroll the text to its top
    bool open = false;
    std::string window_id = "log_details";  // tells this view's window from other views'
    bool show_pod = false;
    bool show_container = false;
    bool show_timestamp = false;
    LogType log_type;                        // pod logs offer the prefix options
    JsonTreeState json_state;                // the copy buttons of the JSON trees

private:
    // The prefix the options give `line` ("" when none), appended to `out`.
    void append_prefix(const LogData& line, std::string& out) const;
    // The blocks in the scrolling area; the last plain block reaches down to `bottom` (a
    // cursor position in the area).
    void show_blocks(const ui::UiContext& ui, float bottom);
};

}  // namespace trelvik
