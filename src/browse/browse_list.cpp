/*
 * Draws text in the style's disabled colour, unformatted, so percent signs stay literal.
 */
#include "browse/browse_list.hpp"

#include <imgui.h>

namespace trelvik {

void empty_list_label(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

}  // namespace trelvik
