/*
 * Sorts a stream through a bounded heap: each push adds a line and, once over capacity, hands the
 * earliest one to the caller's function, and a flush empties the rest the same way.
 */
#include "headless/time_window.hpp"

#include <algorithm>
#include <tuple>

namespace trelvik {

bool TimeWindow::later(const Held& a, const Held& b) {
    const LogData& x = *a.line;
    const LogData& y = *b.line;
    const auto x_key = x.sort_key();
    const auto y_key = y.sort_key();
    if (x_key != y_key) return orders_before(y_key, x_key);
    // Lines of one source object need no name comparison; different objects with equal names fall
    // through to arrival.
    if (x.source() != y.source()) {
        // By the pod's own name: how a log shows it may change while lines are held.
        const auto names = [](const LogData& line) {
            const std::string_view pod =
                line.source() ? std::string_view(line.source()->pod_name()) : std::string_view();
            return std::tuple(line.context(), pod, line.container(), line.file());
        };
        const auto x_names = names(x);
        const auto y_names = names(y);
        if (x_names != y_names) return x_names > y_names;
    }
    return a.arrival > b.arrival;
}

void TimeWindow::push(LogDataRef line, const std::function<void(const LogData&)>& out) {
    held_.push_back(Held{std::move(line), arrivals_++});
    std::push_heap(held_.begin(), held_.end(), later);
    // With a capacity of 2, keys 5, 3 and 4 give out 3 when 4 comes in; a following 2 leaves at
    // once, but after 3.
    if (held_.size() > capacity_) pop(out);
}

void TimeWindow::flush(const std::function<void(const LogData&)>& out) {
    while (!held_.empty()) pop(out);
}

void TimeWindow::pop(const std::function<void(const LogData&)>& out) {
    std::pop_heap(held_.begin(), held_.end(), later);
    const LogDataRef line = std::move(held_.back().line);
    held_.pop_back();
    out(*line);
}

}  // namespace trelvik
