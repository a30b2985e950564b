/*
 * Counts facet values and keeps the user's selection of them, both in maps from column to value.
 * FacetData hands out references to its counters, while FacetFilters holds checked flags together
 * with totals derived from them. set_checked and clear_column keep flags and totals in step, and
 * matches uses the total to decide whether to filter at all.
 */
#include "processing/facets.hpp"

#include "processing/search.hpp"

namespace trelvik {

namespace {

// The value stored under `key`, created empty when missing (without a string for a lookup).
template <class Map>
typename Map::mapped_type& entry(Map& map, std::string_view key) {
    // The references returned stay valid while other keys are added, because map nodes do not
    // move.
    auto it = map.find(key);
    if (it == map.end()) it = map.emplace(std::string(key), typename Map::mapped_type{}).first;
    return it->second;
}

}  // namespace

int32_t& FacetData::counter(std::string_view column, std::string_view value) {
    return entry(entry(counts, column), value);
}

void FacetData::clear() {
    counts.clear();
    ++generation;
}

void FacetFilters::set_checked(std::string_view column, std::string_view value, bool checked) {
    uint16_t& column_count = entry(column_counts, column);
    // A new value starts unchecked, so unchecking it records it without changing a count.
    bool& state = entry(entry(filters, column), value);
    if (state == checked) return;
    state = checked;
    if (checked) {
        ++active_count;
        ++column_count;
    } else {
        if (active_count > 0) --active_count;
        if (column_count > 0) --column_count;
    }
}

bool FacetFilters::is_checked(std::string_view column, std::string_view value) const {
    auto column_it = filters.find(column);
    if (column_it == filters.end()) return false;
    auto value_it = column_it->second.find(value);
    return value_it != column_it->second.end() && value_it->second;
}

void FacetFilters::clear_column(std::string_view column) {
    if (auto it = column_counts.find(column); it != column_counts.end()) column_counts.erase(it);
    auto column_it = filters.find(column);
    if (column_it == filters.end()) return;
    // Counted from the flags; the subtraction stops at 0 so that the unsigned total cannot wrap.
    uint16_t checked = 0;
    for (const auto& [value, on] : column_it->second)
        if (on) ++checked;
    active_count = active_count > checked ? uint16_t(active_count - checked) : 0;
    filters.erase(column_it);
}

void FacetFilters::clear_inactive() {
    // Values go first, since that may empty a column, and matches would reject every line for a
    // column listed without values.
    for (auto& [column, values] : filters)
        std::erase_if(values, [](const auto& entry) { return !entry.second; });
    std::erase_if(filters, [](const auto& entry) { return entry.second.empty(); });
}

void FacetFilters::qualify_pods(std::string_view context) {
    const auto pods = filters.find(POD_COLUMN);
    if (pods == filters.end()) return;
    // Map keys cannot be changed in place, so the map is rebuilt. Names with a "/" are kept, so a
    // second call adds no second prefix.
    std::map<std::string, bool, std::less<>> renamed;
    for (auto& [pod, checked] : pods->second) {
        // A pod's own name has no "/": a value with one is named already.
        const bool named = pod.find('/') != std::string::npos;
        renamed.emplace(named ? pod : std::string(context) + "/" + pod, checked);
    }
    pods->second = std::move(renamed);
}

bool FacetFilters::matches(const LogData& line, TextReader* reader) const {
    if (active_count == 0) return true;
    // Only custom columns are parts of the text: a line without them is not decompressed.
    LogText text;
    if (line.has_custom_columns()) text = reader ? reader->text(line) : line.text();
    // Values of one column are alternatives, while columns add up: with Pod a or b and Container c
    // listed, a line from pod b and container d fails.
    for (const auto& [column, values] : filters) {
        const auto value = line.column(column, text);
        if (!value || !values.contains(*value)) return false;
    }
    return true;
}

}  // namespace trelvik
