/*
 * Checks how the text and numbers typed into a store form become a selection with name lists,
 * label pairs and nanosecond time bounds. Each test fills a StoreForm and passes it to
 * store_selection_of with a fixed current time, so that ranges counted back from it compare
 * exactly. Forms that cannot be read must come back as an error whose text points at the bad
 * input.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "browse/store_view.hpp"

namespace trelvik::testing {
namespace {

using std::chrono::system_clock;

// 2026-03-01T10:00:00Z
const system_clock::time_point NOW{std::chrono::seconds(1'772'359'200)};
// The same instant as NOW, in nanoseconds; change both together.
constexpr int64_t NOW_NS = 1'772'359'200'000'000'000;
constexpr int64_t HOUR_NS = 3'600'000'000'000;

TEST(StoreSelectionOf, ListsLabelAndLastHours) {
    StoreForm form;
    // Spaces around names are trimmed and the blank entry between the commas is dropped, leaving
    // two names.
    form.namespaces = " shop, ,billing ";
    form.pods = "web-1,web-2";
    form.label = " app = cart ";
    form.hours = 6;
    const auto selection = store_selection_of(form, NOW);
    ASSERT_TRUE(selection) << selection.error().to_string();
    EXPECT_EQ(selection->namespaces, (std::vector<std::string>{"shop", "billing"}));
    EXPECT_EQ(selection->pods, (std::vector<std::string>{"web-1", "web-2"}));
    ASSERT_EQ(selection->labels.size(), 1u);
    EXPECT_EQ(selection->labels[0], (std::pair<std::string, std::string>{"app", "cart"}));
    EXPECT_EQ(selection->from_ns, NOW_NS - 6 * HOUR_NS);
    EXPECT_FALSE(selection->to_ns);
}

TEST(StoreSelectionOf, FromToRange) {
    StoreForm form;
    // The first test gets its hour range without setting this flag, so it must be cleared for from
    // and to to count.
    form.last_hours = false;
    form.from = "2026-03-01T08:00:00Z";
    form.to = "";
    const auto open_end = store_selection_of(form, NOW);
    ASSERT_TRUE(open_end) << open_end.error().to_string();
    EXPECT_EQ(open_end->from_ns, NOW_NS - 2 * HOUR_NS);
    EXPECT_FALSE(open_end->to_ns);
    form.to = "2026-03-01T09:30:00.5Z";
    const auto closed = store_selection_of(form, NOW);
    ASSERT_TRUE(closed);
    // 10:00 less half an hour is 09:30, plus 500,000,000 ns for the typed half second.
    EXPECT_EQ(closed->to_ns, NOW_NS - HOUR_NS / 2 + 500'000'000);
}

TEST(StoreSelectionOf, RefusesWhatCannotBeRead) {
    struct Case {
        const char* what;
        StoreForm form;
        const char* message_part;
    };
    // Each form spoils one input and leaves the unrelated fields at their defaults, so the error
    // can only come from that input.
    StoreForm bad_label;
    bad_label.label = "=cart";
    StoreForm no_hours;
    no_hours.hours = 0;
    StoreForm bad_time;
    bad_time.last_hours = false;
    bad_time.from = "yesterday'; DROP TABLE logs";
    StoreForm reversed;
    reversed.last_hours = false;
    reversed.from = "2026-03-01T09:00:00Z";
    reversed.to = "2026-03-01T08:00:00Z";
    for (const Case& c : {Case{"label", bad_label, "key=value"}, Case{"hours", no_hours, "hours"},
                          Case{"time", bad_time, "RFC 3339"}, Case{"order", reversed, "before"}}) {
        const auto selection = store_selection_of(c.form, NOW);
        ASSERT_FALSE(selection) << c.what;
        EXPECT_NE(selection.error().to_string().find(c.message_part), std::string::npos)
            << c.what << ": " << selection.error().to_string();
    }
}

}  // namespace
}  // namespace trelvik::testing
