#pragma once
// The toolbar chips of a log's exclude filters, beside the active searches: each shows the
// filter's name and how many lines it hides. A click switches a filter off or on, a middle click
// removes it, and its menu also keeps it among the saved searches, marked to hide. Changes go to
// the log's processor through its commands. GUI thread only.
#include <optional>
#include <string>

#include "config/config.hpp"
#include "processing/search.hpp"
#include "sources/open_log.hpp"
#include "ui/ui_context.hpp"
#include "ui/widgets.hpp"

namespace trelvik {

// What the chips asked for in one frame.
struct ExcludeFiltersResponse {
    std::optional<SavedSearch> saved;  // keep this among the saved searches
};

class ExcludeFiltersView {
public:
    // The chip menu's entries.
    static constexpr const char* SWITCH_OFF = "Switch off";
    static constexpr const char* SWITCH_ON = "Switch on";
    static constexpr const char* SAVE = "Add to saved searches";
    static constexpr const char* REMOVE = "Remove";
    // The chip's hover text.
    static constexpr const char* HOVER =
        "Hides the lines it matches. Click: switch off or on; middle click: remove";

    // Draws a chip per exclude filter of `log`, placed by `row` (rows of the toolbar, left to
    // right); a text too long for a whole row is cut with an ellipsis, whole on hover.
    ExcludeFiltersResponse show(const ui::UiContext& ui, const LogSnapshot& log,
                                LogCommands& commands, ui::ToolbarRow& row);

private:
    std::optional<Uuid> menu_filter_;  // the filter whose chip menu is open
};

// A chip's text: "<name>: <count> hidden", or "<name>: off" for a filter switched off.
std::string exclude_chip_text(const ExcludeFilterState& state);

// The saved form of an exclude filter: its name and pattern, marked to hide (in the logs it is
// applied to, not by default), in the search-box icon and the pattern's colour.
SavedSearch to_saved_exclude_filter(const Search& filter);

}  // namespace trelvik
