#pragma once
// The application object: once per frame it handles the global input (the Quit message,
// dropped files, Ctrl+1 / Ctrl+O / Ctrl+W) and draws the window: menu bar, optional side panel,
// workspace, toasts. It persists the configuration when the run loop asks. GUI thread only.
#include <memory>

#include "app/app_view.hpp"
#include "ui/native_window.hpp"
#include "ui/panels.hpp"

namespace trelvik {

class LogViewerApp : public ui::App {
public:
    // `subscription` is the application object's own, taken from `ctx` first at start-up.
    LogViewerApp(std::unique_ptr<AppCtx> ctx, Subscription subscription, bool has_kube_config);

    void update(ui::UiContext& ui) override;
    // Stores the encoded configuration under "config"; an encoding error is logged and
    // nothing is stored.
    void save(ui::KeyValueStorage& storage) override;

    AppCtx& ctx() { return *app_ctx_; }
    bool show_sidebar() const { return show_sidebar_; }
    bool has_kube_config() const { return has_kube_config_; }

private:
    void handle_shortcuts();
    void draw_menu_bar();
    void draw_workspace(ui::UiContext& ui);

    std::unique_ptr<AppCtx> app_ctx_;
    Subscription subscription_;
    bool show_sidebar_ = true;
    bool has_kube_config_ = false;
    ui::SidePanel side_panel_{"nav", 400, 300, 600};
};

}  // namespace trelvik
