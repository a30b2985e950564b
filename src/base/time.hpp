#pragma once
// UTC date-times with nanosecond precision: RFC 3339 parsing and strftime-like formatting.
// The representable range is the years -262143 to 262142, so any 64-bit count of seconds
// that falls outside it is rejected instead of wrapping.
#include <cstdint>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace trelvik {

struct DateTime {
    int64_t secs = 0;    // seconds since the Unix epoch, UTC
    uint32_t nanos = 0;  // 0 ..< 1'000'000'000

    friend constexpr bool operator==(const DateTime&, const DateTime&) = default;
    friend constexpr auto operator<=>(const DateTime&, const DateTime&) = default;

    // Nanoseconds since the epoch; nothing when that does not fit a signed 64-bit value.
    std::optional<int64_t> timestamp_nanos() const;
    static DateTime from_nanos(int64_t nanos);
};

struct CivilTime {
    int64_t year = 1970;
    unsigned month = 1;  // 1..12
    unsigned day = 1;    // 1..31
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    uint32_t nanos = 0;
};

// Days since 1970-01-01 for a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
CivilTime civil_from_datetime(const DateTime& time);

// Date, "T", time, optional fraction (digits beyond nine are truncated), "Z" or +hh:mm/-hh:mm.
std::optional<DateTime> parse_rfc3339(std::string_view text);

// The UTC date-time of the instant, or nothing when it is outside the representable range.
std::optional<DateTime> datetime_from_timestamp(int64_t secs);

// The same date-time with seconds and fractions of a second set to zero.
DateTime timestamp_without_seconds(const DateTime& time);

// Formats in UTC. Supports %Y %m %d %H %M %S %.3f %.6f %.9f %f (nanoseconds, 9 digits),
// %:z and %z (always +00:00 / +0000) and %%; other characters are copied.
std::string format_utc(const DateTime& time, std::string_view pattern);

// RFC 3339 with the given number of fraction digits (0, 3, 6 or 9) and "Z".
std::string to_rfc3339(const DateTime& time, int fraction_digits = 9);

}  // namespace trelvik
