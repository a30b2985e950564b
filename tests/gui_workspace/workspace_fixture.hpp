#pragma once
// The application object built around a fresh configuration, with test views as log tabs, for
// driving the workspace through real headless frames.
#include <imgui.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/log_viewer_app.hpp"
#include "gui_harness.hpp"

namespace trelvik::testing {

// What happened to the test views, by title.
struct ViewEvents {
    std::map<std::string, int> shown;
    std::map<std::string, int> closed;
    std::map<std::string, ImVec2> origin;  // where the view's content started, last drawn
};

// A view that shows its title and records its frames and its closing.
class TestView : public AppView {
public:
    TestView(std::string title, std::shared_ptr<ViewEvents> events,
             std::optional<std::string> details = std::nullopt)
        : title_(std::move(title)), details_(std::move(details)), events_(std::move(events)) {}

    void show(ui::UiContext&, AppCtx&) override {
        ++events_->shown[title_];
        events_->origin[title_] = ImGui::GetCursorScreenPos();
        ImGui::TextUnformatted(title_.c_str());
    }
    std::string title() const override { return title_; }
    std::optional<std::string> details() const override { return details_; }
    void on_close(AppCtx&) override { ++events_->closed[title_]; }

private:
    std::string title_;
    std::optional<std::string> details_;
    std::shared_ptr<ViewEvents> events_;
};

class WorkspaceFixture {
public:
    explicit WorkspaceFixture(bool has_kube_config = false,
                              TileTree<SidePane> side_tree = TileTree<SidePane>(SIDE_TREE_ID));

    LogViewerApp& app() { return *app_; }
    AppCtx& ctx() { return app_->ctx(); }
    LogMainView& workspace() { return app_->log_main_view(); }
    TileTree<LogPane>& tree() { return workspace().log_tree(); }
    const TileFrame& last() { return tree().last_frame(); }

    void frame() { gui.frame(draw); }
    // Runs one frame and returns the texts drawn in it as labels, headings and tooltips, one a
    // line (not menu entries or text fields).
    std::string frame_text();

    // Opens a tab for a test view.
    void open(const std::string& title, std::optional<std::string> details = std::nullopt);
    // The tab tree in TileStructure::describe form, panes named by their title.
    std::string layout();
    TileId pane(const std::string& title);
    TileRect tab_rect(const std::string& title);
    // The close button of a tab, as the last frame drew it.
    std::optional<ItemInfo> close_button(const std::string& title);
    // Opens a menu of the menu bar (and a sub-menu of it) and waits until it is shown.
    void open_menu(const std::string& menu, const std::string& sub_menu = "");
    // Clicks an item of the last frame; fails the test when there is none.
    void click(const std::string& label);

    GuiHarness gui;
    std::shared_ptr<ViewEvents> events = std::make_shared<ViewEvents>();
    GuiHarness::Draw draw;

private:
    std::unique_ptr<LogViewerApp> app_;
};

ImVec2 center(const TileRect& r);
// A point on a tab's title, clear of its close button.
ImVec2 grip(const TileRect& tab);

}  // namespace trelvik::testing
