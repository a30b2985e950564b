#pragma once
// Per-minute line counts per search: the data behind a log's timeline chart. Lives in the search
// service (`SearchSvc::timeline_data`) and is read and written only under the service's lock.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "base/time.hpp"
#include "base/uuid.hpp"

namespace trelvik {

class Search;

// A minute: whole seconds since the Unix epoch, a multiple of 60.
using Minute = int64_t;
using MinuteCounts = std::unordered_map<Minute, int32_t>;

struct SearchCounts {
    std::shared_ptr<Search> search;
    MinuteCounts counts;
};

struct TimelineData {
    // Keyed by the search's id; an entry exists only while the search is active.
    std::unordered_map<Uuid, SearchCounts> search_counts;
    // Every minute in which an accounted line has a timestamp.
    std::unordered_set<Minute> minutes;

    // Empties both the counts and the minutes (applying facet filters).
    void clear();
    // Removes every search's counts and keeps the minutes ("Clear log data").
    void clear_counts();
    void add_minute(Minute minute) { minutes.insert(minute); }
    // Adds one line of `minute` to the search's counts, creating its entries when missing.
    void count(const std::shared_ptr<Search>& search, Minute minute);
    // Stores the counts of a newly added search, replacing those of a search with the same id.
    void set_counts(const std::shared_ptr<Search>& search, MinuteCounts counts);
    void remove(const Uuid& search_id) { search_counts.erase(search_id); }
    // The counts of a search, or nullptr when it has none.
    const MinuteCounts* counts_of(const Uuid& search_id) const;
};

// The minute of a timestamp: truncated to the whole UTC minute (seconds and fraction set to
// zero), in seconds since the epoch. Unix time has no leap seconds, so this is a floor to 60.
inline Minute minute_of(const DateTime& time) {
    return time.secs / 60 * 60 - (time.secs % 60 < 0 ? 60 : 0);
}

// The number of minutes between labelled ticks of the chart for a visible range of
// [min, max] seconds since the epoch.
double get_time_div(double min, double max);

}  // namespace trelvik
