/*
 * Draws table cell text straight into the window's draw list, either as one line cut at a maximum
 * extent or wrapped over several lines. Both ways walk the text's coloured runs, paint a run's
 * background before its glyphs and return the space used; they do not move ImGui's cursor, so the
 * caller has to reserve that space. The frameless button is the exception, as it submits a real
 * ImGui item.
 */
#include "workspace/components/cell_draw.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "app/style.hpp"
#include "base/text.hpp"
#include "workspace/components/log_data_table.hpp"

namespace trelvik {

// Falls back to ImGui's current font when the style has none; an explicit size wins in both cases.
FontAt font_at(const ui::UiContext& ui, ui::TextStyle style, std::optional<float> size) {
    if (ImFont* font = ui.font(style)) return {font, size.value_or(ui::point_size(style))};
    return {ImGui::GetFont(), size.value_or(ImGui::GetFontSize())};
}

// Stops before the first glyph that would reach `room` and sets `stop` there, so text is cut
// between characters. Negative room counts as none.
float measure(const FontAt& f, const char* begin, const char* end, float room, const char** stop) {
    return f.font->CalcTextSizeA(f.size, std::max(room, 0.0f), 0.0f, begin, end, stop).x;
}

void hand_cursor_on_hover() {
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

float draw_text(ImDrawList* draw, const FontAt& f, ImVec2 pos, std::string_view text, Color32 color,
                float room) {
    const char* stop = nullptr;
    const float width = measure(f, text.data(), text.data() + text.size(), room, &stop);
    const ImVec2 at(pos.x, pos.y + (TABLE_ROW_HEIGHT - f.size) / 2);
    draw->AddText(f.font, f.size, at, style::to_u32(color), text.data(), stop);
    return width;
}

bool frameless_button(const FontAt& f, std::string_view text, std::string_view id, Color32 color,
                      Color32 hover_color) {
    // The label is never shown and only identifies the button, so equal texts need different ids,
    // and the id must fall within the first 63 bytes.
    char label[64];
    const int n = std::snprintf(label, sizeof label, "%.*s##%.*s", int(text.size()), text.data(),
                                int(id.size()), id.data());
    if (n < 0) return false;
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const char* stop = nullptr;
    const float width = measure(f, text.data(), text.data() + text.size(), MAX_TEXT_EXTENT, &stop);
    // InvisibleButton asserts on a zero size, which an empty text would give.
    const ImVec2 size(std::max(width, 1.0f), TABLE_ROW_HEIGHT);
    const bool clicked = ImGui::InvisibleButton(label, size);
    // Hovering is known only once the button is submitted, so the text is drawn afterwards, at the
    // position saved before the cursor moved.
    const Color32 shown = ImGui::IsItemHovered() ? hover_color : color;
    draw_text(ImGui::GetWindowDrawList(), f, pos, text, shown, MAX_TEXT_EXTENT);
    hand_cursor_on_hover();
    return clicked;
}

// The span views the font's own table and must not outlive a rebuild of the atlas. The last value
// scales baked advances to the drawn size: a font baked at 26 and drawn at 13 gives 0.5.
GlyphWidths glyph_widths(const FontAt& f) {
    const ImVector<float>& advances = f.font->IndexAdvanceX;
    return {std::span<const float>(advances.Data, size_t(advances.Size)), f.font->FallbackAdvanceX,
            f.size / f.font->FontSize};
}

std::string_view wrapped_part(std::string_view text) { return utf8_head(text, MAX_WRAPPED_BYTES); }

float draw_styled_line(const FontAt& f, const StyledText& text) {
    const std::string_view all = text.text();
    // A record of several lines (a log store's body with its stack trace) shows its first line
    // in a row of one line, with a mark that more follows; the detail view shows it whole.
    // Only the bytes that can reach the cell's extent are looked at (a glyph is at least a pixel
    // wide and at most four bytes long), so a line of a megabyte costs no scan per frame.
    const std::string_view drawable = all.substr(0, size_t(MAX_TEXT_EXTENT) * 4);
    // Without a line break find() returns npos and the minimum becomes the whole length, so no
    // mark is drawn. "error\nat main" gives 5 of 13 bytes, and the mark follows.
    const size_t line_end = std::min(drawable.find('\n'), all.size());
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    float x = pos.x;
    std::optional<Color32> last_color;
    for (const StyledText::Run& run : text.runs) {
        const float room = pos.x + MAX_TEXT_EXTENT - x;
        // Stopping here relies on the runs being in text order.
        if (room <= 0 || run.start >= line_end) break;
        last_color = run.color;
        const std::string_view part =
            all.substr(run.start, std::min<size_t>(run.end, line_end) - run.start);
        const char* stop = nullptr;
        const float width = measure(f, part.data(), part.data() + part.size(), room, &stop);
        if (run.background) {
            draw->AddRectFilled(ImVec2(x, pos.y), ImVec2(x + width, pos.y + TABLE_ROW_HEIGHT),
                                style::to_u32(*run.background));
        }
        draw_text(draw, f, ImVec2(x, pos.y), part, run.color, room);
        x += width;
    }
    // The mark takes the colour of the last run drawn and is left out when the extent is used up.
    if (last_color && line_end < all.size() && x < pos.x + MAX_TEXT_EXTENT)
        x += draw_text(draw, f, ImVec2(x, pos.y), " \u2026", *last_color,
                       pos.x + MAX_TEXT_EXTENT - x);
    return x - pos.x;
}

ImVec2 draw_wrapped_text(const FontAt& f, float width, CellText& cell) {
    const StyledText& text = cell.styled;
    const std::string_view all = wrapped_part(text.text());
    // Line starts, ranges and pieces are rebuilt on each call into the cell's own vectors, which
    // keep their capacity. All are byte offsets into `all`, not pointers.
    wrap_lines(all, width, glyph_widths(f), cell.line_starts);
    cell.ranges.clear();
    for (const StyledText::Run& run : text.runs) cell.ranges.push_back({run.start, run.end});
    cut_at_lines(cell.ranges, cell.line_starts, all.size(), cell.pieces);

    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float clip_top = draw->GetClipRectMin().y;
    const float clip_bottom = draw->GetClipRectMax().y;
    const size_t lines = cell.line_starts.size();
    const float height = wrapped_row_height(lines, f.size);
    float widest = 0;
    float x = pos.x;
    // SIZE_MAX matches no line, so the first piece sets both the line and x.
    size_t line = SIZE_MAX;
    for (const LinePiece& piece : cell.pieces) {
        if (piece.line != line) line = piece.line, x = pos.x;
        const float text_y = pos.y + (TABLE_ROW_HEIGHT - f.size) / 2 + float(line) * f.size;
        // Pieces come in line order, so the first one below the clip ends the loop. Lines above it
        // are skipped whole, so x needs no advance there; the height still counts every line.
        if (text_y >= clip_bottom) break;
        if (text_y + f.size < clip_top) continue;
        const char* begin = all.data() + piece.start;
        const char* end = all.data() + piece.end;
        const float piece_width = f.font->CalcTextSizeA(f.size, FLT_MAX, 0, begin, end).x;
        const StyledText::Run& run = text.runs[piece.run];
        if (run.background) {
            // The first line's background reaches up to the row's top and the last one's down to
            // its bottom, so a highlighted cell shows no gaps.
            const float top = line == 0 ? pos.y : text_y;
            const float bottom = line + 1 == lines ? pos.y + height : text_y + f.size;
            draw->AddRectFilled(ImVec2(x, top), ImVec2(x + piece_width, bottom),
                                style::to_u32(*run.background));
        }
        draw->AddText(f.font, f.size, ImVec2(x, text_y), style::to_u32(run.color), begin, end);
        x += piece_width;
        widest = std::max(widest, x - pos.x);
    }
    cell.natural_width = widest;
    // Once wrapped, the drawn width only reflects the current column, so the text is measured
    // again unwrapped, up to the cap.
    if (lines > 1) {
        const char* stop = nullptr;
        cell.natural_width = std::min(
            measure(f, all.data(), all.data() + all.size(), MAX_WRAPPED_COLUMN_WIDTH, &stop),
            MAX_WRAPPED_COLUMN_WIDTH);
    }
    return ImVec2(lines > 1 ? width : widest, height);
}

}  // namespace trelvik
