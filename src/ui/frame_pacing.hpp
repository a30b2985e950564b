#pragma once
// How soon the run loop may draw the next frame. Frames answering input come at the display's
// rate. Frames that only show background work (a live log's new lines) take at most a share of
// the GUI thread, so that a slow renderer (software GL) does not starve the work it shows; while
// no input has come for a while they come ten to one a second and take a smaller share still:
// a followed log's lines arrive in batches, and a slow renderer costs a bounded part of a core
// however fast lines come. Input, and a frame a view asked for at a time, are answered at once.
#include <chrono>

namespace trelvik::ui {

using FrameClock = std::chrono::steady_clock;

// No input for this long: the window is quiet.
inline constexpr std::chrono::milliseconds INPUT_QUIET{500};
// A quiet window's background frames come at most this often.
inline constexpr std::chrono::milliseconds QUIET_FRAME_INTERVAL{100};
// ... and at least this often: the process's CPU time also counts its workers (a big file being
// read), which must not make a progress display stand still.
inline constexpr std::chrono::milliseconds QUIET_FRAME_LONGEST{1000};
// Background frames: one part drawing to this many parts in all (a quarter of the GUI thread);
// in a quiet window, to QUIET_FRAME_SHARE parts of what the frame cost (a twelfth).
inline constexpr int BACKGROUND_FRAME_SHARE = 4;
inline constexpr int QUIET_FRAME_SHARE = 12;

struct FramePace {
    FrameClock::duration display_interval;  // one refresh of the display
    FrameClock::duration last_draw;         // how long the last frame took to draw
    // What it cost: the CPU time the process used while it was drawn, where that is longer (a
    // software renderer draws on several threads). A quiet window's share is of this.
    FrameClock::duration last_cost;
    FrameClock::duration since_input;  // since the last input event
    bool input_frame = false;          // the frame answers input
    // A view asked for the frame at its time (a countdown, a spinner): it is not held back as a
    // quiet window's background frames are.
    bool timed_frame = false;
};

// The least time from the start of the last frame to the start of the next.
FrameClock::duration frame_interval(const FramePace& pace);

}  // namespace trelvik::ui
