/*
 * Pins down RFC 3339 parsing and formatting, the range of date-times, and the conversion to and
 * from nanoseconds. A DateTime is whole seconds since the epoch plus nanoseconds that count
 * forward even before 1970, so half a second before the epoch is {-1, 500000000}.
 */
#include <gtest/gtest.h>

#include <limits>

#include "base/time.hpp"

namespace trelvik {
namespace {

struct ParseCase {
    const char* text;
    std::optional<DateTime> expected;
};

TEST(Rfc3339, ParsesAndRejects) {
    // Offsets are removed: 10:26:53+01:00 and 08:26:53-01:00 are both 09:26:53 UTC. A tenth
    // fraction digit is accepted but does not count. 29 February passes in 2024, a leap year, and
    // fails in 2023.
    const ParseCase cases[] = {
        {"1970-01-01T00:00:00Z", DateTime{0, 0}},
        {"2023-03-14T09:26:53.123456789Z", DateTime{1678786013, 123456789}},
        {"2023-03-14T09:26:53.1Z", DateTime{1678786013, 100000000}},
        {"2023-03-14T09:26:53.1234567891Z", DateTime{1678786013, 123456789}},
        {"2023-03-14T10:26:53+01:00", DateTime{1678786013, 0}},
        {"2023-03-14T08:26:53-01:00", DateTime{1678786013, 0}},
        {"2024-02-29T00:00:00Z", DateTime{1709164800, 0}},
        {"1969-12-31T23:59:59.5Z", DateTime{-1, 500000000}},
        {"2023-03-14T09:26:53,123456789Z", std::nullopt},  // comma is not a fraction separator
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2023-03-14 09:26:53Z", std::nullopt},
        {"2023-03-14T09:26:53", std::nullopt},
        {"2023-03-14T09:26:53.Z", std::nullopt},
        {"2023-03-14T24:00:00Z", std::nullopt},
        {"2023-03-14T09:26:53Zx", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.expected) << c.text;
}

TEST(Rfc3339, FormatsWithFractionDigits) {
    const DateTime t{1678786013, 123456789};
    EXPECT_EQ(to_rfc3339(t, 9), "2023-03-14T09:26:53.123456789Z");
    // Digits are cut, not rounded: rounding would end in .123457.
    EXPECT_EQ(to_rfc3339(t, 6), "2023-03-14T09:26:53.123456Z");
    EXPECT_EQ(to_rfc3339(t, 3), "2023-03-14T09:26:53.123Z");
    EXPECT_EQ(to_rfc3339(t, 0), "2023-03-14T09:26:53Z");
    EXPECT_EQ(format_utc(t, "%H:%M:%S UTC"), "09:26:53 UTC");
    EXPECT_EQ(format_utc(DateTime{-1, 0}, "%Y-%m-%d %H:%M:%S%:z"), "1969-12-31 23:59:59+00:00");
}

TEST(DateTimeHelpers, RangeAndMinuteTruncation) {
    EXPECT_EQ(datetime_from_timestamp(0), DateTime{});
    // The last accepted second; the next one, a new day, is already out of range.
    EXPECT_TRUE(datetime_from_timestamp(8'210'266'876'799).has_value());  // 262142-12-31
    EXPECT_FALSE(datetime_from_timestamp(8'210'266'876'800).has_value());
    EXPECT_FALSE(datetime_from_timestamp(std::numeric_limits<int64_t>::max()).has_value());
    EXPECT_FALSE(datetime_from_timestamp(std::numeric_limits<int64_t>::min()).has_value());
    EXPECT_EQ(timestamp_without_seconds(DateTime{1678786013, 5}), (DateTime{1678785960, 0}));
    // Goes to the earlier minute before the epoch too: -1 lies in the minute that starts at -60,
    // where plain integer division would give 0.
    EXPECT_EQ(timestamp_without_seconds(DateTime{-1, 0}), (DateTime{-60, 0}));
}

TEST(DateTimeHelpers, NanosRoundTripAndOverflow) {
    const DateTime t{1678786013, 123456789};
    ASSERT_TRUE(t.timestamp_nanos());
    EXPECT_EQ(DateTime::from_nanos(*t.timestamp_nanos()), t);
    // One nanosecond before the epoch borrows a whole second.
    EXPECT_EQ(DateTime::from_nanos(-1), (DateTime{-1, 999999999}));
    // The seconds fit into 64 bits, but multiplied by 1,000,000,000 they do not, so there is no
    // value.
    EXPECT_FALSE((DateTime{std::numeric_limits<int64_t>::max() / 10, 0}).timestamp_nanos());
}

}  // namespace
}  // namespace trelvik
