#include "ui/reorderable_list.hpp"

#include <imgui.h>

#include <algorithm>

namespace trelvik::ui {
namespace {

constexpr float HANDLE_WIDTH = 12;

// Three short bars: the grip of a row.
void draw_handle(ImVec2 min, ImVec2 max, bool hot) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 color = ImGui::GetColorU32(hot ? ImGuiCol_Text : ImGuiCol_TextDisabled);
    const float mid = (min.y + max.y) / 2;
    for (int k = -1; k <= 1; ++k) {
        const float y = mid + float(k) * 3.5f;
        draw->AddLine(ImVec2(min.x + 2, y), ImVec2(max.x - 2, y), color, 1.5f);
    }
}

// The index of the row at height `y`, given the rows' [top, bottom) spans in order.
size_t row_at(const std::vector<std::pair<float, float>>& spans, float y) {
    for (size_t i = 0; i < spans.size(); ++i)
        if (y < spans[i].second) return i;
    return spans.size() - 1;
}

}  // namespace

std::optional<ListMove> reorderable_list(std::string_view id, size_t count,
                                         const std::function<void(size_t)>& draw_row) {
    ImGui::PushID(id.data(), id.data() + id.size());
    std::vector<std::pair<float, float>> spans;
    spans.reserve(count);
    std::optional<size_t> dragging;  // the row whose handle is held
    std::optional<size_t> released;  // the row whose handle was let go this frame
    const float height = ImGui::GetFrameHeight();
    for (size_t i = 0; i < count; ++i) {
        ImGui::PushID(int(i));
        const float top = ImGui::GetCursorScreenPos().y;
        ImGui::BeginGroup();
        const ImVec2 pos = ImGui::GetCursorScreenPos();
        ImGui::InvisibleButton("##handle", ImVec2(HANDLE_WIDTH, height));
        const bool active = ImGui::IsItemActive();
        if (active) dragging = i;
        if (ImGui::IsItemDeactivated()) released = i;
        if (active || ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
        draw_handle(pos, ImVec2(pos.x + HANDLE_WIDTH, pos.y + height),
                    active || ImGui::IsItemHovered());
        ImGui::SameLine();
        draw_row(i);
        ImGui::EndGroup();
        spans.emplace_back(top, ImGui::GetItemRectMax().y + ImGui::GetStyle().ItemSpacing.y / 2);
        ImGui::PopID();
    }
    ImGui::PopID();
    if (spans.empty()) return std::nullopt;

    const float mouse_y = ImGui::GetIO().MousePos.y;
    if (dragging) {
        // Where the row would go: a line at the target row's edge in the direction of the move.
        const size_t target = row_at(spans, mouse_y);
        if (target != *dragging) {
            const float y = target > *dragging ? spans[target].second : spans[target].first;
            const float x0 = ImGui::GetWindowPos().x;
            const float x1 = x0 + ImGui::GetWindowWidth();
            ImGui::GetWindowDrawList()->AddLine(ImVec2(x0, y), ImVec2(x1, y),
                                                ImGui::GetColorU32(ImGuiCol_DragDropTarget), 2);
        }
    }
    if (!released) return std::nullopt;
    const size_t target = row_at(spans, mouse_y);
    if (target == *released) return std::nullopt;
    return ListMove{*released, target};
}

}  // namespace trelvik::ui
