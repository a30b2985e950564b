#pragma once
// Bookmarked lines of one log and the "Bookmarks" window that lists them in a log table, from
// which the user jumps to a line, opens it in the detail view or deletes the bookmark. Bookmarks
// hold their own references to the lines and end with the log view. GUI thread only.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/constants.hpp"
#include "processing/log_data.hpp"
#include "ui/ui_context.hpp"
#include "workspace/components/log_data_table.hpp"

namespace trelvik {

class BookmarksView {
public:
    static constexpr const char* TITLE = "Bookmarks";
    static constexpr const char* HINT = "Click on a line number to add or remove bookmarks.";

    // Removes the line's bookmark when it has one, otherwise appends it.
    void toogle_bookmark(const LogDataRef& line);

    // Draws the "Bookmarks" window while `open` is set, first placed at the bottom right of the
    // current region. "Delete bookmark" clicks are carried out here; the table's row action is
    // returned for the log view to carry out on its own table. Lines are numbered by their row
    // in `shown`, the log's shown lines, when given.
    std::optional<RowAction> show_window(const ui::UiContext& ui,
                                         std::span<const ColumnDef> columns,
                                         const LogList* shown = nullptr);
    // The window's content: the hint, or the bookmarked lines in a fresh table.
    std::optional<RowAction> show_content(const ui::UiContext& ui,
                                          std::span<const ColumnDef> columns,
                                          const LogList* shown = nullptr);

    const std::vector<LogDataRef>& lines() const { return lines_; }
    // The ids of the bookmarked lines, for the log table's bookmark marks.
    const BookmarkIds& ids() const { return ids_; }

    bool open = false;  // the "Bookmarks" window is shown
    std::string window_id = "bookmarks";  // tells this view's window from other views'

private:
    std::vector<LogDataRef> lines_;  // in the order they were bookmarked; each id at most once
    BookmarkIds ids_;                // exactly the ids in lines_
};

}  // namespace trelvik
