// The timeline inside a log tab, over a real followed file: the toolbar toggle shows it only
// when the lines carry timestamps, and a minute picked in the chart scrolls the table to the
// minute's first line and flashes it.
#include <gtest/gtest.h>

#include "logview_fixture.hpp"
#include "ui/icons.hpp"
#include "workspace/timeline_view.hpp"

namespace trelvik::testing {
namespace {

const std::string TOGGLE = LogViewFixture::control(ui::icons::CHART_BAR, LogView::TOGGLE_TIMELINE);

TEST(TimelineInLog, APickedMinuteScrollsTheTableToItsFirstLine) {
    LogViewFixture f;
    const auto path = f.dir.path() / "app.log";
    write_file(path, numbered_lines(600));  // one line a second, 10:00 to 10:09
    f.open_file(path);
    ASSERT_TRUE(f.wait_rows(600));
    ASSERT_TRUE(f.wait_until([&] { return f.item(TOGGLE).has_value(); }));
    f.click(TOGGLE);
    EXPECT_TRUE(f.view().show_timeline());
    // The default "Errors" search counts the ERROR lines.
    ASSERT_TRUE(f.wait_until([&] {
        return !f.snapshot().timeline().search_counts.empty();
    }));
    f.frame();
    const std::optional<ItemInfo> plot = f.item("plot");
    ASSERT_TRUE(plot);
    ASSERT_TRUE(f.view().follow());

    // 10 s right of the centre of the 10:05 bar.
    const auto series = timeline_view::build_series(f.snapshot().timeline());
    const ui::ChartRange x = ui::fit_x(series, 0.005);
    const double at = 1714557900 + 10;  // 2024-05-01T10:05:10Z
    const float px = float(plot->min.x + (at - x.min) / (x.max - x.min) * (plot->max.x - plot->min.x));
    f.gui.click(ImVec2(px, plot->center().y), f.draw);
    ASSERT_TRUE(f.wait_until([&] { return f.view().flashing_row() == 300; }));
    f.frame();
    EXPECT_FALSE(f.view().follow());
    EXPECT_LE(f.view().first_row_in_view(), 300u);
    EXPECT_GE(f.view().last_row_in_view(), 300u);
}

TEST(TimelineInLog, NoToggleForLinesWithoutTimestamps) {
    LogViewFixture f;
    const auto path = f.dir.path() / "plain.log";
    write_file(path, "plain line one\nplain line two\n");
    f.open_file(path);
    ASSERT_TRUE(f.wait_rows(2));
    f.frame();
    EXPECT_TRUE(f.item(LogViewFixture::control(ui::icons::BROOM, LogView::CLEAR_LOG_DATA)));
    EXPECT_FALSE(f.item(TOGGLE));
}

TEST(TimelineInLog, FirstRowOfAMinute) {
    LogList rows;
    std::optional<int64_t> last_key;
    auto add = [&](const char* timestamp, const char* content) {
        std::optional<DateTime> time;
        if (timestamp) time = parse_rfc3339(timestamp);
        if (time) last_key = time->timestamp_nanos();
        rows.push_back(LogData::create(content, time, last_key, {}));
    };
    add(nullptr, "banner");
    add("2024-05-01T10:00:05Z", "a");
    add("2024-05-01T10:00:59Z", "b");
    add(nullptr, "  at trace");
    add("2024-05-01T10:02:00Z", "c");
    add("2024-05-01T10:02:30Z", "d");
    struct Case {
        const char* minute;
        std::optional<size_t> row;
    };
    const Case cases[] = {
        {"2024-05-01T10:00:00Z", 1},
        {"2024-05-01T10:01:00Z", std::nullopt},  // no line in it
        {"2024-05-01T10:02:00Z", 4},
        {"2024-05-01T10:03:00Z", std::nullopt},
        {"2024-05-01T09:59:00Z", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(timeline_view::first_row_of_minute(rows, parse_rfc3339(c.minute)->secs), c.row)
            << c.minute;
}

}  // namespace
}  // namespace trelvik::testing
