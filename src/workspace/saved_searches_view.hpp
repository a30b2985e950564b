#pragma once
// The content of the log view's "Saved searches" menu: the configuration's saved searches,
// filtered by name, each with buttons to search it in the current log (or, for one marked to
// hide, to hide the lines it matches), edit its name and colour, mark it as a default search or
// delete it. The list is edited in place. GUI thread only.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/regex.hpp"
#include "config/config.hpp"
#include "ui/ui_context.hpp"

namespace trelvik {

class SavedSearchesView {
public:
    static constexpr const char* SEARCH = "Search";
    static constexpr const char* EDIT = "Edit";
    static constexpr const char* SAVE = "Save";
    static constexpr const char* DEFAULT = "Search by default in every log";
    // The same two buttons of a saved search marked to hide the lines it matches.
    static constexpr const char* HIDE = "Hide matching lines";
    static constexpr const char* HIDE_DEFAULT = "Hide by default in every log";
    static constexpr const char* DELETE = "Delete saved search";

    // Draws the menu content over `saved_searches` (the configuration's list); returns a copy
    // of the saved search whose "Search" (or "Hide") button was pressed, for the host to add to
    // its log.
    std::optional<SavedSearch> show(const ui::UiContext& ui,
                                    std::vector<SavedSearch>& saved_searches);

    std::string saved_search_filter;  // the filter box's text

private:
    // Whether `name` contains the filter text, folding case as the search box does (beyond
    // ASCII too); an empty filter matches every name.
    bool matches(std::string_view name);

    std::string compiled_filter_;         // the filter text `filter_regex_` was made from
    std::optional<Regex> filter_regex_;   // a case-insensitive search for that text
};

}  // namespace trelvik
