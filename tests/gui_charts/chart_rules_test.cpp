// The rules of the timeline and the facet view that need no drawing, as tables: the time axis
// labels and marks, the count axis steps, stacking and colouring of bar series, the picked time,
// and the facet rows' filtering and sorting.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "base/regex.hpp"
#include "processing/search_svc.hpp"
#include "ui/chart.hpp"
#include "workspace/facet_view.hpp"
#include "workspace/timeline_view.hpp"

namespace trelvik {
namespace {

using namespace timeline_view;

// Midnight UTC, so DAY + h * HOUR + m * MINUTE reads as a clock time in the tables below. The
// constants are doubles because chart coordinates are; whole-second expectations cast DAY to
// int64_t.
constexpr double DAY = 1714521600;  // 2024-05-01T00:00:00Z
constexpr double HOUR = 3600;
constexpr double MINUTE = 60;

// The value is also passed as the start of the visible range, so the span alone decides which
// minutes get a label: 14:03 is labelled while 600 seconds are visible and blank at 1800, where
// the minute must be a multiple of five.
TEST(TimeLabel, LabelsWholeMinutesOfTheDivisionOfTheVisibleSpan) {
    struct Case {
        const char* name;
        double value;
        double span;  // visible seconds, starting at the value
        std::string label;
    };
    // An empty label means no text at that value. The value -60 lies before the epoch and must
    // wrap into the previous day as 23:59; a plain remainder would give minute -1.
    const Case cases[] = {
        {"every minute within 10 minutes", DAY + 14 * HOUR + 3 * MINUTE, 600, "14:03"},
        {"seconds are never labelled", DAY + 14 * HOUR + 3 * MINUTE + 30, 600, ""},
        {"every fifth minute within 30 minutes", DAY + 14 * HOUR + 5 * MINUTE, 1800, "14:05"},
        {"other minutes within 30 minutes", DAY + 14 * HOUR + 3 * MINUTE, 1800, ""},
        {"hour without padding", DAY + 9 * HOUR + 5 * MINUTE, 1800, "9:05"},
        {"half hours within 3 hours", DAY + 30 * MINUTE, 3 * HOUR, "0:30"},
        {"not a half hour", DAY + 20 * MINUTE, 3 * HOUR, ""},
        {"full hours within 6 hours", DAY + 14 * HOUR, 6 * HOUR, "14:00"},
        {"half hours within 6 hours", DAY + 14 * HOUR + 30 * MINUTE, 6 * HOUR, ""},
        {"every second hour within a day", DAY + 14 * HOUR, 24 * HOUR, "14:00"},
        {"odd hours within a day", DAY + 13 * HOUR, 24 * HOUR, ""},
        {"every 12 hours beyond two days", DAY + 12 * HOUR, 72 * HOUR, "12:00"},
        {"before the epoch", -MINUTE, 600, "23:59"},
        {"not a number", std::nan(""), 600, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(time_label(c.value, c.value, c.value + c.span), c.label) << c.name;
}

// per_day is 1440 / div, for example 1440 / 240 = 6. The count catches extra labels that the
// sample in some would miss, and the sample catches the right number of labels at the wrong
// minutes.
TEST(TimeLabel, LabelledMinutesOfTheDayPerDivision) {
    struct Case {
        double div;
        size_t per_day;
        std::set<int64_t> some;  // labelled minutes of the day
    };
    const Case cases[] = {
        {1, 1440, {0, 1, 59, 1439}},  {5, 288, {0, 5, 55, 65}},   {10, 144, {10, 70}},
        {30, 48, {0, 30, 90}},        {60, 24, {0, 60, 1380}},    {120, 12, {0, 120, 1320}},
        {240, 6, {0, 240, 1200}},     {720, 2, {0, 720}},
    };
    for (const Case& c : cases) {
        std::set<int64_t> labelled;
        for (int64_t m = 0; m < 1440; ++m)
            if (is_labelled_minute(m, c.div)) labelled.insert(m);
        EXPECT_EQ(labelled.size(), c.per_day) << c.div;
        for (int64_t m : c.some) EXPECT_TRUE(labelled.count(m)) << c.div << " at " << m;
    }
}

TEST(TimeGrid, OneMarkPerMinuteStrongAtLabelledMinutes) {
    std::vector<ui::GridMark> marks;
    const double min = DAY + 14 * HOUR + 30;  // 14:00:30
    time_grid(min, min + 1800, marks);        // 30 minutes: every fifth minute labelled
    // The range runs from 14:00:30 to 14:30:30 and the marks from 14:00 to 14:30, both included:
    // 31, not 30, because the first one lies just before the range.
    ASSERT_EQ(marks.size(), 31u);
    EXPECT_EQ(marks.front().value, DAY + 14 * HOUR);  // the last whole minute not after min
    EXPECT_LT(marks.back().value, min + 1800);
    for (const ui::GridMark& mark : marks) {
        // Minute of the hour: 14:05 is 50700 seconds into the day, so minute 845, and 845 % 60 =
        // 5. The hour can be dropped because 60 is itself a multiple of five.
        const auto minute = int64_t(mark.value - DAY) / 60 % 60;
        EXPECT_EQ(mark.strong, minute % 5 == 0) << minute;
    }

    marks.clear();
    time_grid(DAY + 7, DAY + 7, marks);  // an empty range still has its first mark
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].value, DAY);
}

// Each limit belongs to the finer step: a top of 20 still steps by 2, while 21 already steps by
// 10. NaN, negative and zero tops fall back to 1, since a step of zero could not advance the
// marks. The 1e12 row has a step too large for 32 bits.
TEST(CountGrid, StepsFollowTheVisibleTop) {
    struct Case {
        double max;
        uint64_t step;
    };
    const Case cases[] = {
        {std::nan(""), 1}, {-5, 1},    {0, 1},       {7.9, 1},     {10, 1},     {11, 2},
        {20, 2},           {21, 10},   {100, 10},    {150, 20},    {200, 20},   {201, 50},
        {500, 50},         {501, 100}, {1000, 100},  {2000, 200},  {2001, 500}, {10000, 500},
        {10001, 1000},     {50000, 5000}, {1e12, 50'000'000'000},
    };
    for (const Case& c : cases) EXPECT_EQ(count_step(c.max), c.step) << c.max;
}

// The top itself gets no mark: 7 ends at 6, and 150 with its step of 20 ends at 140. A top of zero
// or below still leaves the mark at zero.
TEST(CountGrid, MarksFromZeroBelowTheTop) {
    struct Case {
        double max;
        std::vector<double> marks;
    };
    const Case cases[] = {
        {7, {0, 1, 2, 3, 4, 5, 6}},
        {150, {0, 20, 40, 60, 80, 100, 120, 140}},
        {0, {0}},
        {-3, {0}},
    };
    for (const Case& c : cases) {
        std::vector<ui::GridMark> marks;
        count_grid(0, c.max, marks);
        std::vector<double> values;
        for (const auto& mark : marks) values.push_back(mark.value);
        EXPECT_EQ(values, c.marks) << c.max;
    }
}

TEST(Texts, CountsHoverAndPointer) {
    EXPECT_EQ(count_label(5), "5");
    EXPECT_EQ(count_label(2.5), "2.5");
    EXPECT_EQ(bar_hover_text("errors", 12, DAY + 14 * HOUR + 3 * MINUTE), "errors: 12 (14:03 UTC)");
    // A finite double can still be far outside the range of a date, and then the whole text is
    // empty, name and count included.
    EXPECT_EQ(bar_hover_text("errors", 12, 1e300), "");
    EXPECT_EQ(pointer_text(DAY + 14 * HOUR + 3 * MINUTE + 27.8), "14:03:27 UTC");
    EXPECT_EQ(pointer_text(-1e300), "");
}

TEST(PickedTime, WholeSecondsOrNothing) {
    struct Case {
        double x;
        std::optional<int64_t> secs;
    };
    // Fractions are cut towards zero, so -30.5 becomes -30 and not -31. NaN picks second 0, unlike
    // infinity and huge values, which pick nothing.
    const Case cases[] = {
        {DAY + 65.9, int64_t(DAY) + 65},
        {std::nan(""), 0},
        {-30.5, -30},
        {1e300, std::nullopt},
        {-1e300, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<DateTime> picked = picked_time(c.x);
        // Checked first and fatally, so that the dereference of c.secs below happens only when it
        // holds a value.
        ASSERT_EQ(picked.has_value(), c.secs.has_value()) << c.x;
        if (picked) {
            EXPECT_EQ(picked->secs, *c.secs) << c.x;
        }
    }
}

// The index serves as x, so bars at the same index in two series line up for stacking.
ui::BarSeries series_of(std::vector<double> heights) {
    ui::BarSeries series;
    for (size_t i = 0; i < heights.size(); ++i) {
        ui::ChartBar bar;
        bar.x = double(i);
        bar.height = heights[i];
        series.bars.push_back(bar);
    }
    return series;
}

TEST(Stacking, EachBarOnTheHighestTopBelowIt) {
    std::vector<ui::BarSeries> stack;
    stack.push_back(series_of({3, 0, 2}));
    stack.push_back(series_of({1, 4}));  // shorter: its missing bar is not below anything
    // The pointer difference is the index of s, so each series is stacked on those before it and
    // the first on an empty span. This needs s to be a reference into the vector, and
    // front-to-back order, because a bar's top counts the base it was given earlier.
    for (auto& s : stack) ui::stack_series(s, std::span(stack.data(), &s - stack.data()));
    ui::BarSeries top = series_of({5, 1, 1});
    ui::stack_series(top, stack);
    EXPECT_EQ(stack[0].bars[0].base, 0);
    EXPECT_EQ(stack[1].bars[0].base, 3);
    EXPECT_EQ(stack[1].bars[1].base, 0);
    EXPECT_EQ(top.bars[0].base, 4);  // on 3 + 1
    EXPECT_EQ(top.bars[1].base, 4);  // on 0 + 4
    EXPECT_EQ(top.bars[2].base, 2);  // only the first series has a third bar

    // A negative bar hangs from the lowest bottom instead of standing on the highest top: the bars
    // below start at 0 and 3, so its base is 0, not 4.
    ui::BarSeries negative = series_of({-2});
    ui::stack_series(negative, stack);
    EXPECT_EQ(negative.bars[0].base, 0);  // the smallest bottom below
}

TEST(Coloring, BarsWithoutColoursGetOutlineAndDimFill) {
    const Color32 red = Color32::rgb(255, 0, 0);
    ui::BarSeries series = series_of({0, 2});
    // Only this bar has a colour of its own, so color_series must leave it alone, without even
    // adding an outline.
    series.bars[1].fill = red;
    ui::color_series(series, red);
    EXPECT_EQ(series.bars[0].outline, red);
    // 0.2 of full intensity in linear light is 124 in sRGB; alpha is scaled as it is.
    EXPECT_EQ(series.bars[0].fill, (Color32{124, 0, 0, 51}));
    EXPECT_EQ(series.bars[1].fill, red);
    EXPECT_FALSE(series.bars[1].outline);
}

TEST(BuildSeries, OneBarPerMinuteStackedInSearchColours) {
    auto search = [](const char* name, Color32 color) {
        return Search::create(Regex::compile(name).value(), Uuid::new_v4(), {name, "*", color});
    };
    const Color32 red = Color32::rgb(200, 0, 0);
    const Color32 blue = Color32::rgb(0, 0, 200);
    TimelineData timeline;
    // Added out of order on purpose: the bars must come out sorted. Only the middle minute gets a
    // count below, so the other two need bars of height zero.
    for (Minute m : {int64_t(DAY) + 120, int64_t(DAY), int64_t(DAY) + 60}) timeline.add_minute(m);
    timeline.set_counts(search("errors", red), {{int64_t(DAY) + 60, 3}});
    timeline.set_counts(search("nothing", blue), {});

    const std::vector<ui::BarSeries> series = build_series(timeline);
    ASSERT_EQ(series.size(), 2u);
    // The order of the two series is not assumed, so they are told apart by name. Both names are
    // references into the vector, which the address comparison at the end relies on.
    const ui::BarSeries& errors = series[0].name == "errors" ? series[0] : series[1];
    const ui::BarSeries& nothing = series[0].name == "errors" ? series[1] : series[0];
    ASSERT_EQ(errors.bars.size(), 3u);
    // In seconds, like x: 40 of the 60 between two minutes, leaving a gap between neighbouring
    // bars.
    EXPECT_EQ(errors.bar_width, 40);
    EXPECT_EQ(errors.bars[0].x, DAY);  // minutes ascending
    EXPECT_EQ(errors.bars[1].x, DAY + 60);
    EXPECT_EQ(errors.bars[1].height, 3);
    EXPECT_EQ(errors.bars[1].fill, red);
    EXPECT_EQ(errors.bars[0].height, 0);
    EXPECT_EQ(errors.bars[0].outline, red);  // zero-height bars are outlined
    for (const ui::ChartBar& bar : nothing.bars) {
        EXPECT_EQ(bar.height, 0);
        EXPECT_EQ(bar.outline, blue);
    }
    // Whichever comes second stands on the first.
    const ui::BarSeries& second = series[1];
    // If "nothing" comes second, it stands on the 3 hits of "errors"; the other way round,
    // "errors" stands on a bar of height zero and its base stays 0.
    EXPECT_EQ(second.bars[1].base, &second == &nothing ? 3 : 0);
}

TEST(FacetRows, FilterAndSort) {
    // INFO and WARN tie at 7 to show the tie rule: descending order reverses the ties too, giving
    // WARN before INFO. Upper case sorts before lower case, so "stderr" comes last by value.
    const FacetValueCounts values{{"ERROR", 5}, {"INFO", 7}, {"WARN", 7}, {"stderr", 2}};
    using enum FacetSortColumn;
    struct Case {
        const char* name;
        std::string filter;
        FacetSortState sort;
        std::vector<std::string> values;
        std::vector<int32_t> counts;
    };
    const Case cases[] = {
        {"by value", "", {false, Value}, {"ERROR", "INFO", "WARN", "stderr"}, {5, 7, 7, 2}},
        {"by value, descending", "", {true, Value}, {"stderr", "WARN", "INFO", "ERROR"}, {2, 7, 7, 5}},
        {"by count, equal counts in value order", "", {false, Count},
         {"stderr", "ERROR", "INFO", "WARN"}, {2, 5, 7, 7}},
        {"by count, descending", "", {true, Count}, {"WARN", "INFO", "ERROR", "stderr"},
         {7, 7, 5, 2}},
        {"filter ignores case", "err", {false, Value}, {"ERROR", "stderr"}, {5, 2}},
        {"upper-case filter", "ERR", {true, Count}, {"ERROR", "stderr"}, {5, 2}},
        {"filter without match", "debug", {false, Value}, {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> shown;
        std::vector<int32_t> counts;
        for (const FacetRow& row : facet_rows(values, c.filter, c.sort)) {
            shown.push_back(*row.value);
            counts.push_back(row.count);
        }
        EXPECT_EQ(shown, c.values) << c.name;
        EXPECT_EQ(counts, c.counts) << c.name;
    }
}

// One state is carried through all the clicks, so the order of the rows matters. Returning to
// Value gives descending order, although the initial state sorted it ascending.
TEST(FacetSort, HeaderClicks) {
    using enum FacetSortColumn;
    FacetSortState sort;
    EXPECT_EQ(sort, (FacetSortState{false, Value}));  // first opening: by value, ascending
    const std::pair<FacetSortColumn, FacetSortState> clicks[] = {
        {Count, {true, Count}},   // another header: descending
        {Count, {false, Count}},  // the sorted header: inverted
        {Value, {true, Value}},
        {Value, {false, Value}},
    };
    for (const auto& [header, after] : clicks) {
        sort.click(header);
        EXPECT_EQ(sort, after);
    }
}

}  // namespace
}  // namespace trelvik
