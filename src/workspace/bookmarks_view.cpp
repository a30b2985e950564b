/*
 * Keeps one log's bookmarks as an ordered list plus a set of ids, changed together in a single
 * place, and draws the list as a table. Clicks come back in the table's response: a deletion is
 * applied here after drawing, and a row action is passed up to the caller.
 */
#include "workspace/bookmarks_view.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/util.hpp"

namespace trelvik {

void BookmarksView::toogle_bookmark(const LogDataRef& line) {
    const Uuid& id = line->id();
    // The set decides whether the line is bookmarked; the list is searched only on removal, and
    // both must change together.
    if (ids_.erase(id) > 0) {
        std::erase_if(lines_, [&](const LogDataRef& kept) { return kept->id() == id; });
        return;
    }
    ids_.insert(id);
    lines_.push_back(line);
}

std::optional<RowAction> BookmarksView::show_window(const ui::UiContext& ui,
                                                    std::span<const ColumnDef> columns,
                                                    const LogList* shown) {
    if (!open) return std::nullopt;
    std::optional<RowAction> action;
    if (util::begin_view_window(TITLE, window_id, util::get_wnd_bottom_right_pos(), &open))
        action = show_content(ui, columns, shown);
    // ImGui needs End() even when the window is collapsed and its content was skipped.
    ImGui::End();
    return action;
}

std::optional<RowAction> BookmarksView::show_content(const ui::UiContext& ui,
                                                     std::span<const ColumnDef> columns,
                                                     const LogList* shown) {
    ImGui::BeginChild("bookmarks_area", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
    if (lines_.empty()) {
        ImGui::TextUnformatted(HINT);
        // This early return must close the child region too.
        ImGui::EndChild();
        return std::nullopt;
    }
    LogDataTable table({.show_delete_bookmark = true});
    TableResponse response =
        table.show(ui, {.rows = lines_, .columns = columns, .numbered_by = shown});
    ImGui::EndChild();
    // The table drew from lines_, so the deletion waits until it is done.
    if (response.bookmark_request) toogle_bookmark(*response.bookmark_request);
    return std::move(response.row_action);
}

}  // namespace trelvik
