/*
 * Holds searches with the lines found for each, keyed by search id, and tells whether facet or
 * exclude filters narrow what is shown.
 */
#include "processing/search_svc.hpp"

namespace trelvik {

SearchSvc::SearchSvc(std::vector<SearchRef> initial_searches)
    : searches(std::move(initial_searches)) {
    // Each search starts with an empty list, so `findings_of` tells no hits from an unknown id,
    // which gives null.
    for (const auto& search : searches) findings.try_emplace(search->id());
}

const std::vector<LogDataRef>* SearchSvc::findings_of(const Uuid& search_id) const {
    auto it = findings.find(search_id);
    return it == findings.end() ? nullptr : &it->second;
}

bool SearchSvc::shows_filtered() const { return facet_filters_active || excluding(); }

bool SearchSvc::excluding() const {
    for (const auto& state : exclude_filters)
        if (state.enabled) return true;
    return false;
}

void SearchSvc::add_search_with_findings(SearchRef search, std::vector<LogDataRef> lines) {
    // Copied first, as the move below empties `search`.
    const Uuid id = search->id();
    searches.push_back(std::move(search));
    findings.insert_or_assign(id, std::move(lines));
}

}  // namespace trelvik
