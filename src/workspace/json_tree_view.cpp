#include "workspace/json_tree_view.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "app/style.hpp"
#include "app/util.hpp"
#include "base/text.hpp"
#include "ui/desktop.hpp"
#include "ui/icons.hpp"

namespace trelvik {
namespace {

// Bytes of the line a folded root row shows.
constexpr size_t FOLDED_LINE_BYTES = 300;
// Bytes of a label that go into a row's id; the node's index makes the id unique.
constexpr int ID_LABEL_BYTES = 64;

// One tree's drawing: what every row needs.
struct TreeDraw {
    const ui::UiContext& ui;
    const JsonTree& tree;
    std::string_view line;
    std::string_view header;   // the line's prefix, blanks trimmed
    std::string_view content;  // the JSON text of the line
    JsonTreeState& state;
    const style::Palette& palette;
    ImU32 dim;  // array indices, separators and summaries
};

void text(std::string_view s, ImU32 color) {
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    ImGui::TextUnformatted(s.data(), s.data() + s.size());
    ImGui::PopStyleColor();
}

ImU32 label_color(const TreeDraw& d, const JsonNode& node, size_t index) {
    if (index == 0) return ImGui::GetColorU32(ImGuiCol_Text);
    return node.in_array ? d.dim : style::to_u32(d.palette.json_key);
}

ImU32 value_color(const TreeDraw& d, JsonKind kind) {
    switch (kind) {
        case JsonKind::String: return style::to_u32(d.palette.json_string);
        case JsonKind::Number: return style::to_u32(d.palette.json_number);
        case JsonKind::Bool:
        case JsonKind::Null: return style::to_u32(d.palette.json_literal);
        case JsonKind::Object:
        case JsonKind::Array: break;
    }
    return ImGui::GetColorU32(ImGuiCol_Text);  // empty or compact containers: JSON text
}

// The row's tree node: a container's arrow (a leaf keeps its room) and the label. The id is
// the label (tests find the row by it) and the index (duplicate keys differ); the root's is
// "##line", whatever its prefix, so that the folds below it outlive a change of prefix.
// Returns whether the node is an open container.
bool row_node(const TreeDraw& d, size_t index) {
    const JsonNode& node = d.tree.nodes[index];
    const std::string_view label = index == 0 ? d.header : std::string_view(node.label);
    ImGuiTreeNodeFlags flags =
        ImGuiTreeNodeFlags_SpanAvailWidth | ImGuiTreeNodeFlags_AllowItemOverlap;
    flags |= node.foldable() ? ImGuiTreeNodeFlags_DefaultOpen
                             : ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen;
    std::array<char, ID_LABEL_BYTES + 32> id;
    std::snprintf(id.data(), id.size(), "%.*s##%zu",
                  int(std::min(label.size(), size_t(ID_LABEL_BYTES))), label.data(), index);
    const char* str_id = index == 0 ? "##line" : id.data();
    ImGui::PushStyleColor(ImGuiCol_Text, label_color(d, node, index));
    const bool open = ImGui::TreeNodeEx(str_id, flags, "%.*s", int(label.size()), label.data());
    ImGui::PopStyleColor();
    return open && node.foldable();
}

// What follows the label: a scalar's value (wrapped before `wrap_x`), an open container's size,
// a folded one's summary, or for the folded root the line itself.
void row_value(const TreeDraw& d, size_t index, bool open, float wrap_x) {
    const JsonNode& node = d.tree.nodes[index];
    if (index > 0) {
        ImGui::SameLine(0, 0);
        text(": ", d.dim);
    }
    ImGui::SameLine(0, index > 0 ? 0 : -1);
    if (index == 0 && !open) {
        text(utf8_head(d.content, FOLDED_LINE_BYTES), ImGui::GetColorU32(ImGuiCol_Text));
        return;
    }
    if (node.foldable()) {
        if (!open) {
            text(json_folded_brackets(node.kind), d.dim);
            ImGui::SameLine();
        }
        text(node.display, d.dim);
        return;
    }
    ImGui::PushTextWrapPos(wrap_x);
    text(node.display, value_color(d, node.kind));
    ImGui::PopTextWrapPos();
}

void copy_value(const TreeDraw& d, size_t index) {
    ui::copy_to_clipboard(json_copy_text(d.tree, index));
}

// The copy button at the right end of a hovered row; a check mark after it copied, while the
// pointer stays on it.
void copy_button(const TreeDraw& d, size_t index, float x, bool row_hovered) {
    const ImGuiID id = ImGui::GetID("##copy_value");
    if (!row_hovered) {
        if (d.state.copied == id) d.state.copied = 0;
        return;
    }
    const float size = ImGui::GetTextLineHeight();
    ImGui::SameLine(x - ImGui::GetWindowPos().x + ImGui::GetScrollX());
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    if (ImGui::InvisibleButton("##copy_value", ImVec2(size, size))) {
        copy_value(d, index);
        d.state.copied = id;
    }
    const bool hovered = ImGui::IsItemHovered();
    util::hover_text(JSON_COPY_VALUE);
    ImFont* font = d.ui.font(ui::TextStyle::Icon);
    if (!font) font = ImGui::GetFont();
    const char* icon = d.state.copied == id ? ui::icons::CHECK : ui::icons::COPY;
    const ImU32 color = hovered ? ImGui::GetColorU32(ImGuiCol_Text) : d.dim;
    ImGui::GetWindowDrawList()->AddText(font, size, pos, color, icon);
}

// The row's context menu, opened by a right click anywhere on the row.
void row_menu(const TreeDraw& d, size_t index, bool row_hovered) {
    if (row_hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
        ImGui::OpenPopup("##row_menu");
    if (!ImGui::BeginPopup("##row_menu")) return;
    {
        ui::ScopedFont font(d.ui.fonts(), ui::TextStyle::Body);
        if (ImGui::MenuItem(JSON_COPY_VALUE)) copy_value(d, index);
        if (index == 0 && ImGui::MenuItem(JSON_COPY_LINE))
            ui::copy_to_clipboard(std::string(d.line));
    }
    ImGui::EndPopup();
}

// Draws nodes[index]'s row; returns whether its children follow (an open container).
bool show_row(const TreeDraw& d, size_t index) {
    const float button_size = ImGui::GetTextLineHeight();
    const bool open = row_node(d, index);
    const ImVec2 row_min = ImGui::GetItemRectMin();
    ImVec2 row_max = ImGui::GetItemRectMax();
    const float wrap_x =
        ImGui::GetContentRegionMax().x - button_size - ImGui::GetStyle().ItemSpacing.x;
    row_value(d, index, open, wrap_x);
    row_max.y = std::max(row_max.y, ImGui::GetItemRectMax().y);
    // The button's and the menu's ids are the row's own: a leaf's tree node pushes none.
    ImGui::PushID(static_cast<int>(index));
    // Still hovered while its own button is held.
    const bool row_hovered =
        ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
        ImGui::IsMouseHoveringRect(row_min, row_max);
    copy_button(d, index, row_max.x - button_size, row_hovered);
    row_menu(d, index, row_hovered);
    ImGui::PopID();
    return open;
}

}  // namespace

void show_json_tree(const ui::UiContext& ui, const JsonTree& tree, std::string_view line,
                    size_t prefix_size, JsonTreeState& state) {
    if (tree.nodes.empty()) return;
    prefix_size = std::min(prefix_size, line.size());
    const TreeDraw d{.ui = ui,
                     .tree = tree,
                     .line = line,
                     .header = trim(line.substr(0, prefix_size)),
                     .content = line.substr(prefix_size),
                     .state = state,
                     .palette = style::palette(ui),
                     .dim = ImGui::GetColorU32(ImGuiCol_TextDisabled)};
    // The open containers' ends, innermost last; only containers above the depth limit open.
    std::array<size_t, JSON_TREE_MAX_DEPTH> ends;
    size_t depth = 0;
    size_t index = 0;
    while (index < tree.nodes.size()) {
        const JsonNode& node = tree.nodes[index];
        if (show_row(d, index)) {
            ends[depth++] = node.end;
            ++index;
        } else {
            index = node.end;
        }
        while (depth > 0 && ends[depth - 1] <= index) {
            ImGui::TreePop();
            --depth;
        }
    }
}

}  // namespace trelvik
