/*
 * Counts lines per minute for each search and picks the tick spacing for a visible time range.
 */
#include "processing/timeline_data.hpp"

#include <cmath>
#include <limits>

#include "processing/search.hpp"

namespace trelvik {

void TimelineData::clear() {
    search_counts.clear();
    minutes.clear();
}

void TimelineData::clear_counts() { search_counts.clear(); }

void TimelineData::count(const std::shared_ptr<Search>& search, Minute minute) {
    auto [entry, inserted] = search_counts.try_emplace(search->id());
    // Only a new entry stores the search; the counter for a new minute starts at zero, so the
    // increment makes it 1.
    if (inserted) entry->second.search = search;
    ++entry->second.counts[minute];
}

void TimelineData::set_counts(const std::shared_ptr<Search>& search, MinuteCounts counts) {
    search_counts.insert_or_assign(search->id(), SearchCounts{search, std::move(counts)});
}

const MinuteCounts* TimelineData::counts_of(const Uuid& search_id) const {
    auto it = search_counts.find(search_id);
    return it == search_counts.end() ? nullptr : &it->second.counts;
}

double get_time_div(double min, double max) {
    const double span = max - min;
    uint64_t seconds = 0;
    // NaN and values outside the range of uint64_t are handled apart, since converting them is
    // undefined behaviour.
    if (std::isnan(span) || span <= 0) {
        seconds = 0;
    } else if (span >= 18446744073709551616.0) {  // 2^64: saturate
        seconds = std::numeric_limits<uint64_t>::max();
    } else {
        seconds = uint64_t(span);
    }
    struct Step {
        uint64_t below;
        double minutes;
    };
    // Upper bounds are exclusive and ascending, so the first hit is the tightest: a span of 3600
    // seconds is not below 960 but is below 3660, giving 5 minutes.
    static constexpr Step STEPS[] = {
        {960, 1}, {3660, 5}, {7260, 10}, {14460, 30}, {43260, 60}, {86460, 120}, {172860, 240},
    };
    for (const auto& step : STEPS)
        if (seconds < step.below) return step.minutes;
    return 720;
}

}  // namespace trelvik
