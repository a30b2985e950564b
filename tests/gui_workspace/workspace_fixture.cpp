/*
 * Builds the whole application object over a headless GUI and lets tests drive it by frames,
 * clicks and tab titles. Finding a tab goes from its title to a tile id in the tab tree, then to
 * the rectangle that the last frame drew. So a frame has to run after a tab is opened before its
 * rectangle or close button can be found.
 */
#include "workspace_fixture.hpp"

#include <gtest/gtest.h>

#include "app/style.hpp"

namespace trelvik::testing {

WorkspaceFixture::WorkspaceFixture(bool has_kube_config, TileTree<SidePane> side_tree) {
    style::install_styles(gui.ui(), ui::Theme::Light);
    auto config = std::make_shared<AppConfig>(AppConfig::defaults());
    auto ctx = std::make_unique<AppCtx>(config, nullptr);
    // Both subscriptions must be taken before the context is moved into the application below.
    Subscription own = ctx->subscribe_updates();
    LogMainView workspace(ctx->subscribe_updates(), *config);
    app_ = std::make_unique<LogViewerApp>(std::move(ctx), std::move(own), std::move(side_tree),
                                          std::move(workspace), has_kube_config);
    // Holds this, so it draws correctly only while the fixture stays at its address.
    draw = [this] { app_->update(gui.ui()); };
}

std::string WorkspaceFixture::frame_text() {
    frame();
    return gui.joined_texts();
}

void WorkspaceFixture::open(const std::string& title, std::optional<std::string> details) {
    workspace().add_log_pane(std::make_unique<TestView>(title, events, std::move(details)));
}

std::string WorkspaceFixture::layout() {
    return tree().describe([&](TileId id) {
        const LogPane* pane = tree().pane(id);
        return pane && pane->view ? pane->view->title() : std::string("?");
    });
}

TileId WorkspaceFixture::pane(const std::string& title) {
    std::optional<TileId> found;
    tree().for_each_pane([&](TileId id, LogPane& pane) {
        // There is no early exit, so of several tabs with the same title the last one visited
        // wins.
        if (pane.view && pane.view->title() == title) found = id;
    });
    EXPECT_TRUE(found) << "no tab " << title;
    return found.value_or(TileId{});
}

TileRect WorkspaceFixture::tab_rect(const std::string& title) {
    const TabSlot* slot = last().tab(pane(title));
    EXPECT_TRUE(slot) << "tab " << title << " was not drawn";
    return slot ? slot->rect : TileRect{};
}

std::optional<ItemInfo> WorkspaceFixture::close_button(const std::string& title) {
    const TileRect tab = tab_rect(title);
    for (const ItemInfo& item : gui.items()) {
        // Each tab has an item with this label; the right one has its center inside the tab's
        // rectangle.
        if (item.label == "close_button" && tab.contains(item.center().x, item.center().y))
            return item;
    }
    return std::nullopt;
}

void WorkspaceFixture::open_menu(const std::string& menu, const std::string& sub_menu) {
    click(menu);
    frame();
    // The frame above must come first, as a sub-menu can be clicked only once it is drawn.
    if (sub_menu.empty()) return;
    click(sub_menu);
    frame();
}

void WorkspaceFixture::click(const std::string& label) {
    EXPECT_TRUE(gui.click_item(label, draw)) << "no item " << label;
}

ImVec2 center(const TileRect& r) { return {(r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2}; }

ImVec2 grip(const TileRect& tab) { return {tab.min_x + 10, center(tab).y}; }

}  // namespace trelvik::testing
