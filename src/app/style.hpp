#pragma once
// The program's look: the dark and the light style, built from ImGui's own dark and light
// colours, plus the colours ImGuiStyle has no slot for. GUI thread only.
#include <imgui.h>

#include "base/color.hpp"
#include "ui/ui_context.hpp"

namespace trelvik::style {

// Menus are drawn with this inner margin (push it as the window padding around BeginMenu);
// ImGui has one window padding for every window.
inline constexpr float MENU_MARGIN = 5;
// The selection colour of set_selection_color: red 0, green 71, blue 128.
inline constexpr Color32 SELECTION_BLUE = Color32::rgb(0, 71, 128);

// Colours of a theme that have no ImGuiStyle slot.
struct Palette {
    Color32 panel_fill;       // side and central panels, menu bar
    Color32 extreme_bg;       // text-edit and table backgrounds
    Color32 hyperlink;
    Color32 text_cursor;      // ImGui draws the cursor in the text colour
    Color32 selection_bg;
    Color32 selection_stroke; // text on a selection
    Color32 text;             // widget text in every state
    // JSON in the detail view: field names, and values by kind. Each stays above 4.5:1 contrast
    // on the theme's backgrounds and is told apart from the others and from the text.
    Color32 json_key;
    Color32 json_string;
    Color32 json_number;
    Color32 json_literal;     // true, false, null
};

const Palette& dark_palette();
const Palette& light_palette();
// The palette of the theme `ui` currently shows.
const Palette& palette(const ui::UiContext& ui);

// The settings both themes share.
void apply_common_style(ImGuiStyle& style);
ImGuiStyle dark_style();
ImGuiStyle light_style();

// Installs both styles into `ui` and selects the one `theme` names.
void install_styles(ui::UiContext& ui, ui::Theme theme);

// Within its lifetime the selection background (selected selectables and menu items, selected
// text) is red 0, green 71, blue 128. ImGui has one text colour for every state, so a caller
// that wants the white selection text pushes ImGuiCol_Text for the selected item itself.
class ScopedSelectionColor {
public:
    ScopedSelectionColor();
    ~ScopedSelectionColor();
    ScopedSelectionColor(const ScopedSelectionColor&) = delete;
    ScopedSelectionColor& operator=(const ScopedSelectionColor&) = delete;
};

// ImGui colour conversions.
ImVec4 to_vec4(Color32 color);
ImU32 to_u32(Color32 color);

}  // namespace trelvik::style
