/*
 * Stretches the gap between frames in proportion to what the last one took, unless the next one
 * answers input.
 */
#include "ui/frame_pacing.hpp"

#include <algorithm>

namespace trelvik::ui {

FrameClock::duration frame_interval(const FramePace& pace) {
    if (pace.input_frame) return pace.display_interval;
    const bool quiet = pace.since_input >= INPUT_QUIET && !pace.timed_frame;
    FrameClock::duration interval =
        std::max(pace.display_interval, BACKGROUND_FRAME_SHARE * pace.last_draw);
    if (!quiet) return interval;
    const FrameClock::duration cost = std::max(pace.last_draw, pace.last_cost);
    const FrameClock::duration quiet_interval =
        std::clamp<FrameClock::duration>(QUIET_FRAME_SHARE * cost, QUIET_FRAME_INTERVAL,
                                         QUIET_FRAME_LONGEST);
    // A slow draw can pass the one-second cap: 300 ms gives 4 x 300 = 1200 ms, which wins.
    return std::max(interval, quiet_interval);
}

}  // namespace trelvik::ui
