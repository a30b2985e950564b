// The side panel with a kubeconfig: default width, limits of the resize grip, the animation
// (drawn empty while it runs) and the side tree's panes.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "workspace/side_pane_behavior.hpp"
#include "workspace_fixture.hpp"

namespace trelvik::testing {
namespace {

// The left edge of the central area marks where the side panel ends. -1 means that the window does
// not exist, which keeps it apart from 0, the value with the panel closed.
float central_left() {
    ImGuiWindow* central = ImGui::FindWindowByName("central");
    return central ? central->Pos.x : -1;
}

TEST(SidePanel, AnEmptyTreeGivesAnEmptyPanelThatOpensAndCloses) {
    WorkspaceFixture f(true);
    f.frame();
    EXPECT_FLOAT_EQ(f.app().side_panel().width(), LogViewerApp::SIDE_PANEL_WIDTH);
    EXPECT_FLOAT_EQ(central_left(), 400);
    EXPECT_TRUE(ImGui::FindWindowByName("nav"));

    // The flag flips at once, while the openness runs towards 0 over several frames; the checks
    // below catch it on the way.
    f.gui.press_shortcut(ui::Modifier::Ctrl, SDL_SCANCODE_1, f.draw);
    EXPECT_FALSE(f.app().show_sidebar());
    const float openness = f.app().side_panel().openness();
    EXPECT_GT(openness, 0.0f);
    EXPECT_LT(openness, 1.0f);
    // The central area follows the animation, at about 400 times the openness; the wide tolerance
    // leaves room for the step of a single frame.
    EXPECT_NEAR(central_left(), 400 * openness, 30);
    f.gui.frames(10, f.draw);
    EXPECT_FLOAT_EQ(f.app().side_panel().openness(), 0.0f);
    EXPECT_FLOAT_EQ(central_left(), 0);
    f.gui.press_shortcut(ui::Modifier::Ctrl, SDL_SCANCODE_1, f.draw);
    f.gui.frames(10, f.draw);
    EXPECT_FLOAT_EQ(central_left(), 400);
}

TEST(SidePanel, ShowsItsPanesOnlyWhileFullyOpen) {
    auto events = std::make_shared<ViewEvents>();
    TileTree<SidePane> side(SIDE_TREE_ID);
    const TileId namespaces = side.insert_pane(SidePane{std::make_unique<TestView>("ns", events)});
    const TileId pods = side.insert_pane(SidePane{std::make_unique<TestView>("pods", events)});
    const auto split = side.add_linear(LinearDir::Vertical, {namespaces, pods});
    ASSERT_TRUE(split);
    ASSERT_TRUE(side.set_share(*split, namespaces, 0.5f));
    ASSERT_TRUE(side.set_root(*split));
    // The tree moves into the application, but the tile ids taken before stay valid for looking up
    // its layout.
    WorkspaceFixture f(true, std::move(side));

    f.frame();
    EXPECT_EQ(events->shown["ns"], 1);
    EXPECT_EQ(events->shown["pods"], 1);
    const TileFrame& drawn = f.app().side_tree().last_frame();
    const float ns_height = drawn.layout.rect(namespaces)->height();
    const float pods_height = drawn.layout.rect(pods)->height();
    // Heights follow the shares: halving the one of `namespaces` makes `pods` twice as tall.
    EXPECT_NEAR(pods_height / ns_height, 2.0f, 0.05f);
    EXPECT_NEAR(drawn.area.width(), 400, 1);

    f.gui.press_shortcut(ui::Modifier::Ctrl, SDL_SCANCODE_1, f.draw);  // closing: drawn empty
    f.gui.frames(10, f.draw);
    f.gui.press_shortcut(ui::Modifier::Ctrl, SDL_SCANCODE_1, f.draw);  // opening: empty too
    EXPECT_EQ(events->shown["ns"], 1);
    f.gui.frames(10, f.draw);
    // The exact count depends on how many of the ten frames the animation takes, so only a lower
    // bound is checked.
    EXPECT_GT(events->shown["ns"], 2);
}

TEST(SidePanel, TheGripKeepsTheWidthWithinItsLimits) {
    WorkspaceFixture f(true);
    f.frame();
    // The panel starts at x = 0, so the pointer's x is the width asked for: 1200 is cut to 600, 20
    // is raised to 300, and 450 is taken as it is.
    for (const auto& [to, expected] : {std::pair{1200.0f, 600.0f}, std::pair{20.0f, 300.0f},
                                       std::pair{450.0f, 450.0f}}) {
        // Looked up again in each round, because the drag before has moved the grip.
        const auto grip_item = f.gui.find_item("grip");
        ASSERT_TRUE(grip_item);
        f.gui.drag_to(grip_item->center(), {to, grip_item->center().y}, f.draw);
        f.gui.release(f.draw);
        EXPECT_FLOAT_EQ(f.app().side_panel().width(), expected) << to;
        f.frame();
    }
}

TEST(SidePaneBehavior, TabBarColoursFollowTheTheme) {
    WorkspaceFixture f;
    SidePaneBehavior behavior(f.gui.ui(), f.ctx());
    // Gray 240 scaled by 0.8 in linear light.
    EXPECT_EQ(behavior.tab_bar_color(), Color32::gray(217));
    // A factor of 1 must give the colour back unchanged, alpha included.
    EXPECT_EQ(scale_in_linear_space(Color32{255, 0, 128, 7}, 1.0f), (Color32{255, 0, 128, 7}));
    f.gui.ui().set_theme(ui::Theme::Dark);
    EXPECT_EQ(behavior.tab_bar_color(), Color32::rgb(28, 27, 27));
}

}  // namespace
}  // namespace trelvik::testing
