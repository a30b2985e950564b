// Panes inside a log tab: the shared view handle's borrow rules, and ContentPaneBehavior
// drawing views that their owner also holds.
#include "workspace/content_pane_behavior.hpp"

#include <gtest/gtest.h>

#include "app/style.hpp"
#include "support/log_capture.hpp"
#include "workspace_fixture.hpp"

namespace trelvik::testing {
namespace {

TEST(SharedCell, OneWriterOrManyReaders) {
    auto events = std::make_shared<ViewEvents>();
    const auto cell = SharedCell<TestView>::make("log", events);
    const SharedCell<AppView> as_view = cell;  // same value, same borrow state
    {
        auto first = cell.try_borrow();
        auto second = as_view.try_borrow();
        ASSERT_TRUE(first && second);
        EXPECT_EQ((*second)->title(), "log");
        EXPECT_FALSE(cell.try_borrow_mut());
        EXPECT_FALSE(as_view.try_borrow_mut());
    }
    {
        auto writer = as_view.try_borrow_mut();
        ASSERT_TRUE(writer);
        EXPECT_FALSE(cell.try_borrow());
        EXPECT_FALSE(cell.try_borrow_mut());
    }
    EXPECT_TRUE(cell.try_borrow_mut());
    EXPECT_FALSE(SharedCell<AppView>().try_borrow());

    // A borrow keeps the view alive after the last handle is gone.
    auto lone = SharedCell<TestView>::make("lone", events);
    auto reader = lone.try_borrow();
    lone = SharedCell<TestView>();
    ASSERT_TRUE(reader);
    EXPECT_EQ((*reader)->title(), "lone");
}

TEST(ContentPaneBehavior, DrawsSharedViewsInTabsAndSkipsOneInUse) {
    GuiHarness gui;
    style::install_styles(gui.ui(), ui::Theme::Dark);
    auto config = std::make_shared<AppConfig>(AppConfig::defaults());
    AppCtx ctx(config, nullptr);
    auto events = std::make_shared<ViewEvents>();
    const auto log_view = SharedCell<TestView>::make("Log", events);
    const auto facets = SharedCell<TestView>::make("Facets", events);

    TileTree<ContentPane> tree("content");
    const TileId log_pane = tree.insert_pane(ContentPane{log_view});
    const TileId facet_pane = tree.insert_pane(ContentPane{facets});
    ASSERT_TRUE(tree.set_root(*tree.add_linear(LinearDir::Horizontal, {log_pane, facet_pane})));
    ContentPaneBehavior behavior(gui.ui(), ctx);
    const GuiHarness::Draw draw = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({800, 600});
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        tree.show(behavior);
        ImGui::End();
    };
    gui.frame(draw);
    EXPECT_EQ(events->shown["Log"], 1);
    EXPECT_EQ(events->shown["Facets"], 1);
    const TileRect* rect = tree.last_frame().layout.rect(facet_pane);
    ASSERT_TRUE(rect);
    EXPECT_FLOAT_EQ(events->origin["Facets"].x, rect->min_x + ContentPaneBehavior::PANE_MARGIN);
    EXPECT_EQ(behavior.tab_title(log_pane, *tree.pane(log_pane)), "Log");
    EXPECT_EQ(behavior.tab_bar_color(), Color32::gray(61));
    gui.ui().set_theme(ui::Theme::Light);
    EXPECT_EQ(behavior.tab_bar_color(), Color32::gray(190));

    // While the owner writes to the facet view, its pane is left out rather than aliased.
    LogCapture log;
    {
        auto held = facets.try_borrow_mut();
        gui.frame(draw);
    }
    EXPECT_EQ(events->shown["Facets"], 1);
    EXPECT_EQ(events->shown["Log"], 2);
    EXPECT_EQ(log.count("is in use and is not drawn"), 1u);
}

}  // namespace
}  // namespace trelvik::testing
