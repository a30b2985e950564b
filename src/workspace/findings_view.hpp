#pragma once
// The active searches of one log and what they found: a chip per search in the log view's
// toolbar (icon in the search's colour, name, number of findings) and one window per search to
// rename, recolour, re-pattern, remove or save it, with its findings in a log table. It reads
// the searches from the frame's snapshot of the open log; changes of searches go through the
// log's commands; only the name and colour are changed in place, under the search's own lock.
// GUI thread only.
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "base/color.hpp"
#include "base/uuid.hpp"
#include "config/config.hpp"
#include "processing/search.hpp"
#include "sources/open_log.hpp"
#include "ui/ui_context.hpp"
#include "ui/widgets.hpp"
#include "workspace/components/log_data_table.hpp"

namespace trelvik {

// The state of one search's findings window, created when the search is first seen.
struct WndState {
    std::string name;           // edit buffer of the "Name:" box
    std::string query;          // edit buffer of the "Search:" box
    std::string applied_query;  // the pattern text last applied from the "Search:" box
    std::string window_id;      // "findings_<id>": keeps the window across renames
    Color32 color;              // value of the colour button
    bool open = false;
    std::string error;          // why the last pattern edit was refused; empty when it was not
};

// What the findings windows asked the log view for in one frame.
struct FindingsResponse {
    std::optional<RowAction> row_action;      // a click in a findings table
    std::optional<SavedSearch> saved_search;  // "Add to saved searches": a new saved search
};

class FindingsView {
public:
    static constexpr const char* REMOVE_SEARCH = "Remove search";
    static constexpr const char* ADD_TO_SAVED_SEARCHES = "Add to saved searches";

    // Draws the findings windows of the log's searches and then carries out what they asked
    // of the searches through `commands`; returns what is for the log view.
    FindingsResponse show_windows(const ui::UiContext& ui, const LogSnapshot& log,
                                  LogCommands& commands, std::span<const ColumnDef> columns);
    // Draws one chip per active search with findings, placed by `row` (rows of the toolbar,
    // left to right); a click selects a search (opening its window only), a middle click
    // removes it.
    void show_toolbar(const ui::UiContext& ui, const LogSnapshot& log, LogCommands& commands,
                      ui::ToolbarRow& row);

    // A saved search made from an active one: a new id, its name, pattern, icon and colour.
    static SavedSearch to_saved_search(const Search& search);

    std::unordered_map<Uuid, WndState> wnd_states;  // never shrinks
    Uuid selected;                                  // nil: none

private:
    // What the windows asked for in one frame, one slot per kind (the last request wins).
    struct Requests {
        std::optional<std::pair<SearchRef, Color32>> recolor;
        std::optional<std::pair<SearchRef, std::string>> rename;
        SearchRef remove;
        std::optional<std::pair<SearchRef, std::string>> new_pattern;
        SearchRef save;
        std::optional<RowAction> row_action;
    };

    // The findings are numbered by their row in `shown`, the log's shown lines.
    void show_window(const ui::UiContext& ui, const SearchRef& search,
                     const std::vector<LogDataRef>& findings, std::span<const ColumnDef> columns,
                     const LogList& shown, Requests& requests);
    void show_form(const ui::UiContext& ui, const SearchRef& search, WndState& state,
                   Requests& requests);
    void carry_out(const Requests& requests, LogCommands& commands);
    static void remove(const SearchRef& search, LogCommands& commands);
};

}  // namespace trelvik
