#pragma once
// The application object: once per frame it handles the global input (the Quit message,
// dropped files, Ctrl+1 / Ctrl+O / Ctrl+W) and draws the window: menu bar, optional side panel,
// workspace, toasts. It asks the run loop to store the configuration a moment after the last
// change (SaveSchedule), and stores it whenever the run loop asks. GUI thread only.
#include <memory>

#include "app/app_view.hpp"
#include "app/update_notifier.hpp"
#include "config/save_schedule.hpp"
#include "ui/native_window.hpp"
#include "ui/panels.hpp"
#include "ui/tiles.hpp"
#include "workspace/log_main_view.hpp"
#include "workspace/side_pane_behavior.hpp"

namespace trelvik {

class LogViewerApp : public ui::App {
public:
    static constexpr float SIDE_PANEL_WIDTH = 400;
    static constexpr float SIDE_PANEL_MIN_WIDTH = 300;
    static constexpr float SIDE_PANEL_MAX_WIDTH = 600;
    static constexpr float CENTRAL_MARGIN = 2;

    // `subscription` is the application object's own, taken from `ctx` first at start-up.
    // `side_tree` fills the side panel, which exists only when `has_kube_config`.
    // `update_notifier` waits for the start-up update check.
    LogViewerApp(std::unique_ptr<AppCtx> ctx, Subscription subscription,
                 TileTree<SidePane> side_tree, LogMainView log_main_view, bool has_kube_config,
                 UpdateNotifier update_notifier = UpdateNotifier({}));

    // Draws the frame; the frame's time (ImGui's clock) drives the save schedule.
    void update(ui::UiContext& ui) override;
    // Stores the encoded configuration under "config"; an encoding error is logged and
    // nothing is stored.
    void save(ui::KeyValueStorage& storage) override;
    // A failed write of the settings is toasted with where and why, once until a write works
    // again (the run loop retries it); the working write after failures is toasted too.
    void saved(const Status& result) override;

    // How long the toasts of a failed save and of a log that cannot be written stay.
    static constexpr double FAILURE_TOAST_SECONDS = 12.0;

    AppCtx& ctx() { return *app_ctx_; }
    LogMainView& log_main_view() { return log_main_view_; }
    TileTree<SidePane>& side_tree() { return side_tree_; }
    const UpdateNotifier& update_notifier() const { return update_notifier_; }
    const ui::SidePanel& side_panel() const { return side_panel_; }
    bool show_sidebar() const { return show_sidebar_; }
    bool has_kube_config() const { return has_kube_config_; }

private:
    void handle_shortcuts();
    void draw_side_tree(ui::UiContext& ui);
    void schedule_save(const ui::UiContext& ui);
    // Toasts, once, that the program's own log could not be written.
    void report_log_write_errors();

    std::unique_ptr<AppCtx> app_ctx_;
    Subscription subscription_;
    TileTree<SidePane> side_tree_;
    LogMainView log_main_view_;
    bool show_sidebar_ = true;
    bool has_kube_config_ = false;
    UpdateNotifier update_notifier_;
    SaveSchedule save_schedule_;
    bool save_failing_ = false;  // the last write of the settings failed
    ui::SidePanel side_panel_{"nav", SIDE_PANEL_WIDTH, SIDE_PANEL_MIN_WIDTH, SIDE_PANEL_MAX_WIDTH};
};

}  // namespace trelvik
