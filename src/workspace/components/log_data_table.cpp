#include "workspace/components/log_data_table.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cfloat>
#include <cmath>

#include "app/style.hpp"
#include "app/util.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "processing/search.hpp"
#include "workspace/components/cell_draw.hpp"
#include "workspace/components/level_marks.hpp"

namespace trelvik {
namespace {

constexpr const char* LOG_TARGET = "trelvik::components::log_data_table";
constexpr float LINE_FONT_SIZE = 12;
constexpr float DEFAULT_HEADER_HEIGHT = 20;
// Wrapped rows: the heights kept at most, and the scroll range the rows above and below the view
// get at most (offsets stay exact integers in floats).
constexpr size_t MAX_MEASURED_ROWS = 200'000;
constexpr float MAX_SCROLL_HEIGHT = 4'000'000;

Color32 to_color32(const ImVec4& c) {
    const auto channel = [](float v) { return uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return {channel(c.x), channel(c.y), channel(c.z), channel(c.w)};
}

// The table's hover style: the text of a hovered widget is brighter (darker in the light
// theme) and the widget gets a thin outline, 0.4 points wide. ImGui draws no line thinner than
// a pixel, so the outline is a pixel at 40 % of its colour's opacity.
Color32 hovered_text_color(bool dark_mode) {
    return dark_mode ? Color32::gray(240) : Color32::gray(110);
}

constexpr float HOVER_OUTLINE_WIDTH = 0.4f;

Color32 hover_outline_color(bool dark_mode) {
    Color32 color = dark_mode ? Color32::gray(90) : Color32::gray(150);
    color.a = uint8_t(std::lround(255 * HOVER_OUTLINE_WIDTH));
    return color;
}

// Outlines the last item while the pointer is on it.
void outline_if_hovered(bool dark_mode) {
    if (!ImGui::IsItemHovered()) return;
    ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                        style::to_u32(hover_outline_color(dark_mode)));
}

// "<row + 1>", followed by a blank and the bookmark icon when bookmarked, and by a blank and an
// elbow arrow on a later record of a line too long for one.
std::string_view line_number_text(size_t row, bool bookmarked, bool continuation,
                                  std::array<char, 32>& buf) {
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + 16, row + 1);
    if (ec != std::errc()) return {};
    const auto append = [&end](std::string_view suffix) {
        end = std::copy(suffix.begin(), suffix.end(), end);
    };
    if (bookmarked) append(" \uE0EA");
    if (continuation) append(" \uE046");
    return {buf.data(), size_t(end - buf.data())};
}

// The Matches cell: the icons of the line's existing searches, or the placeholder.
void matches_cell(const ui::UiContext& ui, const LogData& line) {
    const float size = util::get_body_font_size(ui) + 1;
    const FontAt f = font_at(ui, ui::TextStyle::Body, size);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    float x = pos.x;
    int count = 0;
    line.for_each_search_ref([&](const std::weak_ptr<Search>& ref) {
        const std::shared_ptr<Search> search = ref.lock();
        if (!search) return;
        const auto look = search->look();
        if (count++ > 0) x += 1 - size / 2;
        x += draw_text(draw, f, ImVec2(x, pos.y), look->icon, look->color, MAX_TEXT_EXTENT);
    });
    if (count == 0) {
        no_highlighter_icon(ui, size);
        return;
    }
    ImGui::Dummy(ImVec2(std::max(x - pos.x, 1.0f), TABLE_ROW_HEIGHT));
    if (!ImGui::IsItemHovered()) return;
    std::string names;
    line.for_each_search_ref([&](const std::weak_ptr<Search>& ref) {
        const std::shared_ptr<Search> search = ref.lock();
        if (!search) return;
        if (!names.empty()) names += " / ";
        names += search->look()->name;
    });
    ImGui::SetTooltip("%s", names.c_str());
}

// A button of the Actions cell, in the table's hover style (the text colour follows the hover
// of the last frame: ImGui draws a button's text before it knows).
bool action_button(const char* label, const char* hover_text, bool dark_mode) {
    const bool hovered = ImGui::GetCurrentContext()->HoveredIdPreviousFrame == ImGui::GetID(label);
    if (hovered)
        ImGui::PushStyleColor(ImGuiCol_Text, style::to_u32(hovered_text_color(dark_mode)));
    const bool clicked = ImGui::Button(label, ImVec2(0, TABLE_ROW_HEIGHT));
    if (hovered) ImGui::PopStyleColor();
    outline_if_hovered(dark_mode);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover_text);
    hand_cursor_on_hover();
    return clicked;
}

// The Actions cell: "Show in log" and, for bookmark lists, "Delete bookmark".
void actions_cell(bool show_delete_bookmark, const ui::UiContext& ui, const LogDataRef& line,
                  TableResponse& response) {
    ui::ScopedFont font(ui.fonts(), ui::TextStyle::Icon);  // the style of util::icon
    // The labels are literals (CROSSHAIR_SIMPLE and TRASH) so that no row allocates.
    if (action_button("\uE1D8##show_in_log", "Show in log", ui.dark_mode()))
        response.row_action = ShowInLog{line->id()};
    if (!show_delete_bookmark) return;
    ImGui::SameLine();
    if (action_button("\uE4A6##delete_bookmark", "Delete bookmark", ui.dark_mode()))
        response.bookmark_request = line;
}

// The Line cell: the row's number, which toggles the line's bookmark when `bookmark_on_click`.
// `followers` lines after it continue the line's record: "+N" beside the number.
void line_cell(bool bookmark_on_click, const ui::UiContext& ui, const BookmarkIds* bookmarks,
               const CellLook& look, std::optional<size_t> row, size_t followers,
               const LogDataRef& line, TableResponse& response) {
    std::array<char, 32> buf;
    if (!row) {
        ImGui::TextDisabled("-");
        return;
    }
    if (!bookmark_on_click) {
        const std::string_view text = line_number_text(*row, false, false, buf);
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        if (followers == 0) return;
        ImGui::SameLine(0, 4);
        ImGui::TextDisabled("+%zu", followers);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%zu more %s of this record follow", followers,
                              followers == 1 ? "line" : "lines");
        return;
    }
    const bool bookmarked = bookmarks && bookmarks->contains(line->id());
    const std::string_view text = line_number_text(*row, bookmarked, line->continuation(), buf);
    const FontAt f = font_at(ui, ui::TextStyle::Icon, LINE_FONT_SIZE);
    if (frameless_button(f, text, "line", look.text_color, hovered_text_color(look.dark_mode)))
        response.bookmark_request = line;
    outline_if_hovered(look.dark_mode);
}

ImGuiTableColumnFlags column_flags(const ColumnDef& def) {
    ImGuiTableColumnFlags flags =
        def.width.clip ? ImGuiTableColumnFlags_WidthStretch : ImGuiTableColumnFlags_WidthFixed;
    if (def.width.resizable == false) flags |= ImGuiTableColumnFlags_NoResize;
    return flags;
}

// An id for the table's columns: their titles in order.
ImGuiID layout_id(std::span<const ColumnDef* const> columns) {
    ImGuiID id = 0;
    for (const ColumnDef* def : columns) id = ImHashStr(def->title.c_str(), def->title.size(), id);
    return id;
}

// The key under which the table keeps the content width of a column seen in the last frame.
ImGuiID content_width_key(int column) { return ImGui::GetCurrentWindow()->GetID(column); }

// Widens the fixed columns to the content they showed in the last frame and to their title
// (never narrower than the user or the initial width made them). Must run before the table's
// layout is locked.
void fit_columns_to_content(std::span<const ColumnDef* const> drawn) {
    ImGuiTable* table = ImGui::GetCurrentTable();
    if (table->MinColumnWidth <= 0) return;  // a new table: laid out once first
    ImGuiStorage* storage = ImGui::GetStateStorage();
    for (size_t n = 0; n < drawn.size(); ++n) {
        if (drawn[n]->width.clip) continue;
        float want = std::max(storage->GetFloat(content_width_key(int(n)), 0),
                              ImGui::CalcTextSize(drawn[n]->title.c_str()).x);
        if (drawn[n]->width.max >= 0) want = std::min(want, drawn[n]->width.max);
        const ImGuiTableColumn& column = table->Columns[int(n)];
        if (column.WidthRequest > 0 && want > column.WidthRequest + 0.5f)
            ImGui::TableSetColumnWidth(int(n), want);
    }
}

// The table's width: the view's, or more where a column would be narrower than its minimum
// (Content: 200) beside the fixed columns; the view then scrolls sideways. Columns that fill
// the room left get their widths in the table's layout, so the last frame's widths tell how
// much is missing (0: the view's width). Asks for a frame when the width changes.
float table_width(std::span<const ColumnDef* const> drawn, ImGuiID table_id,
                  const ui::UiContext& ui) {
    const ImGuiTable* last = ImGui::TableFindByID(table_id);
    if (!last || last->ColumnsCount != int(drawn.size())) return 0;
    float missing = 0;
    for (size_t n = 0; n < drawn.size(); ++n) {
        const ImGuiTableColumn& column = last->Columns[int(n)];
        if (drawn[n]->width.min <= 0 || !(column.Flags & ImGuiTableColumnFlags_WidthStretch))
            continue;
        missing += drawn[n]->width.min - column.WidthGiven;
    }
    const float last_width = last->OuterRect.GetWidth();
    const float width = std::max(last_width + missing, ImGui::GetContentRegionAvail().x);
    if (std::abs(width - last_width) > 0.5f) ui.request_repaint();
    return width;
}

// A wheel scroll moves by a few text lines, which rarely ends on a row: the scroll is rounded to
// the nearest row so that the first row in view starts right under the header.
void snap_to_row(float pitch, const ui::UiContext& ui) {
    const float y = ImGui::GetScrollY();
    const float snapped = std::min(std::round(y / pitch) * pitch, ImGui::GetScrollMaxY());
    if (std::abs(snapped - y) < 0.5f) return;
    ImGui::SetScrollY(snapped);
    ui.request_repaint();
}


bool wraps(const ColumnDef& def) {
    return def.column.kind() == LogColumn::Kind::Content ||
           def.column.kind() == LogColumn::Kind::Custom;
}

// The width a cell of the current table's `column` has for its text.
// The narrowest text a column wraps at: eight characters.
constexpr const char* MIN_WRAP_TEXT = "MMMMMMMM";

float column_work_width(int column) {
    const ImGuiTableColumn& c = ImGui::GetCurrentTable()->Columns[column];
    return std::max(c.WorkMaxX - c.WorkMinX, 1.0f);
}

// Moves the row just begun (before its first cell) down by `by` points, as ImGui's list
// clipper does for the rows it skips.
void seek_row(float by) {
    ImGuiTable* table = ImGui::GetCurrentTable();
    table->RowPosY1 += by;
    table->RowPosY2 += by;
}

bool scrollbar_dragged() {
    return ImGui::GetActiveID() ==
           ImGui::GetWindowScrollbarID(ImGui::GetCurrentWindow(), ImGuiAxis_Y);
}

// The scroll range a row off the view stands for: the mean pitch, less in a log so long that
// its rows would exceed MAX_SCROLL_HEIGHT.
float virtual_pitch(size_t rows, float mean) {
    return std::min(mean, MAX_SCROLL_HEIGHT / float(std::max<size_t>(rows, 1)));
}

}  // namespace

void no_highlighter_icon(const ui::UiContext& ui, float size) {
    const FontAt f = font_at(ui, ui::TextStyle::Body, size);
    const Color32 color = ui.dark_mode() ? Color32::rgb(49, 49, 53) : Color32::gray(200);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float width = draw_text(ImGui::GetWindowDrawList(), f, pos, SEARCH_ICON, color,
                                  MAX_TEXT_EXTENT);
    ImGui::Dummy(ImVec2(std::max(width, 1.0f), TABLE_ROW_HEIGHT));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("No match");
}

// ---------------------------------------------------------------------------------------------
// The table

namespace {

using DrawnColumns = std::array<const ColumnDef*, IMGUI_TABLE_MAX_COLUMNS>;

// The visible, not hidden columns in order, at most as many as ImGui's table takes.
std::span<const ColumnDef* const> drawn_columns(const TableArgs& args, DrawnColumns& drawn) {
    size_t count = 0;
    for (const ColumnDef& def : args.columns) {
        if (!def.visible || (args.hidden && args.hidden->contains(def.column))) continue;
        if (count == drawn.size()) break;
        drawn[count++] = &def;
    }
    return {drawn.data(), count};
}

// The header row, `height` points high.
void draw_header(std::span<const ColumnDef* const> drawn, float height) {
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, height);
    for (size_t n = 0; n < drawn.size(); ++n) {
        ImGui::TableSetColumnIndex(int(n));
        ImGui::TableHeader(drawn[n]->title.c_str());
    }
}

// Keeps the content widths the rows of this frame needed, for the next frame's layout, and
// asks for that frame where a fixed column must grow (longer line numbers after a scroll, say),
// or a quiet log keeps them cut.
void store_content_widths(std::span<const ColumnDef* const> drawn,
                          std::span<const float> content_widths, const ui::UiContext& ui) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiTable* table = ImGui::GetCurrentTable();
    for (size_t n = 0; n < drawn.size(); ++n) {
        storage->SetFloat(content_width_key(int(n)), content_widths[n]);
        const ImGuiTableColumn& column = table->Columns[int(n)];
        if (!drawn[n]->width.clip && content_widths[n] > column.WidthRequest + 0.5f &&
            (drawn[n]->width.max < 0 || column.WidthRequest < drawn[n]->width.max))
            ui.request_repaint();
    }
}

}  // namespace

void LogDataTable::scroll_to(size_t row, bool flash) { scroll_request_ = ScrollRequest{row, flash}; }

TableResponse LogDataTable::show(const ui::UiContext& ui, const TableArgs& args) {
    // The row menu belongs to the window the table is drawn in, not to a row: it stays open
    // while the row scrolls away (a followed log) and is drawn after the rows every frame.
    row_menu_id_ = ImGui::GetID("##row_menu");
    TableResponse response;
    draw(ui, args, response);
    show_row_menu(response);
    response.first_visible_row = first_visible_row_;
    response.last_visible_row = last_visible_row_;
    return response;
}

void LogDataTable::show_row_menu(TableResponse& response) {
    constexpr ImGuiWindowFlags MENU_FLAGS = ImGuiWindowFlags_AlwaysAutoResize |
                                            ImGuiWindowFlags_NoTitleBar |
                                            ImGuiWindowFlags_NoSavedSettings;
    if (!ImGui::BeginPopupEx(row_menu_id_, MENU_FLAGS)) {
        menu_line_.reset();  // dismissed, or never opened
        return;
    }
    if (ImGui::MenuItem("Configure custom columns")) {
        // A table made anew each frame has forgotten the line; its owner takes no action.
        if (menu_line_) response.context_menu_action = ConfigureCustomColumns{*menu_line_};
        menu_line_.reset();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

std::optional<size_t> LogDataTable::take_scroll(const TableArgs& args) {
    static const auto logger = logging::get(LOG_TARGET);
    const bool follow_turned_on = args.follow && !followed_;
    followed_ = args.follow;
    // A scroll request lasts one frame.
    if (const std::optional<ScrollRequest> request = std::exchange(scroll_request_, std::nullopt)) {
        if (request->flash) {
            flash_row_ = request->row;
            flash_since_ = args.now;
        }
        const size_t first = first_visible_row_.value_or(0);
        const bool in_sight =
            request->flash && request->row >= first && request->row <= last_visible_row_;
        if (in_sight) return std::nullopt;
        SPDLOG_LOGGER_DEBUG(logger, "Scroll to row: {}. Current range: {}-{}.", request->row,
                            first, last_visible_row_);
        return request->row;
    }
    if (follow_turned_on) return args.rows.size();
    return std::nullopt;
}

void LogDataTable::draw(const ui::UiContext& ui, const TableArgs& args, TableResponse& response) {
    if (flash_since_ && args.now - *flash_since_ >= FLASH_DURATION) flash_since_.reset();
    // A flash ends by itself: one frame when it expires, also on a quiet log.
    if (flash_since_)
        ui.request_repaint_after(
            std::chrono::duration<double>(*flash_since_ + FLASH_DURATION - args.now).count());

    const ImGuiStyle& im_style = ImGui::GetStyle();
    const float pitch = TABLE_ROW_HEIGHT + im_style.ItemSpacing.y;
    FrameChange change;
    change.scroll_row = take_scroll(args);
    DrawnColumns storage{};
    const std::span<const ColumnDef* const> drawn = drawn_columns(args, storage);
    // Other columns make another table (see below), which starts at its top: it is shown at the
    // row the last one showed first, or at the end while following. Turning wrapping on or off
    // keeps that row at the top as well.
    // Forgetting the columns' widths makes a new table as well: ImGui keeps a table's widths
    // once the user has set them.
    if (std::exchange(reset_columns_, false)) ++column_generation_;
    const ImGuiID layout = ImHashData(&column_generation_, sizeof column_generation_,
                                      layout_id(drawn));
    const bool wrap_changed = args.wrap != std::exchange(wrapped_, args.wrap);
    change.layout_changed = layout != shown_layout_ || wrap_changed;
    if (change.layout_changed && shown_layout_ != 0 && !change.scroll_row && !args.follow)
        change.scroll_row = first_visible_row_.value_or(0);
    shown_layout_ = layout;
    last_visible_row_ = 0;
    first_visible_row_.reset();

    // ImGui cannot draw a table without columns.
    if (drawn.empty()) return;

    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding,
                        ImVec2(im_style.CellPadding.x, im_style.ItemSpacing.y / 2));
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_ScrollY |
                                      ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_RowBg |
                                      ImGuiTableFlags_SizingFixedFit;
    // ImGui keeps a table's column widths by position: a table of other columns (a column set
    // applied, a column hidden) gets an id of its own, so that it does not take over the widths
    // of the columns that stood at those positions. Going back to a layout finds its widths.
    ImGui::PushID(int(layout));
    const float width = table_width(drawn, ImGui::GetID("##log_data_table"), ui);
    if (ImGui::BeginTable("##log_data_table", int(drawn.size()), flags, ImVec2(width, 0))) {
        ImGui::TableSetupScrollFreeze(0, 1);
        for (const ColumnDef* def : drawn)
            ImGui::TableSetupColumn(def->title.c_str(), column_flags(*def), def->width.initial);
        fit_columns_to_content(drawn);

        change.grew = args.rows.size() != shown_rows_;
        shown_rows_ = args.rows.size();
        // A view made shorter (a chart shown above it) must also keep its last row in sight.
        const float view_height = ImGui::GetWindowHeight();
        change.resized = view_height != shown_height_;
        shown_height_ = view_height;
        if (!args.wrap) scroll_unwrapped(ui, args, change, pitch);

        draw_header(drawn, ui.font(ui::TextStyle::Heading)
                               ? ui::point_size(ui::TextStyle::Heading)
                               : DEFAULT_HEADER_HEIGHT);
        if (args.wrap)
            draw_wrapped_rows(ui, args, drawn, change, response);
        else
            draw_rows(ui, args, drawn, pitch, response);
        ImGui::EndTable();
    }
    ImGui::PopID();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
}

void LogDataTable::scroll_unwrapped(const ui::UiContext& ui, const TableArgs& args,
                                    const FrameChange& change, float pitch) {
    // Follow: while the view was at its end when this frame started, keep it there, so that
    // rows added since are scrolled into view. ImGui applies a scroll, and measures the grown
    // content, in the next frame: each scroll asks for that frame, so the last rows show without
    // anyone touching the window.
    const bool at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 0.5f;
    if (change.scroll_row) {
        ImGui::SetScrollY(float(*change.scroll_row) * pitch);
        ui.request_repaint();
    } else if (args.follow &&
               ((at_bottom && change.grew) || change.resized || change.layout_changed)) {
        ImGui::SetScrollY(float(args.rows.size()) * pitch);
        ui.request_repaint();
    } else if (ImGui::GetIO().MouseWheel != 0 && ImGui::IsWindowHovered() && !at_bottom) {
        snap_to_row(pitch, ui);
    }
}

CellLook LogDataTable::cell_look(const ui::UiContext& ui, const TableArgs& args) const {
    CellLook look{to_color32(ImGui::GetStyle().Colors[ImGuiCol_Text]), ui.dark_mode(),
                  args.highlight_matches, std::nullopt};
    if (flash_since_) look.flash_row = flash_row_;
    return look;
}

void LogDataTable::draw_rows(const ui::UiContext& ui, const TableArgs& args,
                             std::span<const ColumnDef* const> drawn, float pitch,
                             TableResponse& response) {
    const CellLook look = cell_look(ui, args);
    std::array<float, IMGUI_TABLE_MAX_COLUMNS> content_widths{};
    ImGuiListClipper clipper;
    clipper.Begin(int(std::min<size_t>(args.rows.size(), INT32_MAX)), pitch);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const size_t row = size_t(i);
            if (!first_visible_row_) first_visible_row_ = row;
            last_visible_row_ = std::max(last_visible_row_, row);
            ImGui::TableNextRow(ImGuiTableRowFlags_None, pitch);
            draw_row(ui, args, look, drawn, nullptr, row, content_widths, response);
        }
    }
    clipper.End();
    store_content_widths(drawn, content_widths, ui);
}

// What measuring a wrapped row needs: the wrap width of each drawn column (0: not wrapped), the
// text font and the row's spacing.
struct LogDataTable::Measure {
    const TableArgs& args;
    std::span<const ColumnDef* const> drawn;
    RowHeights& heights;
    CellText& scratch;
    FontAt font;
    GlyphWidths glyphs;
    float spacing = 0;
    std::array<float, IMGUI_TABLE_MAX_COLUMNS> widths{};

    std::optional<float> wrap_width(size_t column) const {
        return widths[column] > 0 ? std::optional(widths[column]) : std::nullopt;
    }
    // What the heights depend on besides the text: the widths, the font and its size.
    uint64_t key(ImGuiID layout) const {
        ImGuiID key = ImHashData(widths.data(), sizeof(float) * drawn.size(), layout);
        key = ImHashData(&font.font, sizeof font.font, key);
        return uint64_t(ImHashData(&font.size, sizeof font.size, key)) << 32 | drawn.size();
    }
    // The height of `row` with its spacing: measured once, then from `heights`.
    float operator()(size_t row) {
        const LogData& line = *args.rows[row];
        if (const std::optional<float> known = heights.find(line.id())) return *known;
        const CellLook plain{Color32::gray(0), false, false, std::nullopt};
        size_t lines = 1;
        for (size_t n = 0; n < drawn.size(); ++n) {
            if (widths[n] <= 0 || !cell_text(plain, *drawn[n], row, line, scratch)) continue;
            wrap_lines(wrapped_part(scratch.styled.text()), widths[n], glyphs, scratch.line_starts);
            lines = std::max(lines, scratch.line_starts.size());
        }
        const float pitch = wrapped_row_height(lines, font.size) + spacing;
        heights.add(line.id(), pitch);
        return pitch;
    }
};

void LogDataTable::draw_row(const ui::UiContext& ui, const TableArgs& args, const CellLook& look,
                            std::span<const ColumnDef* const> drawn, const Measure* wrap,
                            size_t row, std::span<float> content_widths,
                            TableResponse& response) {
    ImGui::PushID(int(row));
    const LogDataRef& line = args.rows[row];
    const float row_top = ImGui::GetCurrentTable()->RowPosY1;
    float row_bottom = row_top + TABLE_ROW_HEIGHT;
    for (size_t n = 0; n < drawn.size(); ++n) {
        ImGui::TableSetColumnIndex(int(n));
        const float start_x = ImGui::GetCursorScreenPos().x;
        const std::optional<float> wrap_width = wrap ? wrap->wrap_width(n) : std::nullopt;
        ImGui::PushID(int(n));
        cell_.natural_width = 0;
        draw_cell(ui, args, look, *drawn[n], row, line, wrap_width, response);
        ImGui::PopID();
        row_bottom = std::max(row_bottom, ImGui::GetItemRectMax().y);
        float used = ImGui::GetItemRectMax().x - start_x;
        // A wrapped column of fixed width grows to the unwrapped text, up to a limit.
        if (wrap_width && !drawn[n]->width.clip) used = cell_.natural_width;
        content_widths[n] = std::max(content_widths[n], used);
    }
    open_menu_on_empty_part(line, row_top, row_bottom);
    ImGui::PopID();
}

// A right click anywhere on the row, beside its texts as well, opens the row menu on its line.
void LogDataTable::open_menu_on_empty_part(const LogDataRef& line, float top, float bottom) {
    if (!ImGui::IsMouseReleased(ImGuiMouseButton_Right)) return;
    if (!ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup)) return;
    const ImVec2 mouse = ImGui::GetMousePos();
    const ImRect& work = ImGui::GetCurrentTable()->WorkRect;
    if (mouse.y < top || mouse.y >= bottom || mouse.x < work.Min.x || mouse.x >= work.Max.x)
        return;
    if (menu_line_ && *menu_line_ == line && ImGui::IsPopupOpen(row_menu_id_, 0)) return;
    menu_line_ = line;
    ImGui::OpenPopupEx(row_menu_id_);
}

void LogDataTable::draw_cell(const ui::UiContext& ui, const TableArgs& args, const CellLook& look,
                             const ColumnDef& def, size_t row, const LogDataRef& line,
                             std::optional<float> wrap_width, TableResponse& response) {
    switch (def.column.kind()) {
        case LogColumn::Kind::Line: {
            const std::optional<size_t> number =
                args.numbered_by ? args.numbered_by->row_of(*line) : std::optional(row);
            const size_t followers = args.count_record_lines && number && !line->joined()
                                         ? args.numbered_by->record_lines_after(*number)
                                         : 0;
            line_cell(options_.bookmark_on_line_click, ui, args.bookmarks, look, number,
                      followers, line, response);
            break;
        }
        case LogColumn::Kind::Matches: matches_cell(ui, *line); break;
        case LogColumn::Kind::Actions:
            actions_cell(options_.show_delete_bookmark, ui, line, response);
            break;
        default:
            if (cell_text(look, def, row, *line, cell_))
                detail_view_click_handler(ui, row, line, wrap_width, response);
            break;
    }
}

void LogDataTable::detail_view_click_handler(const ui::UiContext& ui, size_t row,
                                             const LogDataRef& line,
                                             std::optional<float> wrap_width,
                                             TableResponse& response) {
    const FontAt f = font_at(ui, cell_.styled.style);
    const ImVec2 size = wrap_width ? draw_wrapped_text(f, *wrap_width, cell_)
                                   : ImVec2(draw_styled_line(f, cell_.styled), TABLE_ROW_HEIGHT);
    const bool clicked = ImGui::InvisibleButton("##cell", ImVec2(std::max(size.x, 1.0f), size.y));
    // A right click opens the table's row menu on this line (also over an open menu, as a
    // context menu does).
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Right) &&
        ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup)) {
        menu_line_ = line;
        ImGui::OpenPopupEx(row_menu_id_);
    }
    outline_if_hovered(ui.dark_mode());
    hand_cursor_on_hover();
    if (clicked) {
        response.selected_row = row;
        response.row_action = Select{line->id()};
    }
}

// ---------------------------------------------------------------------------------------------
// Wrapped rows
//
// Rows of different heights cannot be found from a scroll offset without the height of every
// row above, which a log of millions of lines cannot afford each frame. The view is kept as
// `anchor_` instead (the row at the top and how far it is scrolled above the top), and only the
// rows drawn are measured (RowHeights keeps them). ImGui's scroll offset only places the
// scrollbar: the rows above the anchor count at the mean height measured, compressed so that
// the whole stays within the floats' exact integers. Each frame draws the anchor row where the
// anchor says, whatever ImGui's offset is, and then sets the offset that stands for the anchor;
// a change to the offset that the table did not make is the scrollbar, dragged or clicked, and
// jumps to the row at that place. The wheel moves the anchor by its own step in points.

void RowHeights::set_key(uint64_t key) {
    if (key == key_) return;
    key_ = key;
    heights_.clear();
    sum_ = 0;
}

std::optional<float> RowHeights::find(const Uuid& id) const {
    const auto found = heights_.find(id);
    if (found == heights_.end()) return std::nullopt;
    return found->second;
}

void RowHeights::add(const Uuid& id, float pitch) {
    // A bound on the memory: wandering through a huge log measures rows without end.
    if (heights_.size() >= MAX_MEASURED_ROWS) {
        heights_.clear();
        sum_ = 0;
    }
    if (heights_.emplace(id, pitch).second) sum_ += pitch;
}

ScrollAnchor LogDataTable::place_anchor(const TableArgs& args, const FrameChange& change,
                                        Measure& measure) {
    const size_t rows = args.rows.size();
    const float scroll = ImGui::GetScrollY();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const bool dragged = scrollbar_dragged();
    if (change.scroll_row) return {*change.scroll_row, 0};
    const bool resized = change.resized || rows_height_changed_;
    if (args.follow && ((at_end_ && change.grew) || resized || change.layout_changed))
        return {rows, 0};
    const float wheel = ImGui::GetIO().MouseWheel;
    if (wheel != 0 && ImGui::IsWindowHovered() && !dragged) {
        // ImGui's own wheel step: five lines of text, at most two thirds of the view.
        const float step =
            std::floor(std::min(5 * window->CalcFontSize(), window->InnerRect.GetHeight() * 0.67f));
        const ScrollAnchor moved = move_anchor(anchor_, -wheel * step, rows, measure);
        return snap_anchor(moved, rows, rows_height_, measure.font.size, measure);
    }
    if (std::abs(scroll - expected_scroll_) < 1) return anchor_;
    // The scrollbar: its ends are the table's ends, and between them the rows at the mean pitch.
    if (scroll <= 0.5f) return {0, 0};
    if (scroll >= ImGui::GetScrollMaxY() - 0.5f) return {rows, 0};
    const float per_row = virtual_pitch(rows, measure.heights.mean(TABLE_ROW_HEIGHT));
    return {std::min(size_t(scroll / per_row), rows), 0};
}

void LogDataTable::draw_wrapped_rows(const ui::UiContext& ui, const TableArgs& args,
                                     std::span<const ColumnDef* const> drawn,
                                     const FrameChange& change, TableResponse& response) {
    const size_t rows = args.rows.size();
    const FontAt font = font_at(ui, ui::TextStyle::Monospace);
    Measure measure{args, drawn, heights_, measure_cell_, font, glyph_widths(font),
                    ImGui::GetStyle().ItemSpacing.y};
    // A column narrower than a few characters does not wrap (one letter a line would fill the
    // view with one row): its text is cut at its edge instead.
    const float narrowest = font.font ? font.font->CalcTextSizeA(font.size, FLT_MAX, 0,
                                                                 MIN_WRAP_TEXT).x
                                      : 0;
    for (size_t n = 0; n < drawn.size(); ++n)
        if (wraps(*drawn[n]) && column_work_width(int(n)) >= narrowest)
            measure.widths[n] = column_work_width(int(n));
    heights_.set_key(measure.key(shown_layout_));

    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The rows' height of the last frame; the first frame guesses it from the view's.
    const float view = rows_height_ > 0 ? rows_height_ : window->InnerRect.GetHeight();
    const float scroll = ImGui::GetScrollY();
    const bool dragged = scrollbar_dragged();
    anchor_ = clamp_anchor(place_anchor(args, change, measure), rows, view, measure);
    at_end_ = true;
    rows_height_changed_ = false;
    expected_scroll_ = scroll;
    if (rows == 0) return;

    const CellLook look = cell_look(ui, args);
    std::array<float, IMGUI_TABLE_MAX_COLUMNS> content_widths{};
    float y = -anchor_.offset;  // the top of the next row, from the top of the rows' view
    size_t row = anchor_.row;
    float rows_top = 0;         // where the rows' view starts on screen
    for (; row < rows && (row == anchor_.row || y < view); ++row) {
        const float pitch = measure(row);
        ImGui::TableNextRow(ImGuiTableRowFlags_None, pitch);
        if (row == anchor_.row) {
            ImGuiTable* table = ImGui::GetCurrentTable();
            // The row starts the table's rows; the scroll offset puts it at the view's top.
            rows_top = table->RowPosY1 + scroll;
            seek_row(scroll - anchor_.offset);
            table->RowBgColorCounter = int(row % 2);  // the stripes stay with their rows
        }
        draw_row(ui, args, look, drawn, &measure, row, content_widths, response);
        y += pitch;
    }
    first_visible_row_ = anchor_.row;
    last_visible_row_ = row - 1;
    at_end_ = row == rows && y <= view + 0.5f;

    // The offset that stands for the anchor, and room below for the rows not drawn (and for
    // that offset, should it lie further down than this frame's).
    const float per_row = virtual_pitch(rows, heights_.mean(TABLE_ROW_HEIGHT));
    const float target = std::floor(float(anchor_.row) * per_row + anchor_.offset);
    float below = float(rows - row) * per_row;
    if (!dragged) below += std::max(target - scroll, 0.0f);
    if (below > 0) ImGui::TableNextRow(ImGuiTableRowFlags_None, below);
    if (!dragged && std::abs(target - scroll) >= 1) {
        ImGui::SetScrollY(target);
        expected_scroll_ = target;
        ui.request_repaint();
    }
    store_content_widths(drawn, content_widths, ui);

    // The rows' view: a wrong guess (the first frame's) is corrected by the next frame.
    rows_height_ = window->InnerClipRect.Max.y - rows_top;
    if (std::abs(rows_height_ - view) > 0.5f) {
        rows_height_changed_ = true;
        ui.request_repaint();
    }
}

}  // namespace trelvik
