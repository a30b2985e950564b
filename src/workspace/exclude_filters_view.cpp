/*
 * Draws one clickable chip per exclude filter of a log snapshot and turns clicks into change
 * requests. Each frame, `show` walks the snapshot's filters, draws each through `chip` and passes
 * clicks to `send`, so a chip's look follows the snapshot rather than the click. The context menu
 * outlives a frame, so only the filter's id is kept in `menu_filter_`, and the filter is looked up
 * again on every pass. Saving is not sent as a command but handed back in the response.
 */
#include "workspace/exclude_filters_view.hpp"

#include <imgui.h>

#include "app/style.hpp"
#include "app/util.hpp"
#include "base/log.hpp"
#include "ui/icons.hpp"
#include "ui/tiles.hpp"
#include "workspace/findings_view.hpp"

namespace trelvik {
namespace {

using Change = ChangeExcludeFilter::Change;

constexpr auto logger = logging::module_logger<"trelvik::exclude_filters_view">;

// An outlined chip: the eye-slash icon, then the text; a filter switched off is drawn in the
// disabled text colour. The label is the text, so a chip can be found by what it shows; the id
// is the filter's.
bool chip(const ui::UiContext& ui, const ExcludeFilterState& state, ui::ToolbarRow& row) {
    const std::string whole = exclude_chip_text(state);
    // ImGui hashes only what follows "###", so the chip keeps its identity while its count
    // changes, for example from "12 hidden" to "13 hidden" between press and release.
    const std::string label = whole + "###exclude_" + state.filter->id().to_string();
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    float icon_width = 0;
    {
        // Text is measured in the current font, so the icon's width has to be taken while the icon
        // font is pushed.
        ui::ScopedFont icon(ui.fonts(), ui::TextStyle::Icon);
        icon_width = ImGui::CalcTextSize(ui::icons::EYE_SLASH).x;
    }
    ui::ScopedFont font(ui.fonts(), ui::TextStyle::Body);
    const float gap = ImGui::CalcTextSize(" ").x;
    const float room = row.width() - icon_width - gap - 2 * pad.x;
    const bool cut = ImGui::CalcTextSize(whole.c_str()).x > room;
    const std::string text = cut ? fit_text_with_ellipsis(whole, room) : whole;
    const ImVec2 size(icon_width + gap + ImGui::CalcTextSize(text.c_str()).x + 2 * pad.x,
                      ImGui::GetFrameHeight());
    row.place(size.x);
    const ImVec4 text_colour = state.enabled ? ImGui::GetStyle().Colors[ImGuiCol_Text]
                                             : ImGui::GetStyle().Colors[ImGuiCol_TextDisabled];
    // The frame is the chip's own look: no fill, a border in the text colour.
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Border, text_colour);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    // The button's own label is transparent, because one label cannot mix two fonts; icon and text
    // are painted over it below.
    const bool clicked = ImGui::Button(label.c_str(), size);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(3);

    // The item rectangle is that of the last item submitted, so it is read right after the button.
    const ImVec2 origin(ImGui::GetItemRectMin().x + pad.x, ImGui::GetItemRectMin().y + pad.y);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 colour = ImGui::ColorConvertFloat4ToU32(text_colour);
    {
        ui::ScopedFont icon(ui.fonts(), ui::TextStyle::Icon);
        draw->AddText(origin, colour, ui::icons::EYE_SLASH);
    }
    draw->AddText(ImVec2(origin.x + icon_width + gap, origin.y), colour, text.c_str());
    if (cut)
        util::hover_text((whole + "\n" + ExcludeFiltersView::HOVER).c_str());
    else
        util::hover_text(ExcludeFiltersView::HOVER);
    return clicked;
}

// A failed send is only logged; nothing is retried.
void send(LogCommands& commands, const SearchRef& filter, Change change) {
    const Status sent = commands.change_exclude_filter(filter, change);
    if (!sent)
        SPDLOG_LOGGER_WARN(logger(), "Failed to change exclude filter: {}",
                           sent.error().to_string());
}

}  // namespace

std::string exclude_chip_text(const ExcludeFilterState& state) {
    const std::string name = state.filter->name();
    if (!state.enabled) return name + ": off";
    return name + ": " + std::to_string(state.hidden) + " hidden";
}

SavedSearch to_saved_exclude_filter(const Search& filter) {
    SavedSearch saved = FindingsView::to_saved_search(filter);
    saved.hide = true;
    return saved;
}

ExcludeFiltersResponse ExcludeFiltersView::show(const ui::UiContext& ui, const LogSnapshot& log,
                                                LogCommands& commands, ui::ToolbarRow& row) {
    ExcludeFiltersResponse response;
    const SearchRef* menu_filter = nullptr;
    bool menu_enabled = false;
    for (const ExcludeFilterState& state : log.exclude_filters()) {
        if (chip(ui, state, row))
            send(commands, state.filter, state.enabled ? Change::Disable : Change::Enable);
        // `Button` reacts to the left button only, so the others are asked for here, about the
        // last item drawn, which must still be the chip.
        if (ImGui::IsItemClicked(ImGuiMouseButton_Middle))
            send(commands, state.filter, Change::Remove);
        if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) {
            menu_filter_ = state.filter->id();
            ImGui::OpenPopup("exclude_filter_menu");
        }
        // Tested after the assignment above, so a right click finds its filter in the same frame.
        if (menu_filter_ == state.filter->id()) {
            menu_filter = &state.filter;
            menu_enabled = state.enabled;
        }
    }
    // `EndPopup` may be called only when `BeginPopup` returned true, hence the plain return here
    // and the call on each later path.
    if (!ImGui::BeginPopup("exclude_filter_menu")) return response;
    if (!menu_filter) {  // removed meanwhile
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return response;
    }
    if (ImGui::MenuItem(menu_enabled ? SWITCH_OFF : SWITCH_ON))
        send(commands, *menu_filter, menu_enabled ? Change::Disable : Change::Enable);
    if (ImGui::MenuItem(SAVE)) response.saved = to_saved_exclude_filter(**menu_filter);
    if (ImGui::MenuItem(REMOVE)) send(commands, *menu_filter, Change::Remove);
    ImGui::EndPopup();
    return response;
}

}  // namespace trelvik
