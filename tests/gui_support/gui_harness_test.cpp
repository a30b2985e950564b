// The harness itself: items are found by label, clicks and keys reach widgets.
#include "gui_harness.hpp"

#include <gtest/gtest.h>

namespace trelvik::testing {
namespace {

// Both windows hold a button whose visible label is "Save", so the bare lookup has two candidates
// and must return the one submitted first. "Sav" must find nothing: a lookup compares the whole
// label or the whole part before "##", not a prefix.
TEST(GuiHarness, FindsItemsByWholeOrVisibleLabelInSubmissionOrder) {
    GuiHarness gui;
    bool flag = false;
    const auto draw = [&] {
        ImGui::Begin("First");
        ImGui::Button("Save##first");
        ImGui::Checkbox("Flag", &flag);
        ImGui::End();
        ImGui::Begin("Second");
        ImGui::Button("Save##second");
        ImGui::End();
    };
    gui.frame(draw);

    const auto first = gui.find_item("Save");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->label, "Save##first");
    EXPECT_EQ(first->window, "First");
    const auto second = gui.find_item("Save##second");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->window, "Second");
    EXPECT_NE(first->id, second->id);
    // The two ids differ although the visible text is the same, so a lookup by id leads back to
    // exactly one of the buttons.
    EXPECT_EQ(gui.find_item(second->id)->label, "Save##second");
    EXPECT_GT(second->max.x, second->min.x);
    EXPECT_FALSE(gui.find_item("Missing"));
    EXPECT_FALSE(gui.find_item("Sav"));
}

TEST(GuiHarness, ClickingAnItemActivatesItOnce) {
    GuiHarness gui;
    int pressed = 0;
    bool flag = false;
    const auto draw = [&] {
        ImGui::Begin("W");
        if (ImGui::Button("Go")) ++pressed;
        ImGui::Checkbox("Flag", &flag);
        ImGui::End();
    };
    // click_item looks the label up among the items of the last frame, so one frame has to run
    // first. It also gets the new window past the frame in which ImGui hides it.
    gui.frame(draw);
    ASSERT_TRUE(gui.click_item("Go", draw));
    EXPECT_EQ(pressed, 1);
    ASSERT_TRUE(gui.click_item("Flag", draw));
    EXPECT_TRUE(flag);
    // Still 1: the three frames of the click on the checkbox must not press the button again.
    EXPECT_EQ(pressed, 1);
    EXPECT_FALSE(gui.click_item("Nothing", draw));
}

TEST(GuiHarness, TypedTextReachesTheFocusedField) {
    GuiHarness gui;
    char buffer[64] = "";
    const auto draw = [&] {
        ImGui::Begin("W");
        ImGui::InputText("Name", buffer, sizeof buffer);
        ImGui::End();
    };
    gui.frame(draw);
    // The click makes the field active; text typed while no field is active would reach nothing.
    // "é" takes two bytes in UTF-8, so the comparison also covers text beyond ASCII.
    ASSERT_TRUE(gui.click_item("Name", draw));
    gui.type_text("héllo");
    gui.frame(draw);
    EXPECT_STREQ(buffer, "héllo");
}

TEST(GuiHarness, ShortcutIsConsumedOnceWhileHeld) {
    GuiHarness gui;
    int seen = 0;
    int seen_again = 0;
    const auto draw = [&] {
        // The order of these two checks matters: the shortcut is consumed first, and the plain key
        // check after it must then see nothing, neither the press nor its repeats.
        if (ui::consume_shortcut(ui::Modifier::Ctrl, SDLK_w)) ++seen;
        if (ImGui::IsKeyPressed(SDL_SCANCODE_W)) ++seen_again;
    };
    gui.set_modifiers(true);
    gui.key_down(SDL_SCANCODE_W);
    // 40 frames of 1/60 s are about 0.67 s of ImGui time.
    gui.frames(40, draw);  // held long enough for key repeat
    gui.key_up(SDL_SCANCODE_W);
    gui.frame(draw);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(seen_again, 0);

    gui.press_shortcut(ui::Modifier::CtrlShift, SDL_SCANCODE_W, draw);  // other modifiers
    EXPECT_EQ(seen, 1);
    gui.press_shortcut(ui::Modifier::Ctrl, SDL_SCANCODE_W, draw);
    EXPECT_EQ(seen, 2);
}

TEST(GuiHarness, FrameReportsRequestsAndDroppedFiles) {
    GuiHarness gui;
    std::vector<std::optional<std::string>> dropped;
    const auto draw = [&] {
        for (const auto& file : gui.ui().dropped_files()) dropped.push_back(file.path);
        // The longer delay is asked for first, so keeping the first request would give 2.0; the
        // frame has to report the sooner one, 0.5.
        gui.ui().request_repaint_after(2.0);
        gui.ui().request_repaint_after(0.5);
    };
    gui.drop_files({"/tmp/a.log", std::nullopt});
    const auto requests = gui.frame(draw);
    EXPECT_FALSE(requests.close);
    EXPECT_FALSE(requests.repaint);
    ASSERT_TRUE(requests.repaint_after);
    EXPECT_DOUBLE_EQ(*requests.repaint_after, 0.5);
    gui.frame(draw);  // a drop is delivered to one frame only
    // The list collects over both frames, so a size of 2 shows that the second frame added
    // nothing.
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[0], "/tmp/a.log");
    EXPECT_EQ(dropped[1], std::nullopt);
}

}  // namespace
}  // namespace trelvik::testing
