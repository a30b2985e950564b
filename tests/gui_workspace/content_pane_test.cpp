// Panes inside a log tab: ContentPaneBehavior drawing the tab's views in their tiles.
#include "workspace/content_pane_behavior.hpp"

#include <gtest/gtest.h>

#include <map>

#include "app/style.hpp"
#include "workspace_fixture.hpp"

namespace trelvik::testing {
namespace {

// The callback stands in for the real views: it counts the draws of each pane and notes where the
// ImGui cursor stands when the behavior hands over, so one frame shows both that a view is drawn
// once and where.
TEST(ContentPaneBehavior, DrawsTheTabsViewsInTheirTiles) {
    GuiHarness gui;
    style::install_styles(gui.ui(), ui::Theme::Dark);
    std::map<ContentPane, int> shown;
    std::map<ContentPane, ImVec2> origin;
    const auto title = [](ContentPane pane) {
        return std::string(pane == ContentPane::Log ? "Log" : "Facets");
    };
    ContentPaneBehavior behavior(gui.ui(), title, [&](ContentPane pane) {
        ++shown[pane];
        origin[pane] = ImGui::GetCursorScreenPos();
    });

    TileTree<ContentPane> tree("content");
    const TileId log_pane = tree.insert_pane(ContentPane::Log);
    const TileId facet_pane = tree.insert_pane(ContentPane::Facets);
    ASSERT_TRUE(tree.set_root(*tree.add_linear(LinearDir::Horizontal, {log_pane, facet_pane})));
    const GuiHarness::Draw draw = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({800, 600});
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        tree.show(behavior);
        ImGui::End();
    };
    gui.frame(draw);
    EXPECT_EQ(shown[ContentPane::Log], 1);
    EXPECT_EQ(shown[ContentPane::Facets], 1);
    // The layout is that of the frame just drawn, so the rectangle can be looked up only after
    // show() has run.
    const TileRect* rect = tree.last_frame().layout.rect(facet_pane);
    ASSERT_TRUE(rect);
    // The view must start inset from its tile by the margin, not on the tile's edge.
    EXPECT_FLOAT_EQ(origin[ContentPane::Facets].x, rect->min_x + ContentPaneBehavior::PANE_MARGIN);
    EXPECT_EQ(behavior.tab_title(log_pane, *tree.pane(log_pane)), "Log");
    // The same object gives both grays, with no frame between: the colour follows the current
    // theme on each call.
    EXPECT_EQ(behavior.tab_bar_color(), Color32::gray(61));
    gui.ui().set_theme(ui::Theme::Light);
    EXPECT_EQ(behavior.tab_bar_color(), Color32::gray(190));
}

}  // namespace
}  // namespace trelvik::testing
