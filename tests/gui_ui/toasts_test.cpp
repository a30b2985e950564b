// Toasts: lifetime, the repaints their animation asks for, dismissal and hover pause.
#include "ui/toasts.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "gui_harness.hpp"

namespace trelvik::ui {
namespace {

using testing::GuiHarness;

TEST(Toasts, LiveForTheirDurationAndAskForRepaintsOnlyWhileAnimating) {
    GuiHarness gui;
    Toasts toasts;
    toasts.success("Settings saved", 3.5);
    toasts.error("Failed to load pods", 6);
    const auto draw = [&] { toasts.show(gui.ui()); };

    gui.set_delta_time(0.05f);
    auto requests = gui.frame(draw);  // fading in; the time runs from this frame on
    EXPECT_TRUE(requests.repaint);
    gui.frames(5, draw);  // 0.25 s: fully shown
    requests = gui.frame(draw);
    EXPECT_FALSE(requests.repaint);
    ASSERT_TRUE(requests.repaint_after);  // the next fade-out
    EXPECT_NEAR(*requests.repaint_after, 3.5 - Toasts::FADE_OUT - 0.3, 1e-3);

    gui.set_delta_time(1.0f);
    gui.frames(3, draw);  // 3.3 s: the first is fading out, the second not yet
    ASSERT_EQ(toasts.items().size(), 2u);
    gui.frame(draw);      // 4.3 s: the first is gone
    ASSERT_EQ(toasts.items().size(), 1u);
    EXPECT_EQ(toasts.items().front().text, "Failed to load pods");
    gui.frames(2, draw);  // 6.3 s
    EXPECT_TRUE(toasts.empty());
    requests = gui.frame(draw);
    EXPECT_FALSE(requests.repaint);
    EXPECT_FALSE(requests.repaint_after);
}

// A toast added by background work after the window idled for longer than the toast lasts (a
// save retried after seconds) is shown for its whole time, not aged by the idle time.
TEST(Toasts, AToastAddedWhileIdleStartsWithTheFrameThatShowsIt) {
    GuiHarness gui;
    Toasts toasts;
    const auto draw = [&] { toasts.show(gui.ui()); };
    gui.set_delta_time(5.0f);
    gui.frame(draw);
    toasts.success("The settings are saved");
    gui.frame(draw);
    ASSERT_EQ(toasts.items().size(), 1u);
    EXPECT_EQ(toasts.items().front().age, 0);
    gui.frame(draw);
    EXPECT_TRUE(toasts.empty());
}

TEST(Toasts, HoverPausesAndAClickDismisses) {
    GuiHarness gui;
    Toasts toasts;
    toasts.warning("The line cannot be selected.", 10);
    const auto draw = [&] { toasts.show(gui.ui()); };
    gui.set_delta_time(0.5f);
    gui.frames(2, draw);  // a new window is hidden in its first frame
    ImVec2 center;
    for (ImGuiWindow* window : GImGui->Windows)
        if (std::string_view(window->Name) == "##toast0")
            center = ImVec2(window->Pos.x + window->Size.x / 2, window->Pos.y + window->Size.y / 2);
    ASSERT_GT(center.x, 1000);  // top-right corner
    ASSERT_LT(center.y, 100);

    gui.move_mouse(center);
    gui.frames(40, draw);  // 20 s hovered
    ASSERT_EQ(toasts.items().size(), 1u);
    EXPECT_LT(toasts.items().front().age, 1.5);

    gui.click(center, draw);
    gui.move_mouse(ImVec2(10, 700));
    gui.frame(draw);
    EXPECT_TRUE(toasts.empty());
}

}  // namespace
}  // namespace trelvik::ui
