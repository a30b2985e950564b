/*
 * Helpers for placing windows, testing the pointer and drawing small widgets with ImGui. The
 * drawing helpers act on the current window and cursor, so they must be called inside a frame with
 * a window begun. They undo their own font and colour changes before returning, whereas
 * begin_view_window leaves its window open for the caller to end.
 */
#include "app/util.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>

#include "app/style.hpp"
#include "base/log.hpp"

namespace trelvik::util {
namespace {

constexpr float NO_BODY_FONT_SIZE = 14;
constexpr auto logger = logging::module_logger<"trelvik::util">;

// The current region's available rectangle: from the cursor to the end of the content region.
ImRect available_rect() {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    return ImRect(min, ImVec2(min.x + avail.x, min.y + avail.y));
}

}  // namespace

ui::RichText icon(std::string text) { return {std::move(text), ui::TextStyle::Icon, std::nullopt}; }

float get_body_font_size(const ui::UiContext& ui) {
    if (!ui.font(ui::TextStyle::Body)) return NO_BODY_FONT_SIZE;
    return ui::point_size(ui::TextStyle::Body);
}

float get_row_height(const ui::UiContext& ui) { return get_body_font_size(ui) * 1.4f; }

// Centres by halving both extents: on a screen from (0, 0) to (1920, 1080), a 300 by 80 window
// goes to (810, 500). A window larger than the screen starts before screen_min, as nothing is
// clamped.
WindowPlacement get_wnd_center_pos(ImVec2 screen_min, ImVec2 screen_max, float w, float h) {
    const float x = (screen_min.x + screen_max.x) / 2 - w / 2;
    const float y = (screen_min.y + screen_max.y) / 2 - h / 2;
    return {ImVec2(w, h), ImVec2(x, y)};
}

WindowPlacement get_wnd_center_pos(float w, float h) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Adding Pos keeps the centre right for a viewport that does not start at (0, 0).
    const ImVec2 max(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y);
    return get_wnd_center_pos(viewport->Pos, max, w, h);
}

WindowPlacement get_wnd_bottom_right_pos() {
    const ImRect rect = available_rect();
    // The offsets include the 900 by 400 size, leaving a gap of 10 at the right and 40 at the
    // bottom.
    return {ImVec2(900, 400), ImVec2(rect.Max.x - 910, rect.Max.y - 440)};
}

bool begin_view_window(std::string_view title, std::string_view id, const WindowPlacement& place,
                       bool* open) {
    // Position and size are only first-time defaults; later the user's own placement stays.
    ImGui::SetNextWindowPos(place.pos, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(place.size, ImGuiCond_FirstUseEver);
    std::string name(title);
    // ImGui takes the window's identity from the part starting at "###", so the title can change
    // without the window losing its place.
    name.append("###").append(id);
    // The caller must call ImGui::End() whatever this returns; false only means the contents can
    // be skipped.
    const bool shown = ImGui::Begin(name.c_str(), open);
    if (ImGui::IsWindowAppearing()) SPDLOG_LOGGER_DEBUG(logger(), "Window opened: {}", title);
    return shown;
}

bool ui_contains_pointer() {
    const ImRect rect = available_rect();
    return rect.Contains(ImGui::GetIO().MousePos);
}

bool ui_under_pointer() {
    // The rectangle test alone ignores overlapping windows; the hover test rules those out. The
    // second flag keeps the result true while an item is held down, as during a drag.
    constexpr ImGuiHoveredFlags flags =
        ImGuiHoveredFlags_RootAndChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem;
    return ui_contains_pointer() && ImGui::IsWindowHovered(flags);
}

void rich_label(const ui::UiContext& ui, const ui::RichText& text) {
    ui::ScopedFont font(ui.fonts(), text.style);
    if (text.color) ImGui::PushStyleColor(ImGuiCol_Text, *text.color);
    ImGui::TextUnformatted(text.text.c_str());
    if (text.color) ImGui::PopStyleColor();
}

bool hyperlink(const ui::UiContext& ui, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, style::to_u32(style::palette(ui).hyperlink));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // Refers to the text drawn above, the last item submitted, and fires on the press of the left
    // button, not its release.
    return ImGui::IsItemClicked();
}

void hover_text(const char* text) {
    // The "%s" keeps percent signs in the text from being read as format codes.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

bool icon_button(const ui::UiContext& ui, const char* icon, const char* hover,
                 ui::TextStyle style, std::optional<Color32> color) {
    ui::ScopedFont font(ui.fonts(), style);
    if (color) ImGui::PushStyleColor(ImGuiCol_Text, style::to_u32(*color));
    // Text after "##" is hidden but counts towards the ID, so buttons with the same icon stay
    // distinct in one window if their hover texts differ.
    const bool clicked = ImGui::Button((std::string(icon) + "##" + hover).c_str());
    if (color) ImGui::PopStyleColor();
    hover_text(hover);
    return clicked;
}

bool icon_button(const ui::UiContext& ui, ui::ToolbarRow& row, const char* icon,
                 const char* hover, bool on) {
    ui::ScopedFont font(ui.fonts(), ui::TextStyle::Icon);
    // Needs the icon font pushed first, because CalcTextSize measures with the current font. The
    // sum is the width the button will have: text plus padding on both sides.
    row.place(ImGui::CalcTextSize(icon).x + 2 * ImGui::GetStyle().FramePadding.x);
    if (on) {
        ImGui::PushStyleColor(ImGuiCol_Button, style::to_u32(style::SELECTION_BLUE));
        ImGui::PushStyleColor(ImGuiCol_Text, style::to_u32(Color32::white()));
    }
    const bool clicked = ImGui::Button((std::string(icon) + "##" + hover).c_str());
    if (on) ImGui::PopStyleColor(2);
    hover_text(hover);
    return clicked;
}

void centred_text(const char* text) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 size = ImGui::CalcTextSize(text);
    const ImVec2 origin = ImGui::GetCursorPos();
    // Text of width 80 in a region 200 wide is indented by 60; text too large for the region
    // starts at the cursor instead of before it.
    ImGui::SetCursorPos(ImVec2(origin.x + std::max(0.0f, (avail.x - size.x) / 2),
                               origin.y + std::max(0.0f, (avail.y - size.y) / 2)));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

bool color_button(const char* id, Color32& color) {
    float rgba[4] = {color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f};
    if (!ImGui::ColorEdit4(id, rgba, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel))
        return false;
    // Adding 0.5 rounds to the nearest step instead of truncating, so 0.5 becomes 128 and channels
    // that were not edited keep their value.
    const auto byte = [](float v) { return uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    color = Color32{byte(rgba[0]), byte(rgba[1]), byte(rgba[2]), byte(rgba[3])};
    return true;
}

}  // namespace trelvik::util
