#include "app/log_viewer_app.hpp"

#include "app/style.hpp"
#include "base/log.hpp"
#include "ui/input.hpp"

namespace trelvik {
namespace {

constexpr float CENTRAL_MARGIN = 2;

std::shared_ptr<spdlog::logger> logger() {
    static const auto log = logging::get("trelvik");
    return log;
}

// Text in the heading style, centred in the current region.
void centered_heading(const ui::UiContext& ui, const char* text) {
    ui::ScopedFont font(ui.fonts(), ui::TextStyle::Heading);
    const ImVec2 size = ImGui::CalcTextSize(text);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 cursor = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(cursor.x + std::max(0.0f, (avail.x - size.x) / 2),
                               cursor.y + std::max(0.0f, (avail.y - size.y) / 2)));
    ImGui::TextUnformatted(text);
}

}  // namespace

LogViewerApp::LogViewerApp(std::unique_ptr<AppCtx> ctx, Subscription subscription,
                           bool has_kube_config)
    : app_ctx_(std::move(ctx)),
      subscription_(std::move(subscription)),
      has_kube_config_(has_kube_config) {}

void LogViewerApp::update(ui::UiContext& ui) {
    AppCtx& ctx = *app_ctx_;
    // 1. The bus: only Quit concerns the application object. The frame is still drawn.
    if (const auto message = subscription_.poll(); message && message->is<AppMsg::Quit>())
        ui.close_window();

    // 2. The new-version notice joins here with the update check.

    // 3. Dropped files, in drop order; items without a usable path are ignored.
    for (const ui::DroppedFile& file : ui.dropped_files())
        if (file.path) ctx.publish(AppMsg::OpenFile{*file.path});

    handle_shortcuts();

    const ImU32 panel_fill = style::to_u32(style::palette(ui).panel_fill);
    const float top = ui::top_menu_panel([&] { draw_menu_bar(); });
    float left = 0;
    if (has_kube_config_) {
        // The side tree (namespace and pod lists) is drawn here once the browsing views land.
        left = side_panel_.show(ui, show_sidebar_, top, panel_fill, [] {});
    }
    ui::central_panel("central", left, top, panel_fill, CENTRAL_MARGIN,
                      [&] { draw_workspace(ui); });
    ctx.toasts.show(ui, top);
}

void LogViewerApp::handle_shortcuts() {
    if (ui::consume_shortcut(ui::Modifier::Ctrl, SDL_SCANCODE_1)) show_sidebar_ = !show_sidebar_;
    if (ui::consume_shortcut(ui::Modifier::Ctrl, SDL_SCANCODE_O)) app_ctx_->publish(AppMsg::Open{});
    if (ui::consume_shortcut(ui::Modifier::Ctrl, SDL_SCANCODE_W)) {
        // Closes the active log tab once the workspace (LogMainView) lands.
    }
}

void LogViewerApp::draw_menu_bar() {
    // A stand-in for the workspace's menu bar.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(style::MENU_MARGIN, style::MENU_MARGIN));
    const bool open = ImGui::BeginMenu("File");
    ImGui::PopStyleVar();
    if (!open) return;
    if (ImGui::MenuItem("Exit")) app_ctx_->publish(AppMsg::Quit{});
    ImGui::EndMenu();
}

void LogViewerApp::draw_workspace(ui::UiContext& ui) {
    // A stand-in for the workspace's tab area while no log is open.
    centered_heading(ui, "No logs loaded");
}

void LogViewerApp::save(ui::KeyValueStorage& storage) {
    const AppConfig& config = *app_ctx_->config;
    auto encoded = encode_config(config);
    if (!encoded) {
        SPDLOG_LOGGER_ERROR(logger(), "Failed to encode config: {}", encoded.error().to_string());
        return;
    }
    storage.set_string(CONFIG_KEY, std::move(*encoded));
}

}  // namespace trelvik
