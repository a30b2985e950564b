#pragma once
// The reorder window of a followed run: lines that arrive out of timestamp order (a stream
// re-attached after a cut delivers the rest of its history after newer lines of other streams)
// are held back for a short while and go out in timestamp order. A line is held at most the
// window's length after it arrived; when it goes, every held line older than it goes first.
// Lines without a timestamp keep the place of the line before them. Not thread-safe: the
// printing thread owns it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "processing/log_data.hpp"

namespace trelvik {

// The default length of the window.
inline constexpr std::chrono::milliseconds REORDER_WINDOW{1000};
// Lines held at most: past it the oldest go out at once, so memory stays bounded.
inline constexpr size_t REORDER_WINDOW_MAX_LINES = 200'000;

class ReorderWindow {
public:
    using Clock = std::chrono::steady_clock;

    explicit ReorderWindow(std::chrono::milliseconds length, size_t max_lines = REORDER_WINDOW_MAX_LINES)
        : length_(length), max_lines_(max_lines) {}

    // Holds a line that arrived at `now`; lines that must go to keep the bound go to `emit`.
    void push(LogDataRef line, Clock::time_point now, const std::function<void(const LogData&)>& emit);
    // Sends the lines whose time is up (and those older than them) to `emit`, in order.
    void release(Clock::time_point now, const std::function<void(const LogData&)>& emit);
    // Everything held, in order (the run ends).
    void flush(const std::function<void(const LogData&)>& emit);
    // When the next held line's time is up; none while nothing is held.
    std::optional<Clock::time_point> next_deadline() const;
    size_t size() const { return held_.size(); }

private:
    using Key = std::pair<int64_t, uint64_t>;  // timestamp (ns), arrival number
    // Sends the held lines up to and including `key`.
    void release_through(const Key& key, const std::function<void(const LogData&)>& emit);

    std::chrono::milliseconds length_;
    size_t max_lines_;
    std::map<Key, LogDataRef> held_;
    std::deque<std::pair<Clock::time_point, Key>> arrivals_;  // in arrival order
    uint64_t next_number_ = 0;
    int64_t last_stamp_ = INT64_MIN;  // of the last line with a timestamp
};

}  // namespace trelvik
