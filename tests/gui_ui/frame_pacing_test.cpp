// How soon the run loop draws again: input at the display's rate, background work in a share of
// the GUI thread that shrinks once the window is quiet.
#include "ui/frame_pacing.hpp"

#include <gtest/gtest.h>

namespace trelvik::ui {
namespace {

using namespace std::chrono_literals;

TEST(FramePacing, BackgroundFramesTakeABoundedShareOfTheGuiThread) {
    struct Case {
        const char* name;
        FramePace pace;
        FrameClock::duration interval;
    };
    const FrameClock::duration display = 16'667us;
    const Case cases[] = {
        {"input: the display's rate, however slow the frame", {display, 40ms, 40ms, 0ms, true},
         display},
        {"busy, a fast frame: the display's rate", {display, 2ms, 2ms, 100ms, false}, display},
        {"busy, a slow frame: a quarter of its time", {display, 25ms, 90ms, 100ms, false}, 100ms},
        {"quiet, a fast frame: ten a second", {display, 2ms, 3ms, 600ms, false}, 100ms},
        // A software renderer: 5 ms on the clock, 25 ms of CPU on its threads.
        {"quiet, a software-rendered frame: a twelfth of its CPU time",
         {display, 5ms, 25ms, 2s, false}, 300ms},
        {"quiet begins after half a second", {display, 5ms, 25ms, 500ms, false}, 300ms},
        // Workers busy on three cores while the frame was drawn.
        {"quiet, a costly frame: still one a second", {display, 20ms, 100ms, 2s, false}, 1s},
        {"quiet, a slow frame: a quarter of its time", {display, 300ms, 300ms, 2s, false},
         1200ms},
        {"quiet, a frame asked for at its time: as when busy",
         {display, 30ms, 90ms, 2s, false, true}, 120ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frame_interval(c.pace), c.interval);
    }
}

}  // namespace
}  // namespace trelvik::ui
