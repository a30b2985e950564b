#pragma once
// The workspace: the main menu bar and the central area, where the open logs are tabs in a tile
// layout that the user splits and regroups by dragging. It closes tabs (close button, context
// menu, "Close active tab", Ctrl+W), hosts the Settings window, and takes the bus messages
// that open logs. GUI thread only.
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/app_view.hpp"
#include "app/about_view.hpp"
#include "app/settings_view.hpp"
#include "ui/tiles.hpp"
#include "workspace/log_pane_behavior.hpp"

namespace trelvik {

class LogViewWrapper;

// The log tab tree's id text.
inline constexpr const char* LOG_TREE_ID = "logs";

// Zoom after one menu step: `zoom` + `delta`, clamped to [0.2, 5.0] and rounded to one decimal.
float zoom_step(float zoom, float delta);

class LogMainView {
public:
    static constexpr float ZOOM_STEP = 0.1f;
    static constexpr float MIN_MENU_WIDTH = 100;
    static constexpr Color32 THEME_SELECTION = Color32::rgb(0, 71, 128);
    // Toast of "Add to current tab" when the active tab is no pod tab.
    static constexpr const char* NO_POD_TAB = "No pod tab is active: the pods open in a new tab";

    // `subscription` is the workspace's own; `config` gives the Settings window its buffer.
    LogMainView(Subscription subscription, const AppConfig& config);

    // The menu bar, drawn inside the top panel. "Sidebar" is offered only with a kubeconfig
    // and toggles `show_sidebar`.
    void show(ui::UiContext& ui, AppCtx& ctx, bool has_kube_config, bool& show_sidebar);
    // The central area: the hosted windows, the tabs (or "No logs loaded"), the closing of tabs
    // asked for while drawing them, and one bus message.
    void default_central_panel(ui::UiContext& ui, AppCtx& ctx);

    // Adds a tab for `view` at the end of the root container; in a tab group it becomes the
    // shown tab.
    void add_log_pane(std::unique_ptr<AppView> view);
    // Closes the active tab (the shown tab of the group the user works in); no tab, no effect.
    void close_active_log(AppCtx& ctx);

    TileTree<LogPane>& log_tree() { return log_tree_; }
    const TileTree<LogPane>& log_tree() const { return log_tree_; }
    SettingsView& settings_view() { return settings_view_; }
    AboutView& about_view() { return about_view_; }

private:
    void file_menu(AppCtx& ctx);
    void view_menu(ui::UiContext& ui, const AppCtx& ctx, bool has_kube_config, bool& show_sidebar);
    void theme_menu(TrelvikTheme current);
    void help_menu(AppCtx& ctx);
    void apply_theme_choice(ui::UiContext& ui, AppCtx& ctx);
    // Removes the tiles and runs on_close of every view removed with them.
    void close_tiles(const std::vector<TileId>& ids, AppCtx& ctx);
    static void close_panes(std::vector<std::pair<TileId, LogPane>> panes, AppCtx& ctx);
    // Opens tabs for Open, OpenFile and LoadSelectedPods; other messages are ignored.
    void handle_message(ui::UiContext& ui, AppCtx& ctx, const AppMsg& message);
    void open_pod_tab(ui::UiContext& ui, AppCtx& ctx, const LoadPodsData& request);
    // A tab over a stored log store connection; an unknown name is toasted.
    void open_store_tab(ui::UiContext& ui, AppCtx& ctx, const AppMsg::OpenStore& request);
    // The shown tab of the group the user works in, when it is an open pod log.
    LogViewWrapper* active_pod_tab();
    // Asks for a file with the native dialog and opens it; a cancelled dialog opens nothing.
    void open_file_from_dialog(ui::UiContext& ui, AppCtx& ctx);

    TileTree<LogPane> log_tree_{LOG_TREE_ID};
    Subscription subscription_;
    SettingsView settings_view_;
    AboutView about_view_;
    std::optional<TrelvikTheme> theme_choice_;  // chosen in the menu, applied after it closed
};

}  // namespace trelvik
