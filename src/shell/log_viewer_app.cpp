/*
 * Runs one frame of the main window in a fixed order: input first, then the panels, then the
 * toasts, and last the save schedule. The menu bar gives the top edge and the side panel the left
 * edge that place what is drawn after them. Settings live in the shared context: update() watches
 * them for changes, save() encodes them when the run loop asks, and saved() turns the outcome into
 * toasts.
 */
#include "shell/log_viewer_app.hpp"

#include <imgui.h>

#include <cctype>

#include "app/style.hpp"
#include "base/log.hpp"
#include "ui/input.hpp"

namespace trelvik {
namespace {

constexpr auto logger = logging::module_logger<"trelvik">;

}  // namespace

// app_ctx_ is declared first and so destroyed last: the subscription and the views go before the
// context they were made from.
LogViewerApp::LogViewerApp(std::unique_ptr<AppCtx> ctx, Subscription subscription,
                           TileTree<SidePane> side_tree, LogMainView log_main_view,
                           bool has_kube_config, UpdateNotifier update_notifier)
    : app_ctx_(std::move(ctx)),
      subscription_(std::move(subscription)),
      side_tree_(std::move(side_tree)),
      log_main_view_(std::move(log_main_view)),
      has_kube_config_(has_kube_config),
      update_notifier_(std::move(update_notifier)) {}

void LogViewerApp::update(ui::UiContext& ui) {
    AppCtx& ctx = *app_ctx_;
    // 1. The bus: only Quit concerns the application object. The frame is still drawn.
    if (const auto message = subscription_.poll(); message && message->is<AppMsg::Quit>())
        ui.close_window();

    // 2. The new-version notice, once the start-up update check has answered.
    update_notifier_.show(ui, *ctx.config);

    // 3. Files dropped together open as one tab, in drop order; items without a usable path
    //    are ignored.
    std::vector<std::string> dropped;
    for (const ui::DroppedFile& file : ui.dropped_files())
        if (file.path) dropped.push_back(*file.path);
    // A drop in which no item has a path publishes nothing.
    if (!dropped.empty()) ctx.publish(open_files_message(std::move(dropped)));

    // Runs before the panels, so Ctrl+1 already shows or hides the side panel in this frame.
    handle_shortcuts();

    const ImU32 panel_fill = style::to_u32(style::palette(ui).panel_fill);
    const float top = ui::top_menu_panel(
        [&] { log_main_view_.show(ui, ctx, has_kube_config_, show_sidebar_); });
    // Stays 0 without a side panel, so the central panel starts at the left edge.
    float left = 0;
    if (has_kube_config_) {
        left = side_panel_.show(ui, show_sidebar_, top, panel_fill, [&] { draw_side_tree(ui); });
    }
    ui::central_panel("central", left, top, panel_fill, CENTRAL_MARGIN,
                      [&] { log_main_view_.default_central_panel(ui, ctx); });
    // Comes before the toasts are drawn, so a new warning is among them in this frame.
    report_log_write_errors();
    ctx.toasts.show(ui, top);
    // Last, so that every change the views made in this frame is seen.
    schedule_save(ui);
}

void LogViewerApp::schedule_save(const ui::UiContext& ui) {
    const SaveSchedule::Step step =
        save_schedule_.observe(*app_ctx_->config, SaveSchedule::Seconds(ImGui::GetTime()));
    if (step.save) ui.request_save();
    // Asks for a later frame, so a pending save need not wait for the next input.
    if (step.wake_in) ui.request_repaint_after(step.wake_in->count());
}

void LogViewerApp::report_log_write_errors() {
    auto report = logging::take_write_error_report();
    if (!report) return;
    (*report)[0] = static_cast<char>(std::toupper(static_cast<unsigned char>((*report)[0])));
    app_ctx_->toasts.warning(std::move(*report), FAILURE_TOAST_SECONDS);
}

// save_failing_ holds the previous outcome, so only a change is toasted: fail, fail, success,
// success gives one error, nothing, one success, nothing.
void LogViewerApp::saved(const Status& result) {
    if (result) {
        if (std::exchange(save_failing_, false)) app_ctx_->toasts.success("The settings are saved");
        return;
    }
    if (std::exchange(save_failing_, true)) return;
    app_ctx_->toasts.error("Could not save the settings: " + result.error().to_string() +
                               ". Trying again every few seconds.",
                           FAILURE_TOAST_SECONDS);
}

void LogViewerApp::handle_shortcuts() {
    if (ui::consume_shortcut(ui::Modifier::Ctrl, SDLK_1)) show_sidebar_ = !show_sidebar_;
    if (ui::consume_shortcut(ui::Modifier::Ctrl, SDLK_o)) app_ctx_->publish(AppMsg::Open{});
    if (ui::consume_shortcut(ui::Modifier::Ctrl, SDLK_w))
        log_main_view_.close_active_log(*app_ctx_);
}

void LogViewerApp::draw_side_tree(ui::UiContext& ui) {
    // Once its last pane is closed, the side panel remains but is blank.
    if (side_tree_.empty()) return;
    SidePaneBehavior behavior(ui, *app_ctx_);
    const TileResponse response = side_tree_.show(behavior);
    // Closing waits until show() has returned, so the tree is not changed while it is being drawn.
    // Removing one tile can hand back several panes, and each one that has a view is told.
    for (TileId id : response.close_requests) {
        for (auto& [tile, pane] : side_tree_.remove(id))
            if (pane.view) pane.view->on_close(*app_ctx_);
    }
}

void LogViewerApp::save(ui::KeyValueStorage& storage) {
    const AppConfig& config = *app_ctx_->config;
    auto encoded = encode_config(config);
    if (!encoded) {
        SPDLOG_LOGGER_ERROR(logger(), "Failed to encode config: {}", encoded.error().to_string());
        return;
    }
    // create_app reads this key back at the next start.
    storage.set_string(CONFIG_KEY, std::move(*encoded));
}

}  // namespace trelvik
