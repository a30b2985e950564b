/*
 * Builds one sentence from the given paths in the constructor, so that each frame only draws the
 * stored text, in the style's colour for disabled text and wrapped at the window's edge.
 */
#include "browse/no_kubeconfig_view.hpp"

#include <imgui.h>

namespace trelvik {

NoKubeconfigView::NoKubeconfigView(const std::vector<std::filesystem::path>& looked_at) {
    text_ = "No kubeconfig found (looked for ";
    for (size_t i = 0; i < looked_at.size(); ++i) {
        if (i > 0) text_ += ", ";
        text_ += looked_at[i].string();
    }
    text_ += ")";
}

void NoKubeconfigView::show(ui::UiContext&, AppCtx&) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(text_.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

}  // namespace trelvik
