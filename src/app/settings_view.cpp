/*
 * Edits the proxy settings in a private buffer, so the shared configuration changes only when Save
 * copies the buffer over it. open() arms the window and show() runs once per frame; draw_window()
 * reports which button was pressed, and show() applies it once the window is finished.
 */
#include "app/settings_view.hpp"

#include <imgui_stdlib.h>

#include "app/util.hpp"

namespace trelvik {
namespace {

const ImVec2 GRID_CELL_PADDING(6, 4);  // column gap 12, row gap 8
constexpr float URL_FIELD_WIDTH = 260;
constexpr float BUTTON_ROW_SPACE = 8;

}  // namespace

SettingsView::SettingsView(const std::optional<ProxyConfig>& stored)
    : buffer_(stored.value_or(ProxyConfig{})) {}

void SettingsView::open() {
    position_ = util::get_wnd_center_pos(WIDTH, HEIGHT).pos;
    // Forces the position for one drawing, even if the window is already visible; after that only
    // a reappearing window is moved, so the user can drag it.
    place_ = true;
    open_ = true;
}

void SettingsView::show(ui::UiContext& ui, AppCtx& ctx) {
    if (!open_) return;
    // The window's close control may clear open_ in here and still yield Action::None.
    switch (draw_window(ui)) {
        case Action::Close:
            open_ = false;
            buffer_ = ctx.config->proxy_config.value_or(ProxyConfig{});
            break;
        case Action::Save:
            // Copies the whole buffer, so the record holds a proxy entry from now on even if it
            // had none before.
            ctx.config->proxy_config = buffer_;
            ctx.toasts.success("Settings saved", SAVED_TOAST_SECONDS);
            open_ = false;
            break;
        case Action::None: break;
    }
}

SettingsView::Action SettingsView::draw_window(ui::UiContext& ui) {
    if (position_)
        ImGui::SetNextWindowPos(*position_, place_ ? ImGuiCond_Always : ImGuiCond_Appearing);
    place_ = false;
    const ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    // The close control clears `open_` and nothing else: the buffer keeps its edits.
    const bool visible = ImGui::Begin("Settings", &open_, flags);
    Action action = Action::None;
    if (visible) {
        {
            ui::ScopedFont heading(ui.fonts(), ui::TextStyle::Heading);
            ImGui::TextUnformatted("Proxy configuration");
        }
        ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, GRID_CELL_PADDING);
        if (ImGui::BeginTable("SettingsGrid", 2, ImGuiTableFlags_SizingFixedFit)) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted("Proxy URL");
            ImGui::TableNextColumn();
            ImGui::SetNextItemWidth(URL_FIELD_WIDTH);
            ImGui::InputTextWithHint("##proxy_url", "http://<server>:<port>", &buffer_.proxy_url);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted("Use proxy");
            ImGui::TableNextColumn();
            ImGui::Checkbox("##use_proxy", &buffer_.use_proxy);
            ImGui::EndTable();
        }
        ImGui::PopStyleVar();
        ImGui::Dummy(ImVec2(0, BUTTON_ROW_SPACE));
        if (ImGui::Button("Close")) action = Action::Close;
        ImGui::SameLine();
        // If Close was already taken in this frame, it wins over Save.
        if (ImGui::Button("Save") && action == Action::None) action = Action::Save;
    }
    // Must run even when Begin returned false, or ImGui's window stack is left unbalanced.
    ImGui::End();
    return action;
}

}  // namespace trelvik
