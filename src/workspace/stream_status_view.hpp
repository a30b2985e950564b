#pragma once
// The state of a pod log's readers, for the log view: a compact summary in the toolbar ("4
// streams: 3 streaming, 1 waiting") behind an icon coloured by the worst state, and, on click, a
// "Streams" window with one row per pod and container (state, lines, time of the last line in
// UTC, what it waits for or the last error; pods that joined while the log was open are marked). The table is copied once per frame (`refresh`); a log without
// a status table (a file log) shows nothing. GUI thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/color.hpp"
#include "sources/stream_status.hpp"
#include "ui/ui_context.hpp"

namespace trelvik {

class StreamStatusView {
public:
    static constexpr const char* WINDOW_TITLE = "Streams";
    static constexpr const char* HOVER = "Show the state of every stream";
    // The width at which a cell's whole text wraps in its tooltip.
    static constexpr float TOOLTIP_WIDTH = 480;
    // Beside the name of a pod that joined while the log was open.
    static constexpr const char* JOINED_MARK = "joined";
    // Before the rows of each context, in a log of several.
    static constexpr const char* CONTEXT_HEADING = "Context ";
    static constexpr const char* JOINED_HOVER =
        "Joined while the log was open: a new pod of a followed workload";

    // Takes this frame's copy of the log's reader table; `has_status`: the log has one (a pod
    // log).
    void refresh(std::vector<StreamStatusEntry> entries, bool has_status);
    bool has_status() const { return has_status_; }
    const std::vector<StreamStatusEntry>& entries() const { return entries_; }
    // The summary text of the last copy.
    const std::string& summary() const { return summary_; }

    // The toolbar item's width, and the item itself: a click opens or closes the window.
    float toolbar_item_width(const ui::UiContext& ui) const;
    void show_toolbar_item(const ui::UiContext& ui);
    // The "Streams" window while `open` is set; `id` keeps windows of different logs apart.
    void show_window(ui::UiContext& ui, uint64_t id);

    bool open = false;

private:
    bool has_status_ = false;
    std::vector<StreamStatusEntry> entries_;  // grouped by context, for several
    std::vector<std::string> contexts_;        // of the entries, in the order they came
    std::string summary_;
};

// The colour of a state in the current theme: streaming green, waiting, attaching and
// reconnecting amber, ended grey, failed red.
Color32 stream_state_color(StreamState state, bool dark_mode);

// The window's "Last line": the time of day in UTC, as every time the program shows, and the
// age, e.g. "14:03:22 UTC (12 s ago)"; "-" before the first line. `now_secs`: seconds since the
// epoch.
std::string stream_last_line_text(const std::optional<DateTime>& at, int64_t now_secs);

// What the window shows after the state: the reason, retry countdown and attempt count, e.g.
// "ContainerCreating, next try in 2 s (attempt 3)".
std::string stream_state_detail(const StreamStatusEntry& entry,
                                std::chrono::steady_clock::time_point now);

}  // namespace trelvik
