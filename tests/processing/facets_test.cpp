/*
 * Checks the rules that the facet filters, the timeline and the default and extracted columns rest
 * on, one function at a time and without a processor. The facet test takes a single set of filters
 * through a sequence of changes, so each expectation depends on the steps before it. The timeline
 * tests cover label spacing and the rounding of times to minutes. The column tests go from the
 * default set to the values that an expression adds to a single line, and end with the expressions
 * that find group names.
 */
#include "processing/facets.hpp"

#include <gtest/gtest.h>

#include "processing/extract_custom_columns.hpp"
#include "processing/timeline_data.hpp"
#include "support/line_text.hpp"

namespace trelvik {
namespace {

// A value that is unchecked stays recorded in filters but is not counted: active_count is the
// number of checked values over all columns, and column_counts the number for each column.
TEST(FacetFiltersTest, CheckboxesAndClearingKeepTheCountsRight) {
    FacetFilters filters;
    filters.set_checked("Pod", "a", true);
    filters.set_checked("Pod", "b", true);
    filters.set_checked("Container", "x", true);
    filters.set_checked("Pod", "a", true);  // no change: counted once
    EXPECT_EQ(filters.active_count, 3);
    EXPECT_EQ(filters.column_counts.at("Pod"), 2);

    // Of a, b and x two stay checked, a and x, while Pod still records a, b and c.
    filters.set_checked("Pod", "b", false);
    filters.set_checked("Pod", "c", false);  // recorded, unchecked
    EXPECT_EQ(filters.active_count, 2);
    EXPECT_EQ(filters.column_counts.at("Pod"), 1);
    EXPECT_EQ(filters.filters.at("Pod").size(), 3u);

    // Works on a copy because the steps below need the unchecked values of b and c still in place.
    // Clearing drops those two, which were not counted, so the counts do not move.
    FacetFilters copy = filters;
    copy.clear_inactive();
    EXPECT_EQ(copy.filters.at("Pod").size(), 1u);
    EXPECT_EQ(copy.active_count, 2) << "counts stay";

    // Takes the checked a out of the total as well, leaving x as the one active value.
    filters.clear_column("Pod");
    EXPECT_FALSE(filters.filters.contains("Pod"));
    EXPECT_FALSE(filters.column_counts.contains("Pod"));
    EXPECT_EQ(filters.active_count, 1);
    filters.set_checked("Container", "x", false);
    EXPECT_EQ(filters.active_count, 0);
    FacetFilters only_unchecked = filters;
    only_unchecked.clear_inactive();
    EXPECT_TRUE(only_unchecked.filters.empty()) << "columns left without values go";
}

struct TimeDivCase {
    double min;
    double max;
    double minutes;
};

// Bounds are in seconds and the result is in minutes. The neighbours 959.9 and 960, 3659 and 3660,
// 43259 and 43260, and 172859 and 172860 pin where one spacing changes to the next. An empty,
// reversed or NaN span gets the smallest spacing, 1.
TEST(TimelineTest, LabelSpacingByVisibleSpan) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<TimeDivCase> cases = {
        {100, 100, 1},    {200, 100, 1},   {0, 959.9, 1},   {0, 960, 5},
        {0, 3659, 5},     {0, 3660, 10},   {0, 7260, 30},   {0, 14460, 60},
        {0, 43259, 60},   {0, 43260, 120}, {0, 86460, 240}, {0, 172859, 240},
        {0, 172860, 720}, {0, 1e30, 720},  {nan, 10, 1},    {0, nan, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(get_time_div(c.min, c.max), c.minutes) << c.min << ".." << c.max;
}

TEST(TimelineTest, MinutesTruncateToTheWholeUtcMinute) {
    const int64_t noon = 1714521600 + 12 * 3600;  // 2024-05-01T12:00:00Z
    EXPECT_EQ(minute_of(DateTime{noon + 3 * 60 + 5, 0}), noon + 180);
    EXPECT_EQ(minute_of(DateTime{noon + 3 * 60 + 59, 999'999'999}), noon + 180);
    // Rounds down and not towards zero: integer division of -1 by 60 gives 0, which would put the
    // time in the minute after it.
    EXPECT_EQ(minute_of(DateTime{-1, 5}), -60) << "before 1970 the minute is the one it began";
    EXPECT_EQ(minute_of(DateTime{-60, 0}), -60);
    for (int64_t secs : {int64_t(-86'401), int64_t(-1), int64_t(0), noon + 7})
        EXPECT_EQ(minute_of(DateTime{secs, 0}), timestamp_without_seconds(DateTime{secs, 0}).secs);
}

TEST(CustomColumnsTest, DefaultColumnSet) {
    const auto columns = init_column_data(false);
    std::vector<std::string> names;
    for (const auto& column : columns) names.push_back(column.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Actions", "Line", "Matches", "Timestamp", "Pod",
                                               "Container", "Content"}));
    EXPECT_FALSE(columns[6].visible);
    EXPECT_TRUE(init_column_data(true)[6].visible);
    // Pod is one of the defaults but has a custom type, so it is told apart by its name.
    EXPECT_EQ(columns[4].ty, LogColumn::custom("Pod"));
    EXPECT_EQ(columns[4].facet, true);
    EXPECT_EQ(columns[4].log_type, LogType::Pods);
    EXPECT_EQ(columns[3].log_type, LogType::All);  // a file's lines carry timestamps too
    EXPECT_NE(columns[0].id, init_column_data(false)[0].id) << "new ids each time";
    for (const auto& column : columns) EXPECT_TRUE(column.sample.empty());
}

// Columns are added after Pod and Container in the order of the groups in the expression.
TEST(CustomColumnsTest, ExtractionSetsTheGroupsThatTookPart) {
    const auto regex = Regex::compile(R"(^(?<date>\S+) (?<level>\w+)(?: (?P<msg>.*))?$)").value();
    auto full = LogData::create("2024-05-01 INFO started", std::nullopt, std::nullopt, nullptr);
    extract_custom_column_data(*full, regex);
    EXPECT_EQ(testing::column_of(*full, "date"), "2024-05-01");
    EXPECT_EQ(testing::column_of(*full, "level"), "INFO");
    EXPECT_EQ(testing::column_of(*full, "msg"), "started");
    EXPECT_EQ(full->column_names(),
              (std::vector<std::string>{"Pod", "Container", "date", "level", "msg"}));

    auto short_line = LogData::create("2024-05-01 INFO", std::nullopt, std::nullopt, nullptr);
    extract_custom_column_data(*short_line, regex);
    EXPECT_FALSE(testing::column_of(*short_line, "msg")) << "an optional group that took no part";

    // The expression needs two words, so "one" does not match and the line gains no columns.
    auto unmatched = LogData::create("one", std::nullopt, std::nullopt, nullptr);
    extract_custom_column_data(*unmatched, regex);
    EXPECT_EQ(unmatched->column_names().size(), 2u);
    EXPECT_EQ(testing::column_of(*unmatched, "Pod"), "") << "every line has Pod and Container";
}

TEST(CustomColumnsTest, FixedExpressions) {
    // Both spellings of a named group are found, while the unnamed (.*) is passed over.
    const auto groups = CAPTURE_GROUP_REGEX.find_all("^(?<date>\\S+) (?P<level>\\w+) (.*)$");
    ASSERT_EQ(groups.size(), 2u);
    const auto name = CAPTURE_GROUP_NAME.captures("(?<level>\\w+)");
    ASSERT_TRUE(name);
    // The capture is read out of the same text it was found in.
    EXPECT_EQ(name->get(1)->in("(?<level>\\w+)"), "level");
    EXPECT_EQ(ALLOWED_COLUMN_CHARS.size(), 62u);
}

}  // namespace
}  // namespace trelvik
