/*
 * Converts UTC instants between epoch seconds with nanoseconds, calendar fields and text. Parsing
 * moves one cursor through the text with small readers that report failure, checks the fields,
 * then turns them into seconds through days_from_civil. Formatting goes the other way, through
 * civil_from_datetime, and expands a pattern. Division that may meet a negative value rounds down,
 * so instants before 1970 still get a non-negative time of day and nanos that count forward from
 * secs.
 */
#include "base/time.hpp"

#include <charconv>
#include <limits>

namespace trelvik {
namespace {

constexpr int64_t MIN_YEAR = -262143;
constexpr int64_t MAX_YEAR = 262142;
constexpr int64_t SECS_PER_DAY = 86400;

// Built-in division truncates toward zero, so one is taken off when there is a remainder and the
// signs differ: floor_div(-1, 86400) is -1, not 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(int64_t year, unsigned month) {
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

const int64_t MIN_SECS = days_from_civil(MIN_YEAR, 1, 1) * SECS_PER_DAY;
// The last day's start plus 86399 seconds, so both bounds are inclusive.
const int64_t MAX_SECS = days_from_civil(MAX_YEAR, 12, 31) * SECS_PER_DAY + SECS_PER_DAY - 1;

// Reads exactly n decimal digits.
bool read_digits(std::string_view text, size_t& pos, size_t n, unsigned& out) {
    // Neither pos nor out changes unless all n digits are there.
    if (pos + n > text.size()) return false;
    unsigned value = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + unsigned(c - '0');
    }
    pos += n;
    out = value;
    return true;
}

bool expect(std::string_view text, size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

// Width is a minimum and counts digits without the sign: with width 4, -5 gives -0005 and 12345
// stays whole.
void append_padded(std::string& out, int64_t value, int width) {
    if (value < 0) {
        out.push_back('-');
        value = -value;
    }
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    const int digits = int(end - buffer);
    for (int i = digits; i < width; ++i) out.push_back('0');
    out.append(buffer, end);
}

// Cuts off instead of rounding: 1234567 nanos pad to 001234567, and three digits of that give 001.
void append_fraction(std::string& out, uint32_t nanos, int digits) {
    std::string nine;
    append_padded(nine, nanos, 9);
    out.append(nine, 0, size_t(digits));
}

}  // namespace

// Years are counted from March, which puts the leap day last, and grouped in 400-year eras of
// 146097 days. For 1970-01-01 the year becomes 1969, era 4, yoe 369, doy 306 and doe 135080, so
// 584388 + 135080 - 719468 is 0.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const int64_t era = floor_div(year, 400);
    const int64_t yoe = year - era * 400;
    // March is month 0 here (the unsigned sum wraps round to it), and (153 * m + 2) / 5 yields the
    // days before month m.
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilTime civil_from_datetime(const DateTime& time) {
    const int64_t days = floor_div(time.secs, SECS_PER_DAY);
    const int64_t rem = time.secs - days * SECS_PER_DAY;
    const int64_t z = days + 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. The last term matters on the era's final
    // day: doe 146096 gives 145999 / 365 = 399, where without it the result would be 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    CivilTime civil;
    civil.day = unsigned(doy - (153 * mp + 2) / 5 + 1);
    civil.month = unsigned(mp < 10 ? mp + 3 : mp - 9);
    // January and February end the March-based year, so they belong to the next calendar year.
    civil.year = yoe + era * 400 + (civil.month <= 2);
    civil.hour = unsigned(rem / 3600);
    civil.minute = unsigned(rem % 3600 / 60);
    civil.second = unsigned(rem % 60);
    civil.nanos = time.nanos;
    return civil;
}

std::optional<int64_t> DateTime::timestamp_nanos() const {
    constexpr int64_t BILLION = 1'000'000'000;
    int64_t scaled = 0;
    // Product and sum can overflow separately: 9223372036 seconds still scale, but adding more
    // than 854775807 nanos to them does not fit.
    if (__builtin_mul_overflow(secs, BILLION, &scaled)) return std::nullopt;
    int64_t total = 0;
    if (__builtin_add_overflow(scaled, int64_t(nanos), &total)) return std::nullopt;
    return total;
}

DateTime DateTime::from_nanos(int64_t nanos) {
    constexpr int64_t BILLION = 1'000'000'000;
    // Rounding down keeps nanos in range: -1 becomes secs -1 with nanos 999999999.
    const int64_t secs = floor_div(nanos, BILLION);
    return DateTime{secs, uint32_t(nanos - secs * BILLION)};
}

std::optional<DateTime> parse_rfc3339(std::string_view text) {
    size_t pos = 0;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!read_digits(text, pos, 4, year) || !expect(text, pos, '-') ||
        !read_digits(text, pos, 2, month) || !expect(text, pos, '-') ||
        !read_digits(text, pos, 2, day))
        return std::nullopt;
    if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return std::nullopt;
    ++pos;
    if (!read_digits(text, pos, 2, hour) || !expect(text, pos, ':') ||
        !read_digits(text, pos, 2, minute) || !expect(text, pos, ':') ||
        !read_digits(text, pos, 2, second))
        return std::nullopt;
    // The month has to be checked before days_in_month uses it as an array index.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
    // A leap second (60) is folded into the last second of the minute.
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    uint32_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Digits past the ninth are consumed but not added, which keeps nanos below one
            // billion.
            if (digits < 9) nanos = nanos * 10 + uint32_t(text[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0) return std::nullopt;
        // Scales a short fraction up to nanoseconds: .5 has one digit, so 5 becomes 500000000.
        for (size_t i = digits; i < 9; ++i) nanos *= 10;
    }
    // Comes after the fraction in order to replace it: 23:59:60.25 becomes 23:59:59.999999999.
    if (second == 60) {
        second = 59;
        nanos = 999'999'999;
    }
    int64_t offset = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        unsigned off_h = 0, off_m = 0;
        if (!read_digits(text, pos, 2, off_h) || !expect(text, pos, ':') ||
            !read_digits(text, pos, 2, off_m) || off_h > 23 || off_m > 59)
            return std::nullopt;
        offset = sign * int64_t(off_h * 3600 + off_m * 60);
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    // Local time minus its offset is UTC: 01:00+02:00 falls on 23:00 of the day before.
    const int64_t secs =
        days_from_civil(year, month, day) * SECS_PER_DAY + hour * 3600 + minute * 60 + second - offset;
    return DateTime{secs, nanos};
}

std::optional<DateTime> datetime_from_timestamp(int64_t secs) {
    if (secs < MIN_SECS || secs > MAX_SECS) return std::nullopt;
    return DateTime{secs, 0};
}

DateTime timestamp_without_seconds(const DateTime& time) {
    // Before the epoch this still goes back to the start of the minute: -30 becomes -60, not 0.
    return DateTime{floor_div(time.secs, 60) * 60, 0};
}

std::string format_utc(const DateTime& time, std::string_view pattern) {
    const CivilTime c = civil_from_datetime(time);
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // A lone % at the very end has no specifier and is copied as it is.
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            out.push_back(pattern[i]);
            continue;
        }
        const std::string_view rest = pattern.substr(i + 1);
        if (rest.starts_with(".3f") || rest.starts_with(".6f") || rest.starts_with(".9f")) {
            out.push_back('.');
            append_fraction(out, c.nanos, rest[1] - '0');
            // Three here and one from the loop step over the four characters of %.3f.
            i += 3;
            continue;
        }
        if (rest.starts_with(":z")) {
            out += "+00:00";
            i += 2;
            continue;
        }
        switch (rest[0]) {
            case 'Y': append_padded(out, c.year, 4); break;
            case 'm': append_padded(out, c.month, 2); break;
            case 'd': append_padded(out, c.day, 2); break;
            case 'H': append_padded(out, c.hour, 2); break;
            case 'M': append_padded(out, c.minute, 2); break;
            case 'S': append_padded(out, c.second, 2); break;
            case 'f': append_fraction(out, c.nanos, 9); break;
            case 'z': out += "+0000"; break;
            case '%': out.push_back('%'); break;
            // An unknown specifier is kept with its percent sign, so %Q stays %Q.
            default: out.push_back('%'); out.push_back(rest[0]); break;
        }
        ++i;
    }
    return out;
}

std::string to_rfc3339(const DateTime& time, int fraction_digits) {
    std::string pattern = "%Y-%m-%dT%H:%M:%S";
    // Other digit counts, such as 4, give no fraction at all.
    if (fraction_digits == 3 || fraction_digits == 6 || fraction_digits == 9)
        pattern += "%." + std::to_string(fraction_digits) + "f";
    return format_utc(time, pattern + "Z");
}

}  // namespace trelvik
