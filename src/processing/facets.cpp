#include "processing/facets.hpp"

#include "processing/search_svc.hpp"

namespace trelvik {

int32_t& FacetData::count(std::string_view column, std::string_view value) {
    auto column_it = counts.find(column);
    if (column_it == counts.end()) column_it = counts.emplace(std::string(column), std::map<std::string, int32_t, std::less<>>()).first;
    auto& values = column_it->second;
    auto value_it = values.find(value);
    if (value_it == values.end()) value_it = values.emplace(std::string(value), 0).first;
    return ++value_it->second;
}

void FacetData::clear() {
    counts.clear();
    ++generation;
}

void FacetFilters::set_checked(std::string_view column, std::string_view value, bool checked) {
    auto count_it = column_counts.find(column);
    if (count_it == column_counts.end()) count_it = column_counts.emplace(std::string(column), 0).first;
    auto column_it = filters.find(column);
    if (column_it == filters.end())
        column_it = filters.emplace(std::string(column), std::map<std::string, bool, std::less<>>()).first;
    auto value_it = column_it->second.find(value);
    if (value_it == column_it->second.end())
        value_it = column_it->second.emplace(std::string(value), false).first;
    if (value_it->second == checked) return;
    value_it->second = checked;
    if (checked) {
        ++active_count;
        ++count_it->second;
    } else {
        if (active_count > 0) --active_count;
        if (count_it->second > 0) --count_it->second;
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
    uint16_t checked = 0;
    for (const auto& [value, on] : column_it->second)
        if (on) ++checked;
    active_count = active_count > checked ? uint16_t(active_count - checked) : 0;
    filters.erase(column_it);
}

void FacetFilters::clear_inactive() {
    for (auto& [column, values] : filters)
        std::erase_if(values, [](const auto& entry) { return !entry.second; });
    std::erase_if(filters, [](const auto& entry) { return entry.second.empty(); });
}

bool FacetFilters::matches(const LogData& line) const {
    if (active_count == 0) return true;
    for (const auto& [column, values] : filters) {
        const auto value = line.column(column);
        if (!value || !values.contains(*value)) return false;
    }
    return true;
}

void extract_facet_data(const LogData& line, const RwLocked<SearchSvc>& search_svc,
                        const FacetColumns& facet_columns) {
    for (const auto& name : facet_columns) {
        const auto value = line.column(name);
        if (!value) continue;
        auto svc = search_svc.read();
        svc->facet_data.write()->count(name, *value);
    }
}

}  // namespace trelvik
