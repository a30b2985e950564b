/*
 * Builds a run of log lines into one string and shows it in a read-only text field, so that a
 * selection can span lines. `open_at` sets the first row and resets the row count,
 * `set_detail_log_data` turns that range into `text`, and `show` draws it each frame while the
 * window is open. Changes of the prefix options or the row count are gathered while drawing and
 * lead to one rebuild at the end of `show`, so the new text appears in the next frame.
 */
#include "workspace/detail_view.hpp"

#include <imgui_stdlib.h>

#include <algorithm>

#include "app/util.hpp"
#include "base/time.hpp"

namespace trelvik {
namespace {

constexpr float WINDOW_WIDTH = 1000;
constexpr float WINDOW_HEIGHT = 400;
// Room kept under the text for the "Loading" label.
constexpr float LOADING_HEIGHT = 20;

// "Pod" or "Container": from the line's source, not its text.
void append_column(std::string& out, const LogData& line, std::string_view name) {
    const std::optional<std::string_view> value = line.column(name, LogText());
    // A line without this column adds nothing, not even the separating space.
    if (!value) return;
    out += *value;
    out += ' ';
}

bool escape_pressed() {
    const int key = ImGui::GetKeyIndex(ImGuiKey_Escape);
    return key >= 0 && ImGui::IsKeyPressed(key, false);
}

}  // namespace

void DetailLogView::open_at(size_t row, const LogRows& rows) {
    start = row;
    line_count = LINE_STEP;
    open = true;
    scroll_to_top = true;
    set_detail_log_data(rows);
}

void DetailLogView::set_detail_log_data(const LogRows& rows) {
    if (!start) return;
    std::string out;
    std::string timestamp;
    // `line_count` is a wanted number, cut to what the list has: with 250 rows, start 200 and 100
    // wanted, rows 200 to 249 are taken. A start beyond the list gives an empty text, which still
    // counts as present.
    const size_t end = std::min(rows.size(), *start + size_t(line_count));
    for (size_t row = *start; row < end; ++row) {
        const LogData& line = *rows[row];
        if (log_type == LogType::File) {
            // A file's timestamp is its own text, split off when the line was read: give the
            // line back whole, in the form it was written in.
            if (const std::optional<DateTime> ts = line.timestamp()) {
                out += to_rfc3339(*ts);
                out += ' ';
            }
            const LogText text = line.text();
            out += text.view();
            out += '\n';
            continue;
        }
        if (show_pod) append_column(out, line, POD_COLUMN);
        if (show_container) append_column(out, line, CONTAINER_COLUMN);
        if (show_timestamp) {
            if (const std::optional<DateTime> ts = line.timestamp()) {
                format_timestamp(*ts, timestamp);
                out += timestamp;
                out += ' ';
            }
            // This second space sets the prefix apart from the text, also for a line that has no
            // timestamp. With pod and timestamp shown, a line reads "pod time  text".
            out += ' ';
        } else if (show_pod || show_container) {
            out += ' ';
        }
        const LogText line_text = line.text();
        out += line_text.view();
        out += '\n';
    }
    text = std::move(out);
}

bool DetailLogView::show(const ui::UiContext& ui, const LogRows& rows) {
    if (!text) return false;
    if (!window_pos) window_pos = util::get_wnd_center_pos(WINDOW_WIDTH, WINDOW_HEIGHT).pos;
    if (escape_pressed()) open = false;
    if (!open) return false;

    const util::WindowPlacement place{ImVec2(WINDOW_WIDTH, WINDOW_HEIGHT), *window_pos};
    const bool expanded = util::begin_view_window(TITLE, window_id, place, &open);
    bool changed = false;
    if (expanded) {
        if (log_type == LogType::K8s) {
            changed |= ImGui::Checkbox("Show pod", &show_pod);
            ImGui::SameLine();
            changed |= ImGui::Checkbox("Show container", &show_container);
            ImGui::SameLine();
            changed |= ImGui::Checkbox("Show timestamp", &show_timestamp);
            ImGui::Separator();
        }
        ImGui::BeginChild("detail_text_area", ImVec2(0, 0), false);
        if (scroll_to_top) {
            ImGui::SetScrollY(0);
            scroll_to_top = false;
        }
        // The size is compared first because the unsigned subtraction would wrap for a start past
        // the end. With 250 rows and start 100, 150 > 100 asks for more; after one step 150 > 200
        // is false and the label goes.
        const bool more = start && rows.size() > *start && rows.size() - *start > line_count;
        const float avail = ImGui::GetContentRegionAvail().y - (more ? LOADING_HEIGHT : 0);
        float text_height = 0;
        {
            // The field is as tall as its text, so the area (not the field) scrolls and the
            // "Loading" label under it comes into sight at the end.
            ui::ScopedFont font(ui.fonts(), ui::TextStyle::Monospace);
            // Measured in the font the field is drawn with, plus the frame's padding and a spare
            // line for the empty one after the last newline.
            text_height = ImGui::CalcTextSize(text->c_str()).y +
                          2 * ImGui::GetStyle().FramePadding.y + ImGui::GetTextLineHeight();
            ImGui::InputTextMultiline("##detail_text", &*text,
                                      ImVec2(-1, std::max(avail, text_height)),
                                      ImGuiInputTextFlags_ReadOnly);
        }
        if (more) {
            ImGui::TextUnformatted("Loading");
            if (ImGui::IsItemVisible()) {
                line_count += LINE_STEP;
                changed = true;
            }
        }
        ImGui::EndChild();
    }
    ImGui::End();
    if (changed) set_detail_log_data(rows);
    return changed;
}

}  // namespace trelvik
