// The since field: the duration text it shows, the text it accepts, and the field itself
// (dragging, typing, limits).
#include <gtest/gtest.h>

#include "browse/pod_list_view.hpp"
#include "browse_fixture.hpp"

namespace trelvik::testing {
namespace {

TEST(FormatDuration, DaysFromOneDayOnHoursAndMinutesWhenNotZero) {
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {0, ""},
        {45, ""},
        {60, "1m"},
        {1800, "30m"},
        {3600, "1h"},
        {3660, "1h 1m"},
        {86400, "1d"},
        {86400 + 3600 + 60, "1d 1h 1m"},
        {2 * 86400 + 2 * 3600 + 60, "2d 2h 1m"},
        {50 * 3600 + 60 + 59, "2d 2h 1m"},
        {2 * 86400 + 60, "2d 1m"},
        {2678400, "31d"},
        {-3600, ""},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(format_duration(seconds), text) << seconds;
}

TEST(ParseSince, DaysHoursAndMinutesWithAnythingElseCountingAsZero) {
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"2h 30m", 9000},
        {"1d", 86400},
        {"1d 2h", 93600},
        {"3h", 10800},
        {"30m", 1800},
        {"1d 1h 1m", 90060},
        {"1d2h", 93600},
        {"90m", 5400},
        {"45", 0},
        {"", 0},
        {"soon", 0},      // the pattern matches the empty text at the start
        {"x 3h", 0},      // ... and stops there
        {"+2h", 0},       // a group starts with a digit
        {"2h -5m", 7200}, // "-5m" is not a group of its own: the minutes need a leading digit
        {"2 h", 0},        // "2 " is not a number either
        {"1 day", 0},     // "1 day" without its d's is not a number
        {"99999999999d", 0},  // beyond 32 bits: not a number
        // Big but valid: no wrap-around into a small or negative duration.
        {"25000d", int64_t(25000) * 86400},
        {"1d 2h 3m", 93780},
    };
    for (const auto& [text, seconds] : cases) EXPECT_EQ(parse_since(text), seconds) << text;
}

TEST(SinceField, StartsAtThirtyMinutesDragsByAMinutePerPointAndTakesTypedText) {
    BrowseFixture f;
    f.frame();
    f.frame();
    EXPECT_EQ(f.pods().since_seconds(), 1800);
    const auto field = f.gui.find_item("##since");
    ASSERT_TRUE(field);

    // Dragging: past the drag threshold, each point is a minute, within 60 s .. 31 days.
    const auto drag = [&](std::initializer_list<float> offsets) {
        const ImVec2 start = f.gui.find_item("##since")->center();
        f.gui.move_mouse(start);
        f.frame();
        f.gui.mouse_down();
        f.frame();
        for (float dx : offsets) {
            f.gui.move_mouse({start.x + dx, start.y});
            f.frame();
        }
        f.gui.mouse_up();
        f.frame();
    };
    drag({10, 20, 30});
    EXPECT_EQ(f.pods().since_seconds(), 1800 + 30 * 60);
    drag({-100, -300});
    EXPECT_EQ(f.pods().since_seconds(), 60);

    struct Typed {
        std::string text;
        int64_t seconds;
    };
    for (const auto& [text, seconds] : {Typed{"1d 2h", 93600}, Typed{"3h", 10800},
                                        Typed{"40d", 2678400}, Typed{"45", 60}}) {
        f.click("##since");  // a click without dragging turns the field into a text field
        f.frame();
        f.gui.set_modifiers(true);
        f.gui.key_down(SDL_SCANCODE_A);
        f.frame();
        f.gui.key_up(SDL_SCANCODE_A);
        f.gui.set_modifiers(false);
        f.gui.type_text(text);
        f.frame();
        f.gui.key_down(SDL_SCANCODE_RETURN);
        f.frame();
        f.gui.key_up(SDL_SCANCODE_RETURN);
        f.gui.frames(2, f.draw);
        EXPECT_EQ(f.pods().since_seconds(), seconds) << text;
    }
}

}  // namespace
}  // namespace trelvik::testing
