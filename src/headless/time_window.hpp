#pragma once
// The time order of a headless run that prints lines as they come instead of storing the log:
// a window of the latest lines, from which the earliest leaves as each new one comes in.
// Lines of several sources (files, pods) that arrive side by side come out merged in the
// log's order, and so do lines of one source that are a little out of order; only a line later
// than the window reaches is printed where it arrives. One thread's.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "processing/log_data.hpp"

namespace trelvik {

class TimeWindow {
public:
    // Lines held at most: about 16 MiB of records and text for typical lines.
    static constexpr size_t DEFAULT_LINES = size_t(1) << 16;

    explicit TimeWindow(size_t lines = DEFAULT_LINES) : capacity_(lines) {}

    // Takes a line; once more than the window's lines are held, gives out the earliest.
    void push(LogDataRef line, const std::function<void(const LogData&)>& out);
    // Gives out every held line, in order (the end of what the sources had).
    void flush(const std::function<void(const LogData&)>& out);
    size_t size() const { return held_.size(); }

private:
    struct Held {
        LogDataRef line;
        uint64_t arrival = 0;
    };
    // The log's order: by sort key (none first), then, for equal keys, by source (context,
    // pod, container, file) and by arrival within a source, so that the result does not
    // depend on how the sources' lines interleaved on their way.
    static bool later(const Held& a, const Held& b);
    void pop(const std::function<void(const LogData&)>& out);

    size_t capacity_;
    std::vector<Held> held_;  // a heap whose front is the earliest line
    uint64_t arrivals_ = 0;
};

}  // namespace trelvik
