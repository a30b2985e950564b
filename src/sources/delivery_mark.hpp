#pragma once
// What a pod log reader remembers of the lines it delivered, so that a re-attach, which asks for
// history reaching back before the cut, delivers none of them twice.
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "base/time.hpp"

namespace trelvik {

// Added to the gap a re-attach asks for, for clock skew between the API server and the node.
inline constexpr int64_t REATTACH_SKEW_MARGIN_SECS = 5;
// How long a reader remembers a delivered line beyond the re-attach window: a node clock that
// stepped back by up to this long across a re-attach repeats no line.
inline constexpr int64_t DELIVERY_MEMORY_STEP_BACK_SECS = 60;

// Which lines of a stream were delivered already, so that a re-attach, which asks for a window
// of history that reaches back before the cut, does not deliver them twice. It remembers every
// delivered line a re-attach may replay (those stamped no earlier than the window's margin, and
// a minute more, before the last delivered line) by its timestamp and a 31-bit digest of its
// text, grouped by second: eight bytes a line, bounded by time rather than by a count of lines,
// so a container writing 20,000 lines a second costs about 11 MB. A new attach drops each line
// it replays, once per delivery (a line written twice in the same nanosecond and delivered once
// passes the second time), and passes every line it did not deliver, whatever its timestamp
// (node clocks step back, and stdout and stderr lines may be written slightly out of order);
// past the newest delivered timestamp nothing is looked up any more. Lines without a timestamp
// always pass. One per reader; not shared between threads.
class DeliveryMark {
public:
    // Call before reading a new attach's lines.
    void start_attach();
    // Whether the line (its stamp: its first word read as RFC 3339) is new; records it when it
    // is.
    bool accept(std::string_view line, std::optional<DateTime> stamp);
    bool accept(std::string_view line);
    // The history a re-attach needs to cover the gap since the last delivered line, with a
    // margin, measured at `now` on the server's clock; nothing while no line with a timestamp
    // was delivered.
    std::optional<int64_t> reattach_since_seconds(DateTime now) const;

private:
    struct Line {
        uint32_t nanos;
        uint32_t digest;  // the low 31 bits of the text's hash; the top bit: seen in this attach
    };
    struct Second {
        int64_t secs;
        std::vector<Line> lines;  // by nanos; lines of the same nanos in delivery order
    };
    // The second's lines, created in order when missing; null when it is older than the memory.
    Second* second_of(int64_t secs, bool create);
    // Marks a remembered, not yet replayed line with this stamp and digest as replayed.
    bool take_replayed(DateTime stamp, uint32_t digest);
    void remember(DateTime stamp, uint32_t digest);

    std::deque<Second> seconds_;    // by secs
    size_t remembered_ = 0;           // lines in `seconds_`
    std::optional<DateTime> last_;  // the stamp of the last delivered line, in stream order
    std::optional<DateTime> newest_;  // the newest stamp delivered
    std::optional<DateTime> replay_end_;  // while replaying: the newest stamp delivered before
};

}  // namespace trelvik
