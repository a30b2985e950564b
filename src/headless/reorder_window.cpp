/*
 * Each pushed line enters a map sorted by timestamp and arrival number, and its key enters a queue
 * of deadlines. A release takes due keys from the queue and sends out the map's start up to each
 * key. A line that left the map early leaves its queue entry behind until the deadline or a flush.
 */
#include "headless/reorder_window.hpp"

namespace trelvik {

void ReorderWindow::push(LogDataRef line, Clock::time_point now,
                         const std::function<void(const LogData&)>& emit) {
    if (const std::optional<DateTime> time = line->timestamp())
        last_stamp_ = time->timestamp_nanos().value_or(last_stamp_);
    // A line without a usable timestamp takes the last one seen; the rising number then sorts it
    // behind that line.
    const Key key{last_stamp_, next_number_++};
    held_.emplace(key, std::move(line));
    arrivals_.emplace_back(now + length_, key);
    while (held_.size() > max_lines_) release_through(held_.begin()->first, emit);
}

void ReorderWindow::release(Clock::time_point now,
                            const std::function<void(const LogData&)>& emit) {
    while (!arrivals_.empty() && arrivals_.front().first <= now) {
        const Key key = arrivals_.front().second;
        arrivals_.pop_front();
        if (held_.contains(key)) release_through(key, emit);
    }
}

void ReorderWindow::flush(const std::function<void(const LogData&)>& emit) {
    for (const auto& [key, line] : held_) emit(*line);
    held_.clear();
    arrivals_.clear();
}

std::optional<ReorderWindow::Clock::time_point> ReorderWindow::next_deadline() const {
    // Entries of lines that went out early are skipped by `release`; their deadline only
    // wakes the printer once more.
    if (arrivals_.empty()) return std::nullopt;
    return arrivals_.front().first;
}

void ReorderWindow::release_through(const Key& key,
                                    const std::function<void(const LogData&)>& emit) {
    // upper_bound lies just past `key`, so the line itself goes out too.
    const auto end = held_.upper_bound(key);
    for (auto at = held_.begin(); at != end; ++at) emit(*at->second);
    held_.erase(held_.begin(), end);
}

}  // namespace trelvik
