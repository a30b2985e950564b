#pragma once
// The time order of a headless run that prints lines as they come instead of storing the log.
// Each source (a file, a pod's container) has a queue of its own, ordered by time, so that a
// line a little out of order within its source still lands in place; a line leaves when it is
// the earliest of every source's next line and each source the run waits for has a line
// queued or has ended. Files read side by side therefore merge in timestamp order the same
// every run, however far one reader runs ahead of another; only beyond MAX_HELD lines held in
// all (a reader that stalls) does the earliest held line leave regardless. One thread's.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "processing/log_data.hpp"

namespace trelvik {

// A source by its names: what orders lines of equal time, and what the status rows tell.
struct SourceName {
    std::string context;
    std::string pod;  // the pod's own name
    std::string container;
    std::string file;  // in a log of several files
    auto operator<=>(const SourceName&) const = default;
};
SourceName source_name_of(const LogData& line);

class TimeMerge {
public:
    // Lines a source holds before its earliest may leave: its own order is mended within these.
    static constexpr size_t REORDER_LINES = 4096;
    // Lines held in all beyond which the earliest leaves without waiting for a late source.
    static constexpr size_t MAX_HELD = size_t(1) << 21;
    using Print = std::function<void(const LogData&)>;

    explicit TimeMerge(size_t reorder_lines = REORDER_LINES, size_t max_held = MAX_HELD)
        : reorder_lines_(reorder_lines), max_held_(max_held) {}

    // A source the run waits for: no later line of another source leaves before it has a line
    // queued or has ended. Sources that were not expected count from their first line on.
    void expect(const SourceName& name);
    // Takes a line and prints the lines that may leave now.
    void push(LogDataRef line, const Print& out);
    // The source has handed over its lines (its reader reached its end): it is waited for no
    // more, and its queue empties as the merge reaches its lines.
    void end(const SourceName& name, const Print& out);
    // Prints every held line in order (every source has ended).
    void flush(const Print& out);
    size_t held() const { return held_; }

private:
    // A held line with its sort key, so that ordering reads no record.
    struct Held {
        bool has_key = false;
        int64_t key = 0;
        uint64_t arrival = 0;
        LogDataRef line;
    };
    struct Source {
        SourceName name;
        std::vector<Held> reorder;  // a heap of at most `reorder_lines_`, the earliest in front
        std::deque<Held> ready;     // the lines that left it, in order
        bool ended = false;
    };
    Source& source_of(const SourceName& name);
    // The source's next line: the first ready one, or once it has ended its earliest.
    static const Held* next_of(const Source& source, bool all);
    // Prints lines while one may leave; `all`: every source has ended.
    void drain(const Print& out, bool all);

    size_t reorder_lines_;
    size_t max_held_;
    std::map<SourceName, Source> sources_;
    // The source of a line's source object (held, so that its address is not reused).
    std::unordered_map<const LogSource*, std::pair<Rc<LogSource>, Source*>> by_object_;
    size_t held_ = 0;
    uint64_t arrivals_ = 0;
};

}  // namespace trelvik
