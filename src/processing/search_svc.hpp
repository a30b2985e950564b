#pragma once
// The search state of one log: its active searches, their findings, the timeline and the facet
// data. Only the log processor changes it; views read it through the open log's snapshot and
// ask for changes through the open log, which sends them to the processor.
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/uuid.hpp"
#include "processing/facets.hpp"
#include "processing/log_data.hpp"
#include "processing/log_list.hpp"
#include "processing/search.hpp"
#include "processing/timeline_data.hpp"
#include "runtime/rw_lock.hpp"

namespace trelvik {

// A filter that hides the lines it matches from the shown list (health checks, probes). Hidden
// lines are still counted in the facets and listed in the findings; the table, the timeline and
// saving the shown lines leave them out.
struct ExcludeFilterState {
    SearchRef filter;      // its pattern and name
    bool enabled = true;   // a filter switched off hides nothing and counts nothing
    size_t hidden = 0;     // lines it matches among those that pass the facet filters

    friend bool operator==(const ExcludeFilterState&, const ExcludeFilterState&) = default;
};

// Shared between the GUI thread and the log processor behind an RwLocked (`SharedSearchSvc`):
// read it under the read lock; only the processor writes it. `facet_data` has its own lock,
// always taken while the service's lock is held.
class SearchSvc {
public:
    explicit SearchSvc(std::vector<SearchRef> initial_searches);

    // Active searches, in order of addition. Written only by the log processor.
    std::vector<SearchRef> searches;
    // For each active search (by id): the visible lines it matched, in order of accounting.
    std::unordered_map<Uuid, std::vector<LogDataRef>> findings;
    TimelineData timeline_data;
    mutable RwLocked<FacetData> facet_data;
    bool facet_filters_active = false;  // facet filters hide lines
    // The log's exclude filters, in order of addition, switched off ones included.
    std::vector<ExcludeFilterState> exclude_filters;

    // Whether the view shows the filtered list: facet filters or an exclude filter are on.
    bool shows_filtered() const;
    // Whether an exclude filter is switched on.
    bool excluding() const;

    // The findings of a search, or nullptr when it has none.
    const std::vector<LogDataRef>* findings_of(const Uuid& search_id) const;

    // Processor only, under the service's write lock: appends the search to the active ones and
    // stores its findings, replacing those of a search with the same id.
    void add_search_with_findings(SearchRef search, std::vector<LogDataRef> lines);
};

using SharedSearchSvc = std::shared_ptr<RwLocked<SearchSvc>>;

}  // namespace trelvik
