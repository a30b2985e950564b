#pragma once
// Facets: value counts of the facet columns of a log (`FacetData`), the user's selection of
// values to show (`FacetFilters`) and the counting step run for every line.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "processing/log_data.hpp"
#include "processing/log_list.hpp"

namespace trelvik {

// The names of the columns counted as facets.
using FacetColumns = std::set<std::string, std::less<>>;

// Pod and Container: the facets of a pod log from its first line on.
inline FacetColumns pod_facet_columns() {
    return FacetColumns{std::string(POD_COLUMN), std::string(CONTAINER_COLUMN)};
}

// Value counts per facet column, both levels ordered by byte-wise string order. Held by the
// search service behind a lock of its own (`SearchSvc::facet_data`).
struct FacetData {
    std::map<std::string, std::map<std::string, int32_t, std::less<>>, std::less<>> counts;
    // Increased by every `clear`, so that a counter cached by the processor is known stale.
    uint64_t generation = 0;

    // The counter of `value` in `column`, created at 0 when missing. Stays valid until `clear`.
    int32_t& counter(std::string_view column, std::string_view value);
    // Adds one line with `value` in `column`; returns the counter.
    int32_t& count(std::string_view column, std::string_view value) {
        return ++counter(column, value);
    }
    void clear();
    bool empty() const { return counts.empty(); }
};

// The user's selection for one log; a value type, copied whenever it is handed on.
struct FacetFilters {
    // For each column the user touched: the values with their checked state.
    std::map<std::string, std::map<std::string, bool, std::less<>>, std::less<>> filters;
    std::map<std::string, uint16_t, std::less<>> column_counts;  // checked values per column
    uint16_t active_count = 0;  // checked values over all columns; filtering is on when not 0

    // A checkbox of the facet view: records the value (unchecked when new) and its new state;
    // the counts change only when the state does.
    void set_checked(std::string_view column, std::string_view value, bool checked);
    bool is_checked(std::string_view column, std::string_view value) const;
    // "Clear active filters" of one column.
    void clear_column(std::string_view column);
    // Removes unchecked values, then columns left without values. The counts stay.
    void clear_inactive();
    // Whether the line passes: every listed column must have one of its listed values (the
    // checked state is not consulted; apply `clear_inactive` first). All lines pass while
    // `active_count` is 0. A custom column's value is read from the line's text, through
    // `reader` when given (a pass over many lines).
    bool matches(const LogData& line, TextReader* reader = nullptr) const;
    // The log's pods are named with their context from now on: the Pod values named before
    // (the pods of `context`, the log's first) become "<context>/<pod>".
    void qualify_pods(std::string_view context);

    friend bool operator==(const FacetFilters&, const FacetFilters&) = default;
};


}  // namespace trelvik
