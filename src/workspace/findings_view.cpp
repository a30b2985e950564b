/*
 * Draws a log's searches as toolbar chips and findings windows with ImGui and turns clicks and
 * edits into changes of the searches. Both entry points walk the searches of the frame's snapshot
 * and skip one that has no findings list. The windows only note what was asked in a request
 * struct, which is carried out after the last window is drawn; the toolbar likewise holds a
 * removal back until its loop ends. Chips and windows meet in two shared members: a chip click
 * sets the open flags that the windows test, and closing a window clears the selection.
 */
#include "workspace/findings_view.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "app/style.hpp"
#include "app/util.hpp"
#include "base/log.hpp"
#include "ui/icons.hpp"
#include "ui/tiles.hpp"

namespace trelvik {
namespace {

using util::hover_text;
using util::icon_button;
using util::color_button;

constexpr auto logger = logging::module_logger<"trelvik::findings_view">;

// The x offset in the window where each form field starts, so the boxes line up whatever the
// label's width.
constexpr float FORM_LABEL_WIDTH = 60;
constexpr float FORM_FIELD_WIDTH = 300;
constexpr Color32 ERROR_TEXT = Color32::rgb(233, 64, 64);

// Leaves the cursor on the label's line, so the field must be the next item submitted. The
// alignment call puts the bare text on the same baseline as the framed field.
void form_label(const char* text) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    ImGui::SameLine(FORM_LABEL_WIDTH);
}

// A toolbar chip: a button showing the icon in the search's colour, then "name: count", placed
// by `row` (on the next row when it does not fit). A name too long for a whole row is cut with
// an ellipsis, the whole text on hover. Its label is the whole text, so the chip can be found by
// what it shows; its id is the search's.
bool chip(const ui::UiContext& ui, const Uuid& id, const SearchLook& look, size_t count,
          bool is_selected, ui::ToolbarRow& row) {
    ui::ScopedFont font(ui.fonts(), ui::TextStyle::Body);
    const std::string count_text = ": " + std::to_string(count);
    const std::string whole = " " + look.name + count_text;
    // ImGui takes the id from what follows "###" alone, so a count that grows between mouse press
    // and release does not lose the click.
    const std::string label = look.icon + whole + "###chip_" + id.to_string();
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const float icon_width = ImGui::CalcTextSize(look.icon.c_str()).x;
    // What is left for the text after the icon and both paddings. With a row of 200, an icon of 14
    // and padding of 4, that is 178; a text of 230 is cut, and a count 30 wide then leaves 148 for
    // the name. The count itself is not shortened.
    const float room = row.width() - icon_width - 2 * pad.x;
    const bool cut = ImGui::CalcTextSize(whole.c_str()).x > room;
    const std::string rest =
        cut ? fit_text_with_ellipsis(" " + look.name,
                                     room - ImGui::CalcTextSize(count_text.c_str()).x) +
                  count_text
            : whole;
    const float rest_width = ImGui::CalcTextSize(rest.c_str()).x;
    const ImVec2 size(icon_width + rest_width + 2 * pad.x, ImGui::GetFrameHeight());
    row.place(size.x);

    // The button draws its frame only; the two coloured parts are drawn over it.
    // A selected chip keeps its colour while hovered: its text is drawn for that background.
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
    // These three colours and the transparent text make the four that are popped after the button;
    // the two numbers must change together.
    if (is_selected) {
        for (const ImGuiCol part : {ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive})
            ImGui::PushStyleColor(part, style::to_u32(style::SELECTION_BLUE));
    }
    const bool clicked = ImGui::Button(label.c_str(), size);
    ImGui::PopStyleColor(is_selected ? 4 : 1);

    // Reads the rectangle of the last item, so it has to follow the button. Text added through the
    // draw list submits no item, which leaves the button's rectangle and hover state in place.
    const ImVec2 origin(ImGui::GetItemRectMin().x + pad.x, ImGui::GetItemRectMin().y + pad.y);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddText(origin, style::to_u32(look.color), look.icon.c_str());
    const Color32 text_color =
        is_selected ? style::palette(ui).selection_stroke : style::palette(ui).text;
    draw->AddText(ImVec2(origin.x + icon_width, origin.y), style::to_u32(text_color),
                  rest.c_str());
    if (cut) hover_text(look.name.c_str());
    return clicked;
}

}  // namespace

void FindingsView::show_toolbar(const ui::UiContext& ui, const LogSnapshot& log,
                                LogCommands& commands, ui::ToolbarRow& row) {
    bool selection_changed = false;
    // Holds one search at most; the removal waits until the chips have been drawn.
    SearchRef to_remove;
    for (const SearchRef& search : log.searches()) {
        const std::vector<LogDataRef>* findings = log.findings_of(search->id());
        if (!findings) continue;
        // A copy, so the chip is measured and drawn with one and the same look.
        const SearchLook look = *search->look();
        const bool is_selected = selected == search->id();
        // chip() must stay the first operand, as it also draws: with the test for selection in
        // front, the selected chip would vanish. A click on the selected chip changes nothing.
        if (chip(ui, search->id(), look, findings->size(), is_selected, row) && !is_selected) {
            selected = search->id();
            selection_changed = true;
        }
        if (ImGui::IsItemClicked(ImGuiMouseButton_Middle)) to_remove = search;
    }
    // Runs only on a change of selection. If A's window is open and B's chip is clicked, A's flag
    // becomes false and B's true.
    if (selection_changed)
        for (auto& [id, state] : wnd_states) state.open = id == selected;
    if (to_remove) remove(to_remove, commands);
}

FindingsResponse FindingsView::show_windows(const ui::UiContext& ui, const LogSnapshot& log,
                                           LogCommands& commands,
                                           std::span<const ColumnDef> columns) {
    Requests requests;
    for (const SearchRef& search : log.searches())
        if (const std::vector<LogDataRef>* findings = log.findings_of(search->id()))
            show_window(ui, search, *findings, columns, log.shown(), requests);
    carry_out(requests, commands);
    FindingsResponse response;
    response.row_action = std::move(requests.row_action);
    // Built after carry_out, so a rename or recolour from the same frame is already in the saved
    // search.
    if (requests.save) response.saved_search = to_saved_search(*requests.save);
    return response;
}

void FindingsView::show_window(const ui::UiContext& ui, const SearchRef& search,
                               const std::vector<LogDataRef>& findings,
                               std::span<const ColumnDef> columns, const LogList& shown,
                               Requests& requests) {
    const SearchLook look = *search->look();
    // Inserts on the first sight of the search and finds the same entry afterwards. The buffers
    // are filled on insertion only, so half-typed text survives from frame to frame.
    auto [entry, inserted] = wnd_states.try_emplace(search->id());
    WndState& state = entry->second;
    if (inserted) {
        state.name = look.name;
        state.query = search->regex().pattern();
        state.applied_query = state.query;
        state.window_id = "findings_" + search->id().to_string();
        state.color = look.color;
    }
    // Tested after the entry is made, because show_toolbar opens windows by walking wnd_states and
    // can reach only searches that have an entry.
    if (!state.open) return;

    if (util::begin_view_window(look.name, state.window_id, util::get_wnd_bottom_right_pos(),
                                &state.open)) {
        show_form(ui, search, state, requests);
        ImGui::Separator();
        ImGui::BeginChild("findings_area", ImVec2(0, 0), false,
                          ImGuiWindowFlags_HorizontalScrollbar);
        if (findings.empty()) {
            ImGui::TextUnformatted("No data");
        } else {
            LogDataTable table;
            TableResponse clicked = table.show(
                ui, {.rows = findings,
                     .columns = columns,
                     .numbered_by = &shown,
                     .count_record_lines = true});
            // The guard keeps a click in one window from being wiped by a later window without
            // one.
            if (clicked.row_action) requests.row_action = std::move(clicked.row_action);
        }
        ImGui::EndChild();
    }
    // ImGui wants End for each Begin, even when the window is collapsed and its content is
    // skipped.
    ImGui::End();
    // The flag was true on entry, so false here means the window was closed in this frame. If the
    // selection stayed, show_toolbar would ignore a click on the chip and the window could not be
    // reopened by it.
    if (!state.open) selected = Uuid::nil();
}

void FindingsView::show_form(const ui::UiContext& ui, const SearchRef& search, WndState& state,
                             Requests& requests) {
    form_label("Name:");
    ImGui::SetNextItemWidth(FORM_FIELD_WIDTH);
    // The buffer follows each keystroke, but the call returns true only on Enter, so the search
    // keeps its old name until then.
    if (ImGui::InputText("##name", &state.name, ImGuiInputTextFlags_EnterReturnsTrue))
        requests.rename.emplace(search, state.name);
    hover_text("Update the name and press enter to apply");

    form_label("Color:");
    if (color_button("##color", state.color)) requests.recolor.emplace(search, state.color);

    form_label("Search:");
    ImGui::SetNextItemWidth(FORM_FIELD_WIDTH);
    // Enter on the text already applied does nothing, which spares a needless new search.
    if (ImGui::InputText("##query", &state.query, ImGuiInputTextFlags_EnterReturnsTrue) &&
        state.query != state.applied_query) {
        state.applied_query = state.query;
        requests.new_pattern.emplace(search, state.query);
    }
    hover_text("Update the search and press enter to apply");
    if (!state.error.empty()) {
        const std::string text = "Invalid search: " + state.error;
        ImGui::PushStyleColor(ImGuiCol_Text, style::to_u32(ERROR_TEXT));
        ImGui::TextUnformatted(text.c_str());
        ImGui::PopStyleColor();
    }

    if (icon_button(ui, ui::icons::X_CIRCLE, REMOVE_SEARCH)) requests.remove = search;
    ImGui::SameLine();
    if (icon_button(ui, ui::icons::MAGNIFYING_GLASS_PLUS, ADD_TO_SAVED_SEARCHES))
        requests.save = search;
}

// Recolour and rename come first, since the new-pattern branch copies the look from the old
// search; in this order both changes reach the replacement.
void FindingsView::carry_out(const Requests& requests, LogCommands& commands) {
    if (requests.recolor) requests.recolor->first->look_mut()->color = requests.recolor->second;
    if (requests.rename) requests.rename->first->look_mut()->name = requests.rename->second;
    if (requests.remove) remove(requests.remove, commands);
    if (!requests.new_pattern) return;

    // A pattern that does not compile is refused before the old search is removed, so a typo
    // does not cost the user the search; the window shows why and Enter can retry.
    const auto& [search, pattern] = *requests.new_pattern;
    WndState& state = wnd_states[search->id()];
    if (const Result<Regex> compiled = Regex::compile(pattern); !compiled) {
        SPDLOG_LOGGER_WARN(logger(), "Failed to search: {}", compiled.error().to_string());
        state.error = compiled.error().to_string();
        // Back to the pattern still in force. If "foo" was edited to "foo(", the box and this
        // value differ again, so pressing Enter once more repeats the request.
        state.applied_query = search->regex().pattern();
        return;
    }
    state.error.clear();
    // The replacement keeps the search's identity, name and colour; its icon becomes the
    // search box's, since it is made by `search`.
    const SearchLook look = *search->look();
    // Old and new share one id, so the old search goes first. A failed removal is logged and the
    // replacement is tried all the same.
    if (const Status removed = commands.remove_search(search); !removed)
        SPDLOG_LOGGER_WARN(logger(), "Failed to remove active search: {}",
                           removed.error().to_string());
    // Reusing the id keeps the window state, the chip's id and the selection attached to the
    // replacement.
    Result<SearchRef> replaced = make_search(search->id(), look.name, pattern, look.color);
    // A failure to make the search becomes a Status too, so one check logs both kinds.
    const Status searched = replaced ? commands.add_search(std::move(*replaced))
                                     : Status(std::unexpected(replaced.error()));
    if (!searched)
        SPDLOG_LOGGER_WARN(logger(), "Failed to search: {}", searched.error().to_string());
}

void FindingsView::remove(const SearchRef& search, LogCommands& commands) {
    const Status removed = commands.remove_search(search);
    if (!removed)
        SPDLOG_LOGGER_WARN(logger(), "Failed to remove active search: {}",
                           removed.error().to_string());
}

SavedSearch FindingsView::to_saved_search(const Search& search) {
    // Held while the fields are copied, so that name, colour and icon come from one look.
    const auto look = search.look();
    SavedSearch saved;
    saved.id = Uuid::new_v4();
    saved.name = look->name;
    saved.query = search.regex();
    saved.color = look->color;
    saved.icon = look->icon;
    return saved;
}

}  // namespace trelvik
