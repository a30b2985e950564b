#pragma once
// The facet pane of a log tab: every facet column of the log with its values and their line
// counts, a filter box and sortable headers per column, and checkboxes that choose the values
// to show (sent to the log's processor as a whole `FacetFilters`). The titles of the columns
// come from the custom column sets the tab's log view applies. Only the rows in sight are laid
// out; a column's filtered and sorted rows are kept until its counts, filter or sort change.
// GUI thread only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "processing/facets.hpp"
#include "config/config.hpp"
#include "sources/open_log.hpp"
#include "ui/ui_context.hpp"

namespace trelvik {

// The sorting of one facet column's table.
enum class FacetSortColumn { Value = 0, Count = 1 };
struct FacetSortState {
    bool descending = false;
    FacetSortColumn column = FacetSortColumn::Value;

    // A click on a header: the sorted one inverts its order, another becomes the sorted one,
    // descending.
    void click(FacetSortColumn header);
    friend bool operator==(const FacetSortState&, const FacetSortState&) = default;
};

// One row of a facet column's table.
struct FacetRow {
    const std::string* value = nullptr;  // points into the counted values
    int32_t count = 0;
};

using FacetValueCounts = std::map<std::string, int32_t, std::less<>>;

// The rows of a column whose value contains `filter` (both lower-cased; empty keeps all),
// sorted stably by value (byte-wise) or by count, reversed when descending.
std::vector<FacetRow> facet_rows(const FacetValueCounts& values, std::string_view filter,
                                 FacetSortState sort);

class FacetView {
public:
    static constexpr const char* HEADING = "Facets";
    static constexpr const char* CLEAR_ACTIVE_FILTERS = "Clear active filters";
    static constexpr const char* FILTER_HINT = "Filter";
    static constexpr const char* COUNT_TITLE = "Count";

    // Draws the pane with the counts of the frame's snapshot; a changed selection is sent to
    // the log's processor as a whole.
    void show(ui::UiContext& ui, const LogSnapshot& log, LogCommands& commands);
    std::string title() const { return HEADING; }

    // A new log is shown: the rows cached from the previous log's counts go.
    void reset_log() { cached_rows_.clear(); }
    // The log's pods are named with their context from now on (`FacetFilters::qualify_pods`).
    void qualify_pods(std::string_view first_context) {
        filters_.qualify_pods(first_context);
        cached_rows_.clear();
    }
    // The tab's log view applied this column set: its facet columns' titles are shown.
    void set_column_names(const CustomColumnConfig& applied);
    // Facet column name -> the title shown for it, from the last column set
    // applied.
    const std::map<std::string, std::string>& display_names() const { return display_names_; }
    // The user's working selection.
    const FacetFilters& filters() const { return filters_; }
    // The sorting of a column once it has been drawn.
    std::optional<FacetSortState> sort_state(std::string_view column) const;
    // What the user would type and click, for benchmarks.
    void set_filter_text(const std::string& column, std::string text) {
        filter_texts_[column] = std::move(text);
    }
    void set_sort_state(const std::string& column, FacetSortState sort) {
        sort_states_[column] = sort;
    }

private:
    // A column's rows as last computed, with what they were computed from.
    struct CachedRows {
        uint64_t generation = 0;
        size_t value_count = 0;
        int64_t total = 0;  // counts only grow between clears: an unchanged total is no change
        std::string filter;
        FacetSortState sort;
        std::vector<FacetRow> rows;
    };

    // Draws one column's table; true when the user changed its selection.
    bool show_column(ui::UiContext& ui, const std::string& column, const FacetValueCounts& values,
                     uint64_t generation);
    const std::vector<FacetRow>& rows_of(const std::string& column, const FacetValueCounts& values,
                                         uint64_t generation);
    bool show_body(const std::string& column, const std::vector<FacetRow>& rows);

    std::map<std::string, std::string> display_names_;
    FacetFilters filters_;
    std::map<std::string, std::string, std::less<>> filter_texts_;
    std::map<std::string, FacetSortState, std::less<>> sort_states_;
    std::map<std::string, CachedRows, std::less<>> cached_rows_;
};

// Draws one header cell: the title as a heading button that sorts by `index`, the sort arrow
// beside the sorted header, and, when `filter` is given, a filter box below.
void facet_column_header(const ui::UiContext& ui, FacetSortState& sort, const std::string& title,
                         FacetSortColumn index, std::string* filter);

}  // namespace trelvik
