// The side panel: open/close animation and resizing within its bounds.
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

}  // namespace
}  // namespace trelvik::ui
