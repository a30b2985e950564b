/*
 * Shows how a log's streams are doing, as a toolbar label and as a table in a window. `refresh`
 * takes in new entries, groups them by context and makes the summary text; the label and the
 * window draw from that stored state. A click on the label toggles `open`, which `show_window`
 * reads and `refresh` clears when there is no status. The functions that word ages and countdowns
 * are given the current time, so the rows of a frame agree on it.
 */
#include "workspace/stream_status_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "app/style.hpp"
#include "app/util.hpp"
#include "ui/fonts.hpp"
#include "ui/icons.hpp"
#include "ui/tiles.hpp"

namespace trelvik {
namespace {

constexpr const char* TOOLBAR_ITEM_ID = "##stream_status";
constexpr float WINDOW_WIDTH = 900;
constexpr float WINDOW_HEIGHT = 300;
// Countdowns and ages in the open window move on once a second.
constexpr double WINDOW_REFRESH_SECONDS = 1.0;

// The icon of the worst state: its shape repeats what its colour says.
const char* state_icon(StreamState state) {
    // There is no default case, so a compiler can warn when a state is added without an icon; the
    // return after the switch covers values outside the enumeration.
    switch (state) {
        case StreamState::Streaming: return ui::icons::CHECK_CIRCLE;
        case StreamState::Attaching: return ui::icons::ARROWS_CLOCKWISE;
        case StreamState::Waiting:
        case StreamState::Reconnecting: return ui::icons::WARNING_CIRCLE;
        case StreamState::Ended: return ui::icons::INFO;
        case StreamState::Failed: return ui::icons::X_CIRCLE;
    }
    return ui::icons::INFO;
}

void cell(const std::string& text) { ImGui::TextUnformatted(text.c_str()); }

// A text that may not fit its column: cut with an ellipsis at the column's edge, the whole text
// on hover, wrapped to a readable width.
void fitted_cell(const std::string& text) {
    const float room = ImGui::GetContentRegionAvail().x;
    // An empty text or one that fits is drawn as it is and gets no tooltip.
    if (text.empty() || ImGui::CalcTextSize(text.c_str()).x <= room) {
        cell(text);
        return;
    }
    // The shortened text becomes the last item, which is what the hover test below asks about.
    cell(fit_text_with_ellipsis(text, room));
    if (!ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    // The wrap position is measured from the window's edge and not from the text, so the cursor's
    // x is added to give the text its full width.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + StreamStatusView::TOOLTIP_WIDTH);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// The pod's name; a pod that joined while the log was open is marked as such.
void pod_cell(const StreamStatusEntry& entry) {
    fitted_cell(entry.pod);
    if (!entry.joined) return;
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextUnformatted(StreamStatusView::JOINED_MARK);
    ImGui::PopStyleColor();
    util::hover_text(StreamStatusView::JOINED_HOVER);
}

}  // namespace

Color32 stream_state_color(StreamState state, bool dark_mode) {
    // Each state has a lighter shade for dark mode and a darker one for light mode, to stand out
    // from the background. Attaching, waiting and reconnecting share one colour; the table tells
    // them apart by the state's name.
    switch (state) {
        case StreamState::Streaming:
            return dark_mode ? Color32::rgb(110, 200, 120) : Color32::rgb(30, 140, 60);
        case StreamState::Attaching:
        case StreamState::Waiting:
        case StreamState::Reconnecting:
            return dark_mode ? Color32::rgb(235, 175, 60) : Color32::rgb(185, 115, 0);
        case StreamState::Ended: return dark_mode ? Color32::rgb(150, 150, 150) : Color32::rgb(120, 120, 120);
        case StreamState::Failed:
            return dark_mode ? Color32::rgb(240, 95, 95) : Color32::rgb(200, 35, 35);
    }
    return Color32::rgb(128, 128, 128);
}

// Gives the time of day and an age whose unit grows with it. Each unit starts at two, because the
// division rounds down and would otherwise show a coarse "1 min" or "1 h": 119 seconds give "119 s
// ago", 150 give "2 min ago", 7199 give "119 min ago" and 7200 give "2 h ago".
std::string stream_last_line_text(const std::optional<DateTime>& at, int64_t now_secs) {
    if (!at) return "-";
    // A line dated later than `now_secs`, as happens when two clocks differ, counts as 0 seconds
    // old instead of showing a negative age.
    const int64_t age = std::max<int64_t>(0, now_secs - at->secs);
    std::string text = format_utc(*at, "%H:%M:%S") + " UTC";
    if (age < 120)
        text += " (" + std::to_string(age) + " s ago)";
    else if (age < 7200)
        text += " (" + std::to_string(age / 60) + " min ago)";
    else
        text += " (" + std::to_string(age / 3600) + " h ago)";
    return text;
}

// Joins the reason, the countdown and the attempt, leaving out what is missing. A waiting entry
// with the reason "ContainerCreating", a next try 2.3 seconds ahead and attempt 2 gives
// "ContainerCreating, next try in 3 s (attempt 2)".
std::string stream_state_detail(const StreamStatusEntry& entry,
                                std::chrono::steady_clock::time_point now) {
    std::string text = entry.reason;
    // The comma goes only between parts, so an entry without a reason does not start with one.
    const auto add = [&text](const std::string& part) {
        if (!text.empty()) text += ", ";
        text += part;
    };
    if (entry.next_try) {
        // Rounded up below, so the countdown ends at "1 s" and never shows "0 s"; once the time
        // has come the text changes to "trying again".
        const double seconds =
            std::chrono::duration<double>(*entry.next_try - now).count();
        add(seconds > 0 ? "next try in " + std::to_string(int64_t(std::ceil(seconds))) + " s"
                        : "trying again");
    }
    // The number is left out for a stream that runs or has ended, where it would suggest a retry
    // under way.
    if (entry.attempt > 0 && entry.state != StreamState::Streaming &&
        entry.state != StreamState::Ended)
        text += (text.empty() ? "" : " ") + std::string("(attempt ") +
                std::to_string(entry.attempt) + ")";
    return text;
}

void StreamStatusView::refresh(std::vector<StreamStatusEntry> entries, bool has_status) {
    has_status_ = has_status;
    entries_ = std::move(entries);
    // The rows of each context together, contexts in the order they came, rows in table order.
    contexts_.clear();
    // Has to run before the sort, which uses each context's position in this list as its key.
    for (const StreamStatusEntry& entry : entries_)
        if (std::ranges::find(contexts_, entry.context) == contexts_.end())
            contexts_.push_back(entry.context);
    // The sort is stable, so the rows of one context keep their order: rows 1 to 4 of contexts A,
    // B, A, B end up as 1, 3, 2, 4. With a single context there is nothing to group.
    if (contexts_.size() > 1)
        std::ranges::stable_sort(entries_, {}, [&](const StreamStatusEntry& entry) {
            return std::ranges::find(contexts_, entry.context) - contexts_.begin();
        });
    summary_ = has_status ? stream_summary_text(entries_) : std::string();
    // The window does not come back by itself when a later refresh has a status again; the user
    // has to open it.
    if (!has_status) open = false;
}

// Adds up what `show_toolbar_item` draws: padding, icon, inner gap, summary, padding. The two have
// to be changed together, or the labels no longer fit the button.
float StreamStatusView::toolbar_item_width(const ui::UiContext& ui) const {
    float icon_width = 0;
    {
        ui::ScopedFont font(ui.fonts(), ui::TextStyle::Icon);
        // One icon is measured whatever the state, so a change of state alone does not move the
        // items beside this one. The block ends the icon font before the summary is measured in
        // the normal one.
        icon_width = ImGui::CalcTextSize(ui::icons::WARNING_CIRCLE).x;
    }
    const ImGuiStyle& spacing = ImGui::GetStyle();
    return 2 * spacing.FramePadding.x + icon_width + spacing.ItemInnerSpacing.x +
           ImGui::CalcTextSize(summary_.c_str()).x;
}

void StreamStatusView::show_toolbar_item(const ui::UiContext& ui) {
    const std::optional<StreamState> worst = worst_stream_state(entries_);
    const ImGuiStyle& spacing = ImGui::GetStyle();
    // Taken before the button moves the cursor, since the background and the labels are placed
    // from it.
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImVec2 size(toolbar_item_width(ui), ImGui::GetFrameHeight());
    if (ImGui::InvisibleButton(TOOLBAR_ITEM_ID, size)) open = !open;
    // Asked right after the button, because IsItemHovered is about the last item drawn.
    const bool hovered = ImGui::IsItemHovered();
    util::hover_text(HOVER);
    if (hovered || open) {
        const ImU32 fill = ImGui::GetColorU32(hovered ? ImGuiCol_ButtonHovered : ImGuiCol_Button);
        // Added to the draw list before the labels, so it lies behind them. It is also drawn while
        // the window is open, which makes the item look switched on.
        ImGui::GetWindowDrawList()->AddRectFilled(pos, ImVec2(pos.x + size.x, pos.y + size.y),
                                                  fill, spacing.FrameRounding);
    }
    // The icon and the summary are drawn over the button, as labels.
    ImGui::SetCursorScreenPos(ImVec2(pos.x + spacing.FramePadding.x, pos.y));
    {
        ui::ScopedFont font(ui.fonts(), ui::TextStyle::Icon);
        // Without a worst state the item looks as it does while streams are attaching.
        const StreamState state = worst.value_or(StreamState::Attaching);
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text,
                              style::to_u32(stream_state_color(state, ui.dark_mode())));
        ImGui::TextUnformatted(state_icon(state));
        ImGui::PopStyleColor();
    }
    ImGui::SameLine(0, spacing.ItemInnerSpacing.x);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(summary_.c_str());
}

void StreamStatusView::show_window(ui::UiContext& ui, uint64_t id) {
    // Leaving before the window is begun keeps begin and End paired, and a closed window asks for
    // no repaints.
    if (!open || !has_status_) return;
    const util::WindowPlacement place = util::get_wnd_center_pos(WINDOW_WIDTH, WINDOW_HEIGHT);
    // The id text carries `id`, which keeps the windows of different logs apart although they
    // share a title.
    if (util::begin_view_window(WINDOW_TITLE, "streams_" + std::to_string(id), place, &open)) {
        ImGui::TextUnformatted(summary_.c_str());
        constexpr ImGuiTableFlags FLAGS = ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders |
                                          ImGuiTableFlags_Resizable |
                                          ImGuiTableFlags_ScrollY;
        if (ImGui::BeginTable("streams", 7, FLAGS)) {
            // Keeps the header row in view while the rows scroll.
            ImGui::TableSetupScrollFreeze(0, 1);
            // Names and texts share what the fixed columns leave; the details ("ContainerCreating,
            // next try in 3 s") get the most.
            ImGui::TableSetupColumn("Pod", ImGuiTableColumnFlags_WidthStretch, 2.0f);
            ImGui::TableSetupColumn("Container", ImGuiTableColumnFlags_WidthStretch, 0.8f);
            ImGui::TableSetupColumn("State", ImGuiTableColumnFlags_WidthFixed, 85);
            ImGui::TableSetupColumn("Lines", ImGuiTableColumnFlags_WidthFixed, 60);
            ImGui::TableSetupColumn("Last line", ImGuiTableColumnFlags_WidthFixed, 125);
            ImGui::TableSetupColumn("Details", ImGuiTableColumnFlags_WidthStretch, 2.4f);
            ImGui::TableSetupColumn("Last error", ImGuiTableColumnFlags_WidthStretch, 1.6f);
            ImGui::TableHeadersRow();
            // Two clocks, each read once for all rows: the steady one for countdowns, as
            // `next_try` is a point on it, and the wall clock for the ages of last lines.
            const auto now = std::chrono::steady_clock::now();
            const int64_t now_secs = std::time(nullptr);
            // The context of the latest heading, null before the first. One heading per context is
            // enough only because `refresh` has put the rows of each context together.
            const std::string* context = nullptr;
            for (const StreamStatusEntry& entry : entries_) {
                // A log of several contexts: a heading row before each context's rows.
                if (contexts_.size() > 1 && (!context || *context != entry.context)) {
                    context = &entry.context;
                    ImGui::TableNextRow();
                    ImGui::TableNextColumn();
                    ImGui::PushStyleColor(ImGuiCol_Text,
                                          ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
                    cell(CONTEXT_HEADING + entry.context);
                    ImGui::PopStyleColor();
                }
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                pod_cell(entry);
                ImGui::TableNextColumn();
                fitted_cell(entry.container);
                ImGui::TableNextColumn();
                ImGui::PushStyleColor(ImGuiCol_Text, style::to_u32(stream_state_color(
                                                         entry.state, ui.dark_mode())));
                cell(std::string(stream_state_name(entry.state)));
                ImGui::PopStyleColor();
                ImGui::TableNextColumn();
                cell(std::to_string(entry.lines));
                ImGui::TableNextColumn();
                cell(stream_last_line_text(entry.last_line_at, now_secs));
                ImGui::TableNextColumn();
                fitted_cell(stream_state_detail(entry, now));
                ImGui::TableNextColumn();
                fitted_cell(entry.last_error);
            }
            ImGui::EndTable();
        }
    }
    // Called whether or not the content was drawn, as ImGui wants an End for every Begin;
    // EndTable, in contrast, belongs only to a BeginTable that returned true.
    ImGui::End();
    // Requested anew by each frame that draws the window, so the times keep moving without any
    // input until it is closed.
    ui.request_repaint_after(WINDOW_REFRESH_SECONDS);
}

}  // namespace trelvik
