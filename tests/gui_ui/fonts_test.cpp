// Fonts: every listed icon is in the atlas, text styles have their sizes, and zoom rebuilds the
// atlas at the new scale while layout stays in points.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>

#include "gui_harness.hpp"
#include "ui/icons.hpp"

namespace trelvik::ui {
namespace {

using testing::GuiHarness;

// The code point of a one-character UTF-8 string.
unsigned int decode(const char* text) {
    unsigned int point = 0;
    // A null end means the text is read as zero-terminated; only its first character is decoded.
    ImTextCharFromUtf8(&point, text, nullptr);
    return point;
}

TEST(Fonts, EveryIconConstantIsListedAndInTheIconFonts) {
    GuiHarness gui;
    const char* constants[] = {
        icons::ARROW_DOWN, icons::ARROW_UP, icons::ARROWS_CLOCKWISE, icons::ASTERISK,
        icons::BOOKMARK_SIMPLE, icons::BOOKMARKS, icons::CARET_DOWN, icons::CARET_RIGHT,
        icons::CHART_BAR, icons::CHECK, icons::CHECK_CIRCLE, icons::COPY, icons::CROSSHAIR_SIMPLE,
        icons::FILE_TEXT, icons::FLOPPY_DISK, icons::FOLDER_OPEN, icons::FUNNEL, icons::GEAR,
        icons::INFO, icons::MAGNIFYING_GLASS, icons::MAGNIFYING_GLASS_PLUS, icons::PENCIL,
        icons::STAR, icons::TRASH, icons::TRASH_SIMPLE, icons::TRAY, icons::WARNING,
        icons::WARNING_CIRCLE, icons::X, icons::X_CIRCLE, icons::ARROW_FAT_DOWN,
        icons::MAGIC_WAND, icons::TEXT_AA, icons::BROOM, icons::ARROW_ELBOW_DOWN_RIGHT,
        icons::EYE_SLASH, icons::ARROW_U_DOWN_LEFT,
    };
    // Equal counts catch an icon that is in the code point list but missing here; the loop below
    // catches the reverse. A new icon therefore goes into both.
    ASSERT_EQ(std::size(constants), icons::ICON_CODEPOINTS.size());
    for (const char* icon : constants) {
        const unsigned int point = decode(icon);
        SCOPED_TRACE(point);
        EXPECT_NE(std::find(icons::ICON_CODEPOINTS.begin(), icons::ICON_CODEPOINTS.end(), point),
                  icons::ICON_CODEPOINTS.end());
        // FindGlyphNoFallback gives null for a missing glyph, where FindGlyph would hand back the
        // fallback and hide the gap. Body is checked too, so icons can stand in ordinary text.
        for (TextStyle style : {TextStyle::Icon, TextStyle::IconFill, TextStyle::Body})
            EXPECT_TRUE(gui.ui().font(style)->FindGlyphNoFallback(ImWchar(point)));
    }
}

TEST(Fonts, StylesHaveTheirPointSizesAndTextFallbacks) {
    GuiHarness gui;
    const struct {
        TextStyle style;
        float size;
    } cases[] = {
        {TextStyle::Body, 12}, {TextStyle::Button, 12}, {TextStyle::Monospace, 13},
        {TextStyle::Heading, 16}, {TextStyle::Small, 9}, {TextStyle::Icon, 14},
        {TextStyle::IconFill, 14},
    };
    // The current font size is only meaningful inside a frame, so the styles are pushed and
    // measured there.
    gui.frame([&] {
        for (const auto& c : cases) {
            ScopedFont font(gui.ui().fonts(), c.style);
            EXPECT_FLOAT_EQ(ImGui::GetFontSize(), c.size);
        }
    });
    const ImFont* body = gui.ui().font(TextStyle::Body);
    EXPECT_TRUE(body->FindGlyphNoFallback(U'Ж'));                  // Cyrillic in Inter
    EXPECT_TRUE(gui.ui().font(TextStyle::Monospace)->FindGlyphNoFallback(U'→'));  // via Inter
    EXPECT_TRUE(gui.ui().font(TextStyle::Icon)->FindGlyphNoFallback(U'a'));        // via Inter
    // The record sign of new searches is in no font; it is drawn as a black circle.
    EXPECT_EQ(body->FindGlyph(0x23FA), body->FindGlyph(0x25CF));
    // The equality above would also hold if both characters were missing and fell back; this rules
    // that out.
    EXPECT_NE(body->FindGlyph(0x23FA), body->FallbackGlyph);
}

TEST(Fonts, ZoomRebuildsTheAtlasSharpAndKeepsLayoutInPoints) {
    GuiHarness gui;
    float width_at_1 = 0;
    float width_at_2 = 0;
    gui.frame([&] { width_at_1 = ImGui::CalcTextSize("No logs loaded").x; });
    // FontSize is the rasterised size, which equals the point size only at zoom 1.
    EXPECT_FLOAT_EQ(gui.ui().font(TextStyle::Body)->FontSize, 12);

    gui.ui().set_zoom_factor(2.0f);
    gui.frame([&] {
        width_at_2 = ImGui::CalcTextSize("No logs loaded").x;
        // In points the size is unchanged, although the glyphs behind it are now twice as large.
        EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 12);
    });
    EXPECT_FLOAT_EQ(gui.ui().font(TextStyle::Body)->FontSize, 24);  // rasterised at 2x
    // Glyph advances can round differently at 2x, hence the tolerance; a width that followed the
    // zoom would be about double.
    EXPECT_NEAR(width_at_2, width_at_1, 2.0f);
}

TEST(Fonts, ZoomIsClampedAndRoundedAndFollowsTheKeys) {
    GuiHarness gui;
    const struct {
        float set;
        float expected;
    } cases[] = {{0.05f, 0.2f}, {7.0f, 5.0f}, {1.26f, 1.3f}, {1.0f, 1.0f}};
    // Zoom is held between 0.2 and 5.0 and rounded to tenths, so 1.26 becomes 1.3. The last case
    // leaves it at 1.0, where the key steps below begin.
    for (const auto& c : cases) {
        gui.ui().set_zoom_factor(c.set);
        EXPECT_FLOAT_EQ(gui.ui().zoom_factor(), c.expected) << c.set;
    }
    const auto noop = [] {};
    // Each press of plus or minus is one step of 0.1: up to 1.1, then twice down to 0.9, from
    // where Ctrl+0 returns to 1.0.
    gui.press_shortcut(Modifier::Ctrl, SDL_SCANCODE_EQUALS, noop);
    EXPECT_FLOAT_EQ(gui.ui().zoom_factor(), 1.1f);
    gui.press_shortcut(Modifier::Ctrl, SDL_SCANCODE_MINUS, noop);
    gui.press_shortcut(Modifier::Ctrl, SDL_SCANCODE_MINUS, noop);
    EXPECT_FLOAT_EQ(gui.ui().zoom_factor(), 0.9f);
    gui.press_shortcut(Modifier::Ctrl, SDL_SCANCODE_0, noop);
    EXPECT_FLOAT_EQ(gui.ui().zoom_factor(), 1.0f);
}

}  // namespace
}  // namespace trelvik::ui
