/*
 * Draws the saved searches as a filter box above a two-column table, with a row for each search
 * whose name matches. Names, colours and default marks are changed directly in the caller's list.
 * A pressed search button or delete button is only noted in the loop; the deletion is carried out
 * after the table, and the picked search goes back to the caller. `matches` keeps the compiled
 * filter between frames and rebuilds it only when the text has changed.
 */
#include "workspace/saved_searches_view.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "app/style.hpp"
#include "app/util.hpp"
#include "processing/search.hpp"
#include "ui/icons.hpp"

namespace trelvik {
namespace {

using util::hover_text;
using util::icon_button;
using util::color_button;

// Used for the filter box and the table alike, so that their edges line up.
constexpr float MENU_WIDTH = 320;
constexpr float BUTTONS_MIN_WIDTH = 100;
// The filled icon of a default search: yellow.
constexpr Color32 DEFAULT_ICON_COLOR = Color32::rgb(226, 224, 102);

// The width of the four buttons of a row, at least BUTTONS_MIN_WIDTH.
float buttons_width(const ui::UiContext& ui) {
    // CalcTextSize measures with the current font, so the icon font has to be active here.
    ui::ScopedFont font(ui.fonts(), ui::TextStyle::Icon);
    const ImGuiStyle& style = ImGui::GetStyle();
    // Four buttons have three gaps between them, and each button adds its icon and the padding on
    // both sides. With a spacing of 8, a padding of 4 and icons 16 wide this gives 24 + 4 * 24 =
    // 120, which is above the minimum.
    float width = 3 * style.ItemSpacing.x;
    for (const char* icon : {ui::icons::MAGNIFYING_GLASS, ui::icons::PENCIL, ui::icons::STAR,
                             ui::icons::TRASH_SIMPLE})
        width += ImGui::CalcTextSize(icon).x + 2 * style.FramePadding.x;
    return std::max(width, BUTTONS_MIN_WIDTH);
}

// The icon in the search's colour and the name; hovering shows the name and the pattern.
void name_label(const ui::UiContext& ui, const SavedSearch& saved) {
    ui::ScopedFont font(ui.fonts(), ui::TextStyle::Body);
    // The group turns icon and name into one item, so the hover test below covers both.
    ImGui::BeginGroup();
    ImGui::PushStyleColor(ImGuiCol_Text, style::to_u32(saved.color));
    ImGui::TextUnformatted(saved.icon.c_str());
    ImGui::PopStyleColor();
    ImGui::SameLine();
    ImGui::TextUnformatted(saved.name.c_str());
    ImGui::EndGroup();
    if (!ImGui::IsItemHovered()) return;
    const std::string hover =
        saved.name + ": " + saved.query.pattern() + (saved.hide ? " (hides the lines)" : "");
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(hover.c_str());
    ImGui::EndTooltip();
}

}  // namespace

bool SavedSearchesView::matches(std::string_view name) {
    // No expression yet stands for the empty filter, which lists every name.
    if (compiled_filter_ != saved_search_filter) {
        compiled_filter_ = saved_search_filter;
        auto regex =
            Regex::compile(search_box_pattern(compiled_filter_, SearchMode::CaseInsensitive));
        // A pattern that does not compile leaves no expression, and the list then shows every name
        // rather than none. The text is remembered even so, which avoids compiling it again in
        // each frame.
        filter_regex_ = regex ? std::optional<Regex>(std::move(*regex)) : std::nullopt;
    }
    return !filter_regex_ || filter_regex_->is_match(name);
}

std::optional<SavedSearch> SavedSearchesView::show(const ui::UiContext& ui,
                                                   std::vector<SavedSearch>& saved_searches) {
    ImGui::SetNextItemWidth(MENU_WIDTH);
    // The box edits the member in place, so the rows below are already filtered by what was typed
    // in this frame.
    ImGui::InputTextWithHint("##saved_search_filter", "Filter", &saved_search_filter);
    ImGui::Dummy(ImVec2(0, 2));

    // Erasing inside the loop would invalidate the iterators it runs on, so the id is kept until
    // the table is finished.
    std::optional<Uuid> to_delete;
    std::optional<SavedSearch> chosen;
    if (ImGui::BeginTable("saved_searches", 2, ImGuiTableFlags_None, ImVec2(MENU_WIDTH, 0))) {
        ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("buttons", ImGuiTableColumnFlags_WidthFixed, buttons_width(ui));
        const float row_height = util::get_row_height(ui);
        for (SavedSearch& saved : saved_searches) {
            if (!matches(saved.name)) continue;
            // The id comes from the search and not from its position, so the equally named widgets
            // of different rows stay distinct and keep their state when filtering or deleting
            // moves the rows.
            ImGui::PushID(saved.id.to_string().c_str());
            ImGui::TableNextRow(ImGuiTableRowFlags_None, row_height);
            ImGui::TableNextColumn();
            if (saved.editing) {
                color_button("##color", saved.color);
                ImGui::SameLine();
                // A width of -1 stretches the field to the right edge of the column.
                ImGui::SetNextItemWidth(-1);
                // Enter ends the editing, as the pencil button does. Neither has to store the
                // name, because the field writes into `saved.name` itself.
                if (ImGui::InputText("##name", &saved.name, ImGuiInputTextFlags_EnterReturnsTrue))
                    saved.editing = false;
            } else {
                name_label(ui, saved);
            }
            ImGui::TableNextColumn();
            const bool picked =
                saved.hide ? icon_button(ui, ui::icons::EYE_SLASH, HIDE)
                           : icon_button(ui, ui::icons::MAGNIFYING_GLASS, SEARCH);
            // A copy, so it stays valid when the deletion below moves or removes elements of the
            // list.
            if (picked) chosen = saved;
            ImGui::SameLine();
            if (icon_button(ui, ui::icons::PENCIL, saved.editing ? SAVE : EDIT))
                saved.editing = !saved.editing;
            ImGui::SameLine();
            const char* default_hover = saved.hide ? HIDE_DEFAULT : DEFAULT;
            const bool toggled =
                saved.is_default
                    ? icon_button(ui, ui::icons::STAR, default_hover, ui::TextStyle::IconFill,
                                  DEFAULT_ICON_COLOR)
                    : icon_button(ui, ui::icons::STAR, default_hover);
            if (toggled) saved.is_default = !saved.is_default;
            ImGui::SameLine();
            if (icon_button(ui, ui::icons::TRASH_SIMPLE, DELETE)) to_delete = saved.id;
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (to_delete) {
        // Looked up again by id, since the loop kept no iterator; no more than one search goes in
        // a frame.
        const auto found = std::ranges::find(saved_searches, *to_delete, &SavedSearch::id);
        if (found != saved_searches.end()) saved_searches.erase(found);
    }
    return chosen;
}

}  // namespace trelvik
