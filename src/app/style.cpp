#include "app/style.hpp"

namespace trelvik::style {
namespace {

constexpr Color32 gray(uint8_t n) { return Color32::gray(n); }

void set(ImGuiStyle& style, ImGuiCol slot, Color32 color) { style.Colors[slot] = to_vec4(color); }

// Sets the alpha of a slot, keeping its colour.
void set_alpha(ImGuiStyle& style, ImGuiCol slot, float alpha) { style.Colors[slot].w = alpha; }

}  // namespace

ImVec4 to_vec4(Color32 c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f); }

ImU32 to_u32(Color32 c) { return IM_COL32(c.r, c.g, c.b, c.a); }

const Palette& dark_palette() {
    static const Palette palette{
        .panel_fill = Color32::rgb(22, 21, 21),
        .extreme_bg = Color32::rgb(28, 27, 27),
        .hyperlink = Color32::rgb(70, 141, 198),
        .text_cursor = Color32::white(),
        .selection_bg = gray(80),
        .selection_stroke = Color32::white(),
        .text = gray(200),
        .json_key = Color32::rgb(156, 220, 254),
        .json_string = Color32::rgb(206, 145, 120),
        .json_number = Color32::rgb(181, 206, 168),
        .json_literal = Color32::rgb(197, 134, 192),
    };
    return palette;
}

const Palette& light_palette() {
    static const Palette palette{
        .panel_fill = gray(240),  // ImGui's light window background
        .extreme_bg = gray(239),
        .hyperlink = Color32::rgb(0, 71, 128),
        .text_cursor = Color32::black(),
        .selection_bg = gray(210),
        .selection_stroke = Color32::white(),
        .text = gray(41),
        .json_key = Color32::rgb(0, 84, 166),
        .json_string = Color32::rgb(163, 21, 21),
        .json_number = Color32::rgb(0, 116, 70),
        .json_literal = Color32::rgb(136, 0, 170),
    };
    return palette;
}

const Palette& palette(const ui::UiContext& ui) {
    return ui.dark_mode() ? dark_palette() : light_palette();
}

void apply_common_style(ImGuiStyle& style) {
    // Text sizes (body and button 12, monospace 13, heading 16, small 9) are the font styles'
    // sizes, see ui/fonts.hpp. Menu margin 5: MENU_MARGIN, pushed around menus.
    style.ScrollbarSize = 8;
    style.GrabMinSize = 20;  // the minimum scroll bar handle (and slider grab) length
    // No floating scroll bars in ImGui (width 4, 12 reserved): the bars are always solid.
    // Scroll bar background is invisible; the handle is 0.3 opaque at rest and 0.7 when the
    // pointer is on it or drags it.
    set_alpha(style, ImGuiCol_ScrollbarBg, 0.0f);
    set_alpha(style, ImGuiCol_ScrollbarGrab, 0.3f);
    set_alpha(style, ImGuiCol_ScrollbarGrabHovered, 0.7f);
    set_alpha(style, ImGuiCol_ScrollbarGrabActive, 0.7f);
    // Labels are never selectable in ImGui. Hovered widgets have no outline.
    style.FrameBorderSize = 0;
    // Selection background gray 210; the selection outline (white) is the text colour of
    // selected items in the toolkit this mirrors, which ImGui does not have.
    set(style, ImGuiCol_Header, gray(210));
    set(style, ImGuiCol_HeaderActive, gray(210));
    set(style, ImGuiCol_TextSelectedBg, gray(210));
    // ImGui has no text cursor width (1.5) and draws no window or pop-up shadows.
    // No resize grip is drawn (windows still resize from their edges).
    set_alpha(style, ImGuiCol_ResizeGrip, 0.0f);
    set_alpha(style, ImGuiCol_ResizeGripHovered, 0.0f);
    set_alpha(style, ImGuiCol_ResizeGripActive, 0.0f);
    style.WindowBorderSize = 0.5f;
    style.PopupBorderSize = 0.5f;
    // ImGui sliders have no filled track before the handle.
}

ImGuiStyle dark_style() {
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    apply_common_style(style);
    const Palette& p = dark_palette();
    set(style, ImGuiCol_Text, p.text);
    // Per-state outlines (hovered: none, gray 90; pressed: width 1, gray 90) have no ImGui
    // equivalent: frames have one border size for every state, kept at 0.
    set(style, ImGuiCol_Button, Color32::rgb(28, 27, 27));  // weak background, inactive
    set(style, ImGuiCol_ButtonHovered, gray(71));
    set(style, ImGuiCol_ButtonActive, gray(30));
    set(style, ImGuiCol_FrameBg, p.extreme_bg);
    set(style, ImGuiCol_FrameBgHovered, gray(71));
    set(style, ImGuiCol_FrameBgActive, gray(30));
    set(style, ImGuiCol_HeaderHovered, gray(71));
    set(style, ImGuiCol_Header, p.selection_bg);
    set(style, ImGuiCol_HeaderActive, p.selection_bg);
    set(style, ImGuiCol_TextSelectedBg, p.selection_bg);
    set(style, ImGuiCol_WindowBg, gray(26));
    set(style, ImGuiCol_PopupBg, gray(26));
    set(style, ImGuiCol_MenuBarBg, p.panel_fill);
    set(style, ImGuiCol_TableRowBg, p.extreme_bg);
    // Collapsing headers always have a frame in ImGui.
    return style;
}

ImGuiStyle light_style() {
    ImGuiStyle style;
    ImGui::StyleColorsLight(&style);
    apply_common_style(style);
    const Palette& p = light_palette();
    set(style, ImGuiCol_Text, p.text);
    set(style, ImGuiCol_ButtonHovered, gray(210));
    set(style, ImGuiCol_FrameBgHovered, gray(210));
    set(style, ImGuiCol_HeaderHovered, gray(210));
    set(style, ImGuiCol_Header, p.selection_bg);
    set(style, ImGuiCol_HeaderActive, p.selection_bg);
    set(style, ImGuiCol_TextSelectedBg, p.selection_bg);
    set(style, ImGuiCol_FrameBg, p.extreme_bg);
    set(style, ImGuiCol_TableRowBg, p.extreme_bg);
    set(style, ImGuiCol_MenuBarBg, p.panel_fill);
    return style;
}

void install_styles(ui::UiContext& ui, ui::Theme theme) {
    ui.set_styles(dark_style(), light_style());
    ui.set_theme(theme);
}

ScopedSelectionColor::ScopedSelectionColor() {
    const ImVec4 blue = to_vec4(SELECTION_BLUE);
    ImGui::PushStyleColor(ImGuiCol_Header, blue);
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, blue);
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, blue);
}

ScopedSelectionColor::~ScopedSelectionColor() { ImGui::PopStyleColor(3); }

}  // namespace trelvik::style
