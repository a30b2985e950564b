// style, util and color_util: contrast, links, text colours, window placement, row height, themes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/color_util.hpp"
#include "app/style.hpp"
#include "app/update_notifier.hpp"
#include "app/util.hpp"
#include "gui_harness.hpp"

namespace trelvik {
namespace {

using testing::GuiHarness;

// The ratio is the lighter luminance plus 0.05 over the darker plus 0.05. White on black gives
// 1.05 / 0.05 = 21, equal colours give 1, and swapping the arguments changes nothing.
TEST(ColorUtil, ContrastRatios) {
    const struct {
        Color32 a, b;
        double expected;
    } cases[] = {
        {Color32::black(), Color32::white(), 21.0},
        {Color32::white(), Color32::black(), 21.0},
        {Color32::rgb(233, 64, 64), Color32::rgb(233, 64, 64), 1.0},
        {Color32{10, 20, 30, 0}, Color32{10, 20, 30, 255}, 1.0},  // alpha ignored
        {Color32::gray(119), Color32::white(), 4.48},
    };
    for (const auto& c : cases) EXPECT_NEAR(color_util::contrast(c.a, c.b), c.expected, 0.01);
    EXPECT_NEAR(color_util::luminance(1, 1, 1), 1.0, 1e-12);
    // At 0.03928 the channel is still on the straight part of the curve, so it is just divided by
    // 12.92 and then weighted by red's share of 0.2126.
    EXPECT_NEAR(color_util::luminance(0.03928, 0, 0), 0.2126 * 0.03928 / 12.92, 1e-12);
}

TEST(ColorUtil, TextColourOnAHighlightIsWhiteOnDarkAndBlackOnLight) {
    const struct {
        Color32 background, text;
    } cases[] = {
        {Color32::gray(40), Color32::white()},
        {Color32::gray(220), Color32::black()},
        {Color32::rgb(233, 64, 64), Color32::white()},   // the "Errors" red
        {Color32::rgb(255, 136, 68), Color32::white()},  // the "Warnings" orange
        {Color32::rgb(226, 224, 102), Color32::black()},  // pale yellow
    };
    for (const auto& c : cases) {
        EXPECT_EQ(color_util::text_color_for(c.background), c.text);
        EXPECT_EQ(color_util::COLOR_MAP.text_color(c.background), c.text);
        // Asking again must return the same answer from the map without adding an entry, which the
        // size check after the loop confirms.
        EXPECT_EQ(color_util::COLOR_MAP.text_color(c.background), c.text);  // cached
    }
    // The map is shared by the whole process, so the count holds as long as no other test has put
    // further colours in it first.
    EXPECT_EQ(color_util::COLOR_MAP.size(), std::size(cases));
}

TEST(Util, WindowCentredOnTheScreenEvenWhenLargerThanIt) {
    // The position is half the space left over: (1600 - 400) / 2 = 600 and (800 - 100) / 2 = 350.
    // A window wider than the screen gives (1600 - 2000) / 2 = -200, so it hangs over both sides
    // equally and is not pushed back to the edge.
    const struct {
        float w, h, x, y;
    } cases[] = {
        {400, 100, 600, 350},
        {300, 80, 650, 360},
        {2000, 1000, -200, -100},
    };
    for (const auto& c : cases) {
        const auto placed = util::get_wnd_center_pos(ImVec2(0, 0), ImVec2(1600, 800), c.w, c.h);
        EXPECT_FLOAT_EQ(placed.size.x, c.w);
        EXPECT_FLOAT_EQ(placed.size.y, c.h);
        EXPECT_FLOAT_EQ(placed.pos.x, c.x);
        EXPECT_FLOAT_EQ(placed.pos.y, c.y);
    }
    // The first two arguments are corners, not an origin and a size. The area is 200 wide, so x is
    // 100 + (200 - 100) / 2 = 150.
    const auto offset = util::get_wnd_center_pos(ImVec2(100, 50), ImVec2(300, 250), 100, 100);
    EXPECT_FLOAT_EQ(offset.pos.x, 150);
    EXPECT_FLOAT_EQ(offset.pos.y, 100);
}

TEST(Util, MetricsAndPlacementInARegion) {
    GuiHarness gui;
    EXPECT_FLOAT_EQ(util::get_body_font_size(gui.ui()), 12);
    EXPECT_FLOAT_EQ(util::get_row_height(gui.ui()), 12 * 1.4f);
    // A context without fonts falls back to size 14 instead of failing.
    ui::UiContext no_fonts;
    EXPECT_FLOAT_EQ(util::get_body_font_size(no_fonts), 14);
    EXPECT_EQ(util::icon("\uE30C").style, ui::TextStyle::Icon);

    // The pointer is placed before the frame starts and lies inside the 1600 by 800 region, as the
    // pointer check below needs.
    gui.move_mouse(ImVec2(1000, 700));
    gui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1600, 800));
        ImGui::Begin("Region", nullptr, ImGuiWindowFlags_NoDecoration);
        // Origin and available size are read inside the window, so the expected position allows
        // for its padding.
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        const auto placed = util::get_wnd_bottom_right_pos();
        EXPECT_FLOAT_EQ(placed.size.x, 900);
        EXPECT_FLOAT_EQ(placed.size.y, 400);
        // The 910 is the width of 900 plus a margin of 10 on the right; the 440 below is the
        // height of 400 plus 40 at the bottom.
        EXPECT_FLOAT_EQ(placed.pos.x, origin.x + avail.x - 910);
        EXPECT_FLOAT_EQ(placed.pos.y, origin.y + avail.y - 440);
        EXPECT_TRUE(util::ui_contains_pointer());
        ImGui::End();
    });
}

TEST(Style, ThemesHaveTheirTextAndBackgrounds) {
    GuiHarness gui;
    style::install_styles(gui.ui(), ui::Theme::Light);  // a fresh configuration's theme
    // This refers to the live style, not a copy, so it must be read before the theme is switched.
    const ImGuiStyle& active = ImGui::GetStyle();
    const auto gray = [](int n) { return ImVec4(n / 255.f, n / 255.f, n / 255.f, 1); };
    const auto expect_color = [](ImVec4 actual, ImVec4 expected) {
        EXPECT_NEAR(actual.x, expected.x, 1e-6);
        EXPECT_NEAR(actual.y, expected.y, 1e-6);
        EXPECT_NEAR(actual.z, expected.z, 1e-6);
        EXPECT_NEAR(actual.w, expected.w, 1e-6);
    };
    expect_color(active.Colors[ImGuiCol_Text], gray(41));
    EXPECT_GT(active.Colors[ImGuiCol_WindowBg].x, 0.9f);  // light window background
    EXPECT_FLOAT_EQ(active.ScrollbarSize, 8);
    // Zero alpha makes the resize grip invisible.
    EXPECT_FLOAT_EQ(active.Colors[ImGuiCol_ResizeGrip].w, 0);

    // Changing the theme alone must swap the colours, without installing the styles again; going
    // back to light at the end must restore the first text colour.
    gui.ui().set_theme(ui::Theme::Dark);
    expect_color(ImGui::GetStyle().Colors[ImGuiCol_Text], gray(200));
    expect_color(ImGui::GetStyle().Colors[ImGuiCol_WindowBg], gray(26));
    expect_color(ImGui::GetStyle().Colors[ImGuiCol_Header], gray(80));
    EXPECT_EQ(style::palette(gui.ui()).panel_fill, Color32::rgb(22, 21, 21));
    gui.ui().set_theme(ui::Theme::Light);
    expect_color(ImGui::GetStyle().Colors[ImGuiCol_Text], gray(41));
}

// The download link of the About window and the new-version notice stands out as a link in
// either theme.
TEST(Util, DownloadLinkInTheHyperlinkColourOfEachTheme) {
    GuiHarness gui;
    // The variable is set before either frame is drawn, so both themes are tested under the same
    // setting.
    setenv("TRELVIK_DOWNLOAD_URL", "https://downloads.example.org/trelvik", 1);
    for (ui::Theme theme : {ui::Theme::Dark, ui::Theme::Light}) {
        style::install_styles(gui.ui(), theme);
        gui.frame([&] {
            ImGui::Begin("About");
            download_link(gui.ui(), "1.5.0");
            ImGui::End();
        });
        // Looks for the drawn text by its content, so the version passed above has to appear in it
        // unchanged.
        const auto link = gui.find_painted("Download version: 1.5.0");
        ASSERT_TRUE(link);
        EXPECT_EQ(link->color, style::to_u32(style::palette(gui.ui()).hyperlink))
            << (theme == ui::Theme::Dark ? "dark" : "light");
    }
    // The variable belongs to the whole process and would otherwise stay set for tests that run
    // later.
    unsetenv("TRELVIK_DOWNLOAD_URL");
}

}  // namespace
}  // namespace trelvik
