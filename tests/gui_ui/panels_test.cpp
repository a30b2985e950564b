// The side panel: open/close animation, resizing within its bounds, and the central panel
// beside it taking the pointer up to the panel's edge.
#include "ui/panels.hpp"

#include <gtest/gtest.h>

#include "gui_harness.hpp"

namespace trelvik::ui {
namespace {

using testing::GuiHarness;

TEST(SidePanel, ClosesAndOpensOverItsAnimationTimeDrawingContentOnlyWhenOpen) {
    GuiHarness gui;
    SidePanel panel("nav", 400, 300, 600);
    bool open = true;
    int content_frames = 0;
    float width = 0;
    FrameRequests requests;
    const auto draw = [&] {
        width = panel.show(gui.ui(), open, 20, IM_COL32(22, 21, 21, 255), [&] { ++content_frames; });
    };
    gui.set_delta_time(0.02f);
    gui.frame(draw);
    EXPECT_FLOAT_EQ(width, 400);
    EXPECT_EQ(content_frames, 1);

    open = false;
    requests = gui.frame(draw);
    EXPECT_TRUE(requests.repaint);
    EXPECT_GT(width, 0);
    EXPECT_LT(width, 400);
    EXPECT_EQ(content_frames, 1);  // empty while animating
    gui.frames(5, draw);
    EXPECT_FLOAT_EQ(width, 0);
    requests = gui.frame(draw);
    EXPECT_FALSE(requests.repaint);

    open = true;
    gui.frames(5, draw);
    EXPECT_FLOAT_EQ(width, 400);
    EXPECT_EQ(content_frames, 2);
}

TEST(SidePanel, DraggingTheEdgeResizesWithinBounds) {
    GuiHarness gui;
    SidePanel panel("nav", 400, 300, 600);
    const auto draw = [&] { panel.show(gui.ui(), true, 20, IM_COL32(0, 0, 0, 255), [] {}); };
    gui.frames(2, draw);
    gui.move_mouse(ImVec2(397, 300));
    gui.frame(draw);
    gui.mouse_down();
    gui.frame(draw);
    for (const float x : {500.0f, 900.0f}) {
        gui.move_mouse(ImVec2(x, 300));
        gui.frame(draw);
    }
    EXPECT_FLOAT_EQ(panel.width(), 600);
    gui.move_mouse(ImVec2(100, 300));
    gui.frame(draw);
    EXPECT_FLOAT_EQ(panel.width(), 300);
    gui.move_mouse(ImVec2(450, 300));
    gui.frame(draw);
    gui.mouse_up();
    gui.frame(draw);
    EXPECT_FLOAT_EQ(panel.width(), 450);
    gui.move_mouse(ImVec2(550, 300));  // released: no more resizing
    gui.frame(draw);
    EXPECT_FLOAT_EQ(panel.width(), 450);
}

// The central panel owns every point right of the side panel's edge: neither the resize grip
// nor a side panel narrower than ImGui's smallest window reaches over it (a toolbar button at
// the central panel's left edge would get no hover and no click).
TEST(SidePanel, CentralPanelTakesThePointerRightOfTheEdge) {
    struct Case {
        const char* name;
        int closing_frames;  // frames of the closing animation before looking
    };
    for (const Case& c : {Case{"open: the resize grip", 0}, Case{"nearly closed", 4}}) {
        SCOPED_TRACE(c.name);
        GuiHarness gui;
        SidePanel panel("nav", 400, 300, 600);
        bool open = true;
        float left = 0;
        bool central_hovered = false;
        bool clicked = false;
        const auto draw = [&] {
            left = panel.show(gui.ui(), open, 20, IM_COL32(22, 21, 21, 255), [] {});
            central_panel("central", left, 20, IM_COL32(0, 0, 0, 255), 2, [&] {
                central_hovered = ImGui::IsWindowHovered();
                clicked |= ImGui::Button("##first", ImVec2(30, 22));
            });
        };
        gui.set_delta_time(0.02f);
        gui.frames(2, draw);
        open = c.closing_frames == 0;
        gui.frames(c.closing_frames, draw);
        gui.set_delta_time(1e-6f);  // the animation stands (nearly) still from here on
        ASSERT_GT(left, 0);
        ASSERT_LT(left, c.closing_frames ? 32 : 401);
        for (const float dx : {1.0f, 8.0f, 24.0f}) {
            gui.move_mouse(ImVec2(left + dx, 40));
            gui.frame(draw);
            EXPECT_TRUE(central_hovered) << "at " << dx << " points right of the edge";
        }
        gui.click(ImVec2(left + 4, 40), draw);
        EXPECT_TRUE(clicked);
    }
}

}  // namespace
}  // namespace trelvik::ui
