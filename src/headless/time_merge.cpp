/*
 * Merges the lines of several sources into one time-ordered stream, keeping two stages per source:
 * a bounded heap that mends small disorder and a queue of lines that have left it. A pushed line
 * is filed under its source, then the drain loop compares one candidate per source and prints the
 * earliest until some source must be waited for. Ending a source runs the same loop, since that
 * may release lines held back for it. Expected sources have to be registered before the first
 * push, or lines of others may leave ahead of theirs.
 */
#include "headless/time_merge.hpp"

#include <algorithm>

namespace trelvik {
namespace {

// The ordering of held lines: by sort key (none first), then by arrival.
template <class Held>
bool before(const Held& a, const Held& b) {
    if (a.has_key != b.has_key) return !a.has_key;
    // Lines without a key carry key 0, so among themselves they fall through to arrival.
    if (a.key != b.key) return a.key < b.key;
    return a.arrival < b.arrival;
}
template <class Held>
bool later(const Held& a, const Held& b) {
    // The standard heap functions keep the greatest element in front, so the reversed order puts
    // the earliest line there.
    return before(b, a);
}

}  // namespace

SourceName source_name_of(const LogData& line) {
    const LogSource* source = line.source();
    if (!source) return {};
    return {source->context(), source->pod_name(), source->container(), source->file()};
}

TimeMerge::Source& TimeMerge::source_of(const SourceName& name) {
    auto [at, added] = sources_.try_emplace(name);
    if (added) at->second.name = name;
    return at->second;
}

void TimeMerge::expect(const SourceName& name) { source_of(name); }

void TimeMerge::push(LogDataRef line, const Print& out) {
    auto found = by_object_.find(line->source());
    if (found == by_object_.end()) {
        Source& source = source_of(source_name_of(*line));
        // The cached pointer stays good because std::map does not move its nodes and no source is
        // erased.
        found = by_object_.try_emplace(line->source(), line->source_ref(), &source).first;
    }
    Source& source = *found->second.second;
    const auto key = line->sort_key();
    source.reorder.push_back(Held{key.has_value(), key.value_or(0), arrivals_++, std::move(line)});
    std::push_heap(source.reorder.begin(), source.reorder.end(), later<Held>);
    // With a limit of 2, keys 5, 3 and 4 move 3 to the ready queue when 4 arrives, leaving 4 and 5
    // in the heap.
    if (source.reorder.size() > reorder_lines_) {
        std::pop_heap(source.reorder.begin(), source.reorder.end(), later<Held>);
        source.ready.push_back(std::move(source.reorder.back()));
        source.reorder.pop_back();
    }
    ++held_;
    drain(out, false);
}

void TimeMerge::end(const SourceName& name, const Print& out) {
    source_of(name).ended = true;
    drain(out, false);
}

void TimeMerge::flush(const Print& out) { drain(out, true); }

const TimeMerge::Held* TimeMerge::next_of(const Source& source, bool all) {
    if (!source.ready.empty()) return &source.ready.front();
    if ((all || source.ended) && !source.reorder.empty()) return &source.reorder.front();
    return nullptr;
}

void TimeMerge::drain(const Print& out, bool all) {
    while (held_ > 0) {
        // The earliest next line of all sources; beyond the bound, also of those that wait.
        Source* earliest = nullptr;
        const Held* earliest_line = nullptr;
        bool waiting = false;  // for a source that may still bring an earlier line
        for (auto& [name, source] : sources_) {
            const Held* line = next_of(source, all);
            if (!line) {
                waiting |= !all && !source.ended;
                if (held_ <= max_held_ || source.reorder.empty()) continue;
                line = &source.reorder.front();
            }
            // Of equal times, the source first by name (the map's order) goes first.
            const bool same_time = earliest_line && line->has_key == earliest_line->has_key &&
                                   line->key == earliest_line->key;
            // Comparing with before() alone would settle a tie by arrival, which depends on how
            // the readers interleaved, so on equal times the source found first is kept.
            if (earliest_line && (same_time || !before(*line, *earliest_line))) continue;
            earliest = &source;
            earliest_line = line;
        }
        if (!earliest || (waiting && held_ <= max_held_)) return;
        LogDataRef line;
        if (!earliest->ready.empty()) {
            line = std::move(earliest->ready.front().line);
            earliest->ready.pop_front();
        } else {
            std::vector<Held>& heap = earliest->reorder;
            std::pop_heap(heap.begin(), heap.end(), later<Held>);
            line = std::move(heap.back().line);
            heap.pop_back();
        }
        --held_;
        out(*line);
    }
}

}  // namespace trelvik
