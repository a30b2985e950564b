#pragma once
// Drawing the text of the log table's cells: fonts at their size, text cut at the extent a
// screen can show, frameless buttons, styled runs on one line or wrapped at a width. GUI thread
// only.
#include <imgui.h>

#include <optional>
#include <string_view>

#include "base/color.hpp"
#include "ui/fonts.hpp"
#include "ui/ui_context.hpp"
#include "workspace/components/styled_text.hpp"
#include "workspace/components/wrap_layout.hpp"

namespace trelvik {

// Text past this many points right of a cell's start is neither measured nor drawn: no screen
// shows it, and very long lines would otherwise cost a frame their full length.
inline constexpr float MAX_TEXT_EXTENT = 8192;

// A font of a style and the size it is drawn at; ImGui's current font before fonts are built.
struct FontAt {
    ImFont* font;
    float size;
};

FontAt font_at(const ui::UiContext& ui, ui::TextStyle style, std::optional<float> size = {});

// Width of text[begin, end), measured until it exceeds `room` points; sets `stop` to the first
// byte not measured.
float measure(const FontAt& f, const char* begin, const char* end, float room, const char** stop);

// The hand cursor while the pointer is on the last item.
void hand_cursor_on_hover();

// Draws `text` vertically centred in a row at `pos`; returns the width drawn.
float draw_text(ImDrawList* draw, const FontAt& f, ImVec2 pos, std::string_view text, Color32 color,
                float room);

// A frameless button showing `text`, one row high. `id` is unique within the row.
bool frameless_button(const FontAt& f, std::string_view text, std::string_view id, Color32 color,
                      Color32 hover_color);

// The advances of a font's characters at the size it is drawn.
GlyphWidths glyph_widths(const FontAt& f);

// The part of a cell's text that wraps: at most MAX_WRAPPED_BYTES, cut between characters.
std::string_view wrapped_part(std::string_view text);

// Draws the runs of `text` on one line at the cursor, cut at MAX_TEXT_EXTENT; returns the width.
float draw_styled_line(const FontAt& f, const StyledText& text);

// Draws the runs of `cell.styled` wrapped at `width` at the cursor: the first line where a
// one-line row has its text, the others `f.size` below each other; a run's background covers
// its part of each line. Lines outside the clip rectangle are skipped. Returns the text's box.
ImVec2 draw_wrapped_text(const FontAt& f, float width, CellText& cell);

}  // namespace trelvik
