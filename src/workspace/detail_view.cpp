#include "workspace/detail_view.hpp"

#include <imgui_stdlib.h>

#include <algorithm>

#include "app/util.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"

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

// Adds a line (`text`, its prefix the first `prefix_size` bytes) to the content: a JSON object
// line as a block of its own, another to the plain block at the end.
void add_line(std::vector<DetailBlock>& blocks, std::string_view text, size_t prefix_size,
              size_t line_key) {
    if (std::optional<JsonTree> tree = parse_json_object(text.substr(prefix_size))) {
        blocks.push_back({.text = std::string(text),
                          .json = std::move(tree),
                          .prefix_size = prefix_size,
                          .line_key = line_key});
        return;
    }
    if (blocks.empty() || blocks.back().json) blocks.emplace_back();
    blocks.back().text += text;
    blocks.back().text += '\n';
}

// A run of plain lines as a read-only text field as tall as its text (so the area, not the
// field, scrolls), or taller down to `bottom`.
void show_plain_block(DetailBlock& block, float bottom) {
    const float text_height = ImGui::CalcTextSize(block.text.c_str()).y +
                              2 * ImGui::GetStyle().FramePadding.y + ImGui::GetTextLineHeight();
    const float height = std::max(bottom - ImGui::GetCursorPosY(), text_height);
    ImGui::InputTextMultiline("##detail_text", &block.text, ImVec2(-1, height),
                              ImGuiInputTextFlags_ReadOnly);
}

// A JSON line's tree; while it is out of sight, only the room it took when last drawn.
void show_json_block(const ui::UiContext& ui, DetailBlock& block, JsonTreeState& state) {
    const float width = ImGui::GetContentRegionAvail().x;
    if (block.height > 0 && !ImGui::IsRectVisible(ImVec2(width, block.height))) {
        ImGui::Dummy(ImVec2(width, block.height));
        return;
    }
    const float top = ImGui::GetCursorPosY();
    show_json_tree(ui, *block.json, block.text, block.prefix_size, state);
    block.height = std::max(ImGui::GetCursorPosY() - top - ImGui::GetStyle().ItemSpacing.y, 1.0f);
}

bool escape_pressed() {
    const int key = ImGui::GetKeyIndex(ImGuiKey_Escape);
    return key >= 0 && ImGui::IsKeyPressed(key, false);
}

// The first row of the record the line at `row` belongs to: a stack trace's line opens its
// record from the line that started it.
size_t record_start(const LogRows& rows, size_t row) {
    if (row >= rows.size()) return row;
    const LogSource* source = rows[row]->source();
    size_t first = row;
    for (size_t back = row, steps = 0; back > 0 && rows[first]->joined() && steps < 100000;
         ++steps) {
        --back;
        if (rows[back]->source() == source) first = back;
    }
    return first;
}

}  // namespace

void DetailLogView::open_at(size_t row, const LogRows& rows) {
    start = record_start(rows, row);
    line_count = LINE_STEP;
    open = true;
    scroll_to_top = true;
    set_detail_log_data(rows);
}

void DetailLogView::append_prefix(const LogData& line, std::string& out) const {
    // A file's line is its own text, its timestamp in the form it was written in.
    if (log_type == LogType::File) return;
    if (show_pod) append_column(out, line, POD_COLUMN);
    if (show_container) append_column(out, line, CONTAINER_COLUMN);
    if (show_timestamp) {
        if (const std::optional<DateTime> ts = line.timestamp()) {
            std::string timestamp;
            format_timestamp(*ts, timestamp);
            out += timestamp;
            out += ' ';
        }
        out += ' ';
    } else if (show_pod || show_container) {
        out += ' ';
    }
}

void DetailLogView::set_detail_log_data(const LogRows& rows) {
    if (!start) return;
    std::vector<DetailBlock> out;
    std::string text;
    const size_t end = std::min(rows.size(), *start + size_t(line_count));
    for (size_t row = *start; row < end; ++row) {
        const LogData& line = *rows[row];
        text.clear();
        append_prefix(line, text);
        const size_t prefix_size = text.size();
        const LogText content = line.text();
        text += content.view();
        add_line(out, text, prefix_size, std::hash<Uuid>{}(line.id()));
    }
    blocks = std::move(out);
}

std::optional<std::string> DetailLogView::text() const {
    if (!blocks) return std::nullopt;
    std::string out;
    for (const DetailBlock& block : *blocks) {
        out += block.text;
        if (block.json) out += '\n';
    }
    return out;
}

void DetailLogView::show_blocks(const ui::UiContext& ui, float bottom) {
    ui::ScopedFont font(ui.fonts(), ui::TextStyle::Monospace);
    for (size_t i = 0; i < blocks->size(); ++i) {
        DetailBlock& block = (*blocks)[i];
        if (!block.json) {
            ImGui::PushID(static_cast<int>(i));
            show_plain_block(block, i + 1 == blocks->size() ? bottom : 0);
            ImGui::PopID();
            continue;
        }
        ImGui::PushID(static_cast<int>(block.line_key ^ (block.line_key >> 32)));
        show_json_block(ui, block, json_state);
        ImGui::PopID();
    }
}

bool DetailLogView::show(const ui::UiContext& ui, const LogRows& rows) {
    if (!blocks) return false;
    if (!window_pos) window_pos = util::get_wnd_center_pos(WINDOW_WIDTH, WINDOW_HEIGHT).pos;
    if (escape_pressed()) open = false;
    if (!open) return false;

    const util::WindowPlacement place{ImVec2(WINDOW_WIDTH, WINDOW_HEIGHT), *window_pos};
    const bool expanded = util::begin_view_window(TITLE, window_id, place, &open);
    bool changed = false;
    if (expanded) {
        if (log_type == LogType::Pods) {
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
        const bool more = start && rows.size() > *start && rows.size() - *start > line_count;
        // The content is as tall as it is, so the area scrolls and the "Loading" label under it
        // comes into sight at the end.
        show_blocks(ui, ImGui::GetCursorPosY() + ImGui::GetContentRegionAvail().y -
                            (more ? LOADING_HEIGHT : 0));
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
