#pragma once
// The state of a pod log's readers, for the log view: a compact summary in the toolbar ("4
// streams: 3 streaming, 1 waiting") behind an icon coloured by the worst state, and, on click, a
// "Streams" window with one row per pod and container (state, lines, time of the last line, what
// it waits for or the last error). The table is copied once per frame (`refresh`); a log without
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

    // The table of the log's readers; none for a log without one.
    void set_status(std::shared_ptr<const StreamStatus> status);
    bool has_status() const { return status_ != nullptr; }

    // Copies the table for this frame.
    void refresh();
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
    std::shared_ptr<const StreamStatus> status_;
    std::vector<StreamStatusEntry> entries_;
    std::string summary_;
};

// The colour of a state in the current theme: streaming green, waiting, attaching and
// reconnecting amber, ended grey, failed red.
Color32 stream_state_color(StreamState state, bool dark_mode);

// What the window shows after the state: the reason, retry countdown and attempt count, e.g.
// "ContainerCreating, next try in 2 s (attempt 3)".
std::string stream_state_detail(const StreamStatusEntry& entry,
                                std::chrono::steady_clock::time_point now);

}  // namespace trelvik
