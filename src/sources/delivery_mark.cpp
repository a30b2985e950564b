#include "sources/delivery_mark.hpp"

#include <algorithm>
#include <functional>

namespace trelvik {
namespace {

constexpr uint32_t SEEN_BIT = 0x8000'0000u;
// A re-attach's window starts the margin (and a second of rounding, and a second of the server
// clock's resolution) before the last line, and holds every line stamped later; a minute more
// covers a node clock that steps back between the cut and the re-attach.
constexpr int64_t DELIVERY_MEMORY_SECS =
    REATTACH_SKEW_MARGIN_SECS + 2 + DELIVERY_MEMORY_STEP_BACK_SECS;

uint32_t line_digest(std::string_view line) {
    return uint32_t(std::hash<std::string_view>{}(line)) & ~SEEN_BIT;
}

}  // namespace

void DeliveryMark::start_attach() {
    for (Second& second : seconds_)
        for (Line& line : second.lines) line.digest &= ~SEEN_BIT;
    replay_end_ = remembered_ > 0 ? newest_ : std::optional<DateTime>();
}

bool DeliveryMark::accept(std::string_view line) {
    return accept(line, parse_rfc3339(line.substr(0, line.find(' '))));
}

bool DeliveryMark::accept(std::string_view line, std::optional<DateTime> stamp) {
    if (!stamp) return true;
    const uint32_t digest = line_digest(line);
    if (replay_end_) {
        // A replay holds nothing stamped after the newest delivered line: from there on every
        // line is new.
        if (*stamp > *replay_end_)
            replay_end_.reset();
        else if (take_replayed(*stamp, digest))
            return false;
    }
    remember(*stamp, digest);
    return true;
}

DeliveryMark::Second* DeliveryMark::second_of(int64_t secs, bool create) {
    if (!seconds_.empty() && seconds_.back().secs == secs) return &seconds_.back();
    auto at = std::lower_bound(seconds_.begin(), seconds_.end(), secs,
                               [](const Second& second, int64_t s) { return second.secs < s; });
    if (at != seconds_.end() && at->secs == secs) return &*at;
    if (!create) return nullptr;
    if (last_ && secs < last_->secs - DELIVERY_MEMORY_SECS) return nullptr;
    if (at == seconds_.end() && !seconds_.empty()) seconds_.back().lines.shrink_to_fit();
    return &*seconds_.insert(at, Second{secs, {}});
}

bool DeliveryMark::take_replayed(DateTime stamp, uint32_t digest) {
    Second* second = second_of(stamp.secs, false);
    if (second == nullptr) return false;
    auto at = std::lower_bound(second->lines.begin(), second->lines.end(), stamp.nanos,
                               [](const Line& line, uint32_t nanos) { return line.nanos < nanos; });
    for (; at != second->lines.end() && at->nanos == stamp.nanos; ++at) {
        if (at->digest != digest) continue;  // another text, or replayed already (SEEN_BIT)
        at->digest |= SEEN_BIT;
        return true;
    }
    return false;
}

void DeliveryMark::remember(DateTime stamp, uint32_t digest) {
    last_ = stamp;
    if (!newest_ || stamp > *newest_) newest_ = stamp;
    while (!seconds_.empty() && seconds_.front().secs < last_->secs - DELIVERY_MEMORY_SECS) {
        remembered_ -= seconds_.front().lines.size();
        seconds_.pop_front();
    }
    Second* second = second_of(stamp.secs, true);
    if (second == nullptr) return;
    // Seen in this attach already: a line it repeats later is a line of its own.
    const Line line{stamp.nanos, digest | SEEN_BIT};
    auto& lines = second->lines;
    if (lines.empty() || lines.back().nanos <= stamp.nanos) {
        lines.push_back(line);
    } else {
        lines.insert(std::upper_bound(lines.begin(), lines.end(), stamp.nanos,
                                      [](uint32_t nanos, const Line& l) { return nanos < l.nanos; }),
                     line);
    }
    ++remembered_;
}

std::optional<int64_t> DeliveryMark::reattach_since_seconds(DateTime now) const {
    if (!last_) return std::nullopt;
    int64_t gap = now.secs - last_->secs;
    if (now.nanos > last_->nanos) ++gap;  // round the gap up to whole seconds
    return std::max<int64_t>(gap, 0) + REATTACH_SKEW_MARGIN_SECS;
}

}  // namespace trelvik
