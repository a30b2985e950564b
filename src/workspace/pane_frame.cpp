/*
 * Insets a pane's content by placing it in a smaller ImGui child region.
 */
#include "workspace/pane_frame.hpp"

#include <imgui.h>

#include <algorithm>

namespace trelvik {

void show_in_frame(const char* id, float margin, const std::function<void()>& content) {
    const ImVec2 cursor = ImGui::GetCursorPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // A width of 100 with a margin of 4 leaves 92. The floor of 1 matters because ImGui reads zero
    // or negative child sizes as relative to the available space.
    const ImVec2 size(std::max(avail.x - 2 * margin, 1.0f), std::max(avail.y - 2 * margin, 1.0f));
    ImGui::SetCursorPos(ImVec2(cursor.x + margin, cursor.y + margin));
    if (ImGui::BeginChild(id, size, false)) content();
    // ImGui requires EndChild even when BeginChild returned false.
    ImGui::EndChild();
}

}  // namespace trelvik
