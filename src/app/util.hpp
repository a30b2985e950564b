#pragma once
// Small helpers the views share: icon text, text metrics, window placement and time stamps.
// GUI thread only (the time helpers: any thread).
#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/color.hpp"

#include "base/time.hpp"
#include "ui/fonts.hpp"
#include "ui/ui_context.hpp"
#include "ui/widgets.hpp"

namespace trelvik::util {

// The given characters in the icon font ("phosphor" with Inter behind it) at 14 points.
ui::RichText icon(std::string text);

// Size of the body text style: 12 points; 14 while no fonts are installed.
float get_body_font_size(const ui::UiContext& ui);
// The row height of the program's tables: the body font size x 1.4.
float get_row_height(const ui::UiContext& ui);

// A window's size and the position of its top-left corner.
struct WindowPlacement {
    ImVec2 size;
    ImVec2 pos;
};

// A w x h window centred on the screen rectangle [screen_min, screen_max]; a window larger than
// the screen gets negative coordinates and hangs over its edges.
WindowPlacement get_wnd_center_pos(ImVec2 screen_min, ImVec2 screen_max, float w, float h);
// The same on the program's window.
WindowPlacement get_wnd_center_pos(float w, float h);
// A 900 x 400 window 10 points from the right and 40 from the bottom of the available
// rectangle of the current ImGui region.
WindowPlacement get_wnd_bottom_right_pos();
// Opens one of a log view's floating windows (ImGui::Begin; the caller always calls End): it
// shows `title`, is told apart from the same window of other views by `id`, and is first
// placed at `place`.
bool begin_view_window(std::string_view title, std::string_view id, const WindowPlacement& place,
                       bool* open);
// Whether the mouse pointer is inside the available rectangle of the current ImGui region.
bool ui_contains_pointer();
// Whether the pointer is inside that rectangle and no other window (a floating window, a popup)
// lies over it there: only the region under the pointer takes the wheel and scrolling keys.
bool ui_under_pointer();

// Draws a rich text as a label (not selectable).
void rich_label(const ui::UiContext& ui, const ui::RichText& text);

// Draws `text` as a link: in the theme's hyperlink colour, with the hand cursor over it. True
// when clicked.
bool hyperlink(const ui::UiContext& ui, const char* text);

// Shows `text` as a tooltip while the last item is hovered.
void hover_text(const char* text);
// A button showing `icon` in the given text style (and text colour), with `hover` as its
// tooltip and the rest of its id; true when clicked.
bool icon_button(const ui::UiContext& ui, const char* icon, const char* hover,
                 ui::TextStyle style = ui::TextStyle::Icon,
                 std::optional<Color32> color = std::nullopt);
// The same placed in a toolbar row; `on` draws it in the selection colour (a toggle that is
// switched on).
bool icon_button(const ui::UiContext& ui, ui::ToolbarRow& row, const char* icon,
                 const char* hover, bool on = false);
// A quiet line of text (the disabled text colour) centred in the remaining space.
void centred_text(const char* text);
// A colour swatch that opens a picker, bound to `color`; true when the user changed it.
bool color_button(const char* id, Color32& color);

using trelvik::datetime_from_timestamp;
using trelvik::timestamp_without_seconds;

}  // namespace trelvik::util
