#pragma once
// The "Log Details" window: a run of log lines from a clicked row as plain, selectable text,
// optionally prefixed with each line's pod, container and timestamp (pod logs). More lines are
// added in steps of 100 as the user scrolls to the end. GUI thread only.
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "config/constants.hpp"
#include "ui/ui_context.hpp"
#include "workspace/components/log_data_table.hpp"

namespace trelvik {

class DetailLogView {
public:
    static constexpr const char* TITLE = "Log Details";
    // Rows put into the text on opening, and added each time the end is reached.
    static constexpr uint32_t LINE_STEP = 100;

    explicit DetailLogView(LogType log_type = LogType::File) : log_type(log_type) {}

    // Opens the window at `row` of `rows` (the shown list): 100 lines, scrolled to the top.
    void open_at(size_t row, const LogRows& rows);
    // Rebuilds `text` from `rows` (the shown list, read-locked by the caller); nothing while
    // `start` is absent. Rows beyond the end of the list are skipped.
    void set_detail_log_data(const LogRows& rows);
    // Draws the window while `text` is present; Escape closes it. When a prefix option changed
    // or the "Loading" label came into sight, the text is rebuilt from `rows`; returns whether
    // it was.
    bool show(const ui::UiContext& ui, const LogRows& rows);

    std::optional<size_t> start;             // first row of the shown list in the text
    std::optional<std::string> text;         // the built text; the window exists while present
    std::optional<ImVec2> window_pos;        // default position, computed once
    uint32_t line_count = LINE_STEP;         // rows from `start` put into the text
    bool scroll_to_top = false;              // one-shot: scroll the text to its top
    bool open = false;
    std::string window_id = "log_details";  // tells this view's window from other views'
    bool show_pod = false;
    bool show_container = false;
    bool show_timestamp = false;
    LogType log_type;                        // K8s logs offer the prefix options
};

}  // namespace trelvik
