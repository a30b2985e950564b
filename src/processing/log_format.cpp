#include "processing/log_format.hpp"

#include <cstring>
#include <ctime>

namespace trelvik {
namespace {

// The pattern of the most common timestamps, read by a reader of its own (`iso_date_time`).
constexpr std::string_view ISO_8601_TIME = "%Y-%m-%d%T%H:%M:%S%f%z";

// clang-format off
constexpr LogFormat FORMATS[] = {
    // <34>1 2027-01-04T10:00:00.123Z host app 42 ID47 - message
    {"syslog RFC 5424", TimeAt::Start, "<%p>1 %Y-%m-%dT%H:%M:%S%f%z", LevelAt::Priority, false},
    // <34>Jan  4 10:00:00 host app[42]: message
    {"syslog RFC 3164 with priority", TimeAt::Start, "<%p>%b %e %H:%M:%S", LevelAt::Priority,
     false},
    // Jan  4 10:00:00 host app[42]: message
    {"syslog RFC 3164", TimeAt::Start, "%b %e %H:%M:%S", LevelAt::Word, false},
    // [Mon Jan 04 10:00:00.123456 2027] [core:error] [pid 42] message
    {"Apache error log", TimeAt::Start, "[%a %b %d %H:%M:%S%f %Y]", LevelAt::Word, true},
    // 10.0.0.1 - frank [04/Jan/2027:10:00:00 +0000] "GET / HTTP/1.1" 200 512
    {"access log", TimeAt::Bracket, "%d/%b/%Y:%H:%M:%S %z]", LevelAt::None, false},
    // I0104 10:00:00.123456    1 main.go:42] message
    {"klog", TimeAt::Start, "%l%m%d %H:%M:%S%f", LevelAt::FirstLetter, true},
    // E, [2027-01-04T10:00:00.123456 #42] ERROR -- app: message
    {"Ruby Logger", TimeAt::Start, "%l, [%Y-%m-%dT%H:%M:%S%f", LevelAt::FirstLetter, true},
    // {"level":"error","ts":1799056800.123,"msg":"..."}
    {"JSON lines", TimeAt::JsonField, "", LevelAt::JsonField, false},
    // time=2027-01-04T10:00:00Z level=warn msg="..."
    {"logfmt", TimeAt::LogfmtKey, "", LevelAt::LogfmtKey, false},
    // 2027-01-04 10:00:00,123 ERROR [main] ... (log4j, logback, Python, Spring Boot, journald)
    {"ISO 8601", TimeAt::Prefix, ISO_8601_TIME, LevelAt::Word, true},
    // 2027/01/04 10:00:00 message (Go's log, nginx's error log)
    {"Go log", TimeAt::Prefix, "%Y/%m/%d %H:%M:%S%f", LevelAt::Word, true},
    // 01-04 10:00:00.123  1234  5678 E Tag: message
    {"logcat", TimeAt::Start, "%m-%d %H:%M:%S%f", LevelAt::LetterAfterIds, true},
    // 270104 100000 message
    {"yymmdd hhmmss", TimeAt::Start, "%y%m%d %H%M%S", LevelAt::Word, true},
    // 270104 10:00:00 [Note] message
    {"yymmdd hh:mm:ss", TimeAt::Start, "%y%m%d %H:%M:%S", LevelAt::Word, true},
    // 27/01/04 10:00:00 message
    {"yy/mm/dd", TimeAt::Start, "%y/%m/%d %H:%M:%S%f", LevelAt::Word, true},
    // 20270104-10:00:00:123 message
    {"yyyymmdd-hh:mm:ss:SSS", TimeAt::Start, "%Y%m%d-%H:%M:%S:%N", LevelAt::Word, true},
    // 10:00:00.123 [main] INFO c.s.App - message (logback's default layout: no date)
    {"time of day", TimeAt::Start, "%H:%M:%S%f", LevelAt::Word, true},
};
// clang-format on

// How far into a line a prefixed timestamp or an access log's bracket may start.
constexpr size_t PREFIX_BYTES = 64;
// How far past the timestamp a level word is looked for.
constexpr size_t WORD_WINDOW = 48;

bool is_digit(char c) { return unsigned(c - '0') < 10; }
bool is_letter(char c) { return unsigned((c | 0x20) - 'a') < 26; }
bool is_word_char(char c) { return is_letter(c) || is_digit(c) || c == '_'; }

bool is_leap_year(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(int64_t year, unsigned month) {
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

// The fields a pattern read.
struct Fields {
    int64_t year = 0;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
    uint32_t nanos = 0;
    bool has_year = false;
    bool has_day = false;
    bool has_zone = false;
    int32_t zone_secs = 0;
    int priority = -1;
    size_t start = 0;  // where the timestamp begins in the line
    size_t end = 0;    // and where it ends
};

// Reads `count` digits at `p` into `value`.
bool digits(std::string_view text, size_t& p, size_t count, unsigned& value) {
    if (p + count > text.size()) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[p + i];
        if (!is_digit(c)) return false;
        value = value * 10 + unsigned(c - '0');
    }
    p += count;
    return true;
}

// Up to nine digits as nanoseconds; further digits are skipped. At least one.
bool fraction(std::string_view text, size_t& p, uint32_t& nanos) {
    const size_t start = p;
    nanos = 0;
    size_t count = 0;
    while (p < text.size() && is_digit(text[p])) {
        if (count < 9) nanos = nanos * 10 + uint32_t(text[p] - '0');
        ++count;
        ++p;
    }
    for (size_t i = count; i < 9; ++i) nanos *= 10;
    return p > start;
}

// Z, +hh:mm, +hhmm or +hh (or '-'), optionally after one blank. Leaves `p` when none is there.
void zone(std::string_view text, size_t& p, Fields& fields) {
    size_t q = p;
    if (q < text.size() && text[q] == 'Z') {
        fields.has_zone = true;
        p = q + 1;
        return;
    }
    if (q < text.size() && text[q] == ' ') ++q;
    if (q >= text.size() || (text[q] != '+' && text[q] != '-')) return;
    const int sign = text[q] == '-' ? -1 : 1;
    ++q;
    unsigned hours = 0;
    unsigned minutes = 0;
    if (!digits(text, q, 2, hours) || hours > 23) return;
    if (q < text.size() && text[q] == ':') {
        size_t r = q + 1;
        if (!digits(text, r, 2, minutes)) return;
        q = r;
    } else {
        size_t r = q;
        if (digits(text, r, 2, minutes)) q = r;
    }
    if (minutes > 59) return;
    fields.has_zone = true;
    fields.zone_secs = sign * int32_t(hours * 3600 + minutes * 60);
    p = q;
}

bool month_name(std::string_view text, size_t& p, unsigned& month) {
    static constexpr std::string_view MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (p + 3 > text.size()) return false;
    const std::string_view name = text.substr(p, 3);
    for (unsigned i = 0; i < 12; ++i) {
        if (MONTHS[i] != name) continue;
        month = i + 1;
        p += 3;
        return true;
    }
    return false;
}

bool weekday_name(std::string_view text, size_t& p) {
    static constexpr std::string_view DAYS[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    if (p + 3 > text.size()) return false;
    for (const std::string_view day : DAYS) {
        if (text.compare(p, 3, day) != 0) continue;
        p += 3;
        return true;
    }
    return false;
}

// Reads one pattern element (the one after '%') at `p`.
bool element(char kind, std::string_view text, size_t& p, Fields& f) {
    unsigned value = 0;
    switch (kind) {
        case 'Y':
            if (!digits(text, p, 4, value)) return false;
            f.year = value;
            f.has_year = true;
            return true;
        case 'y':
            if (!digits(text, p, 2, value)) return false;
            f.year = 2000 + value;
            f.has_year = true;
            return true;
        case 'm': return digits(text, p, 2, f.month);
        case 'd':
            f.has_day = true;
            return digits(text, p, 2, f.day);
        case 'e':
            f.has_day = true;
            if (p < text.size() && text[p] == ' ') {
                ++p;
                return digits(text, p, 1, f.day);
            }
            return digits(text, p, 2, f.day);
        case 'b': return month_name(text, p, f.month);
        case 'a': return weekday_name(text, p);
        case 'H': return digits(text, p, 2, f.hour);
        case 'M': return digits(text, p, 2, f.minute);
        case 'S': return digits(text, p, 2, f.second);
        case 'f':
            if (p + 1 < text.size() && (text[p] == '.' || text[p] == ',') &&
                is_digit(text[p + 1])) {
                ++p;
                return fraction(text, p, f.nanos);
            }
            return true;
        case 'N': return fraction(text, p, f.nanos);
        case 'z': zone(text, p, f); return true;
        case 'T':
            if (p >= text.size() || (text[p] != 'T' && text[p] != ' ')) return false;
            ++p;
            return true;
        case 'l':
            if (p >= text.size() || text[p] < 'A' || text[p] > 'Z') return false;
            ++p;
            return true;
        case 'p': {
            const size_t start = p;
            unsigned priority = 0;
            while (p < text.size() && is_digit(text[p]) && p - start < 3)
                priority = priority * 10 + unsigned(text[p++] - '0');
            if (p == start || priority > 191) return false;
            f.priority = int(priority);
            return true;
        }
        default: return false;
    }
}

// The two digits at `at` as a number, or more than 99 when they are not digits.
unsigned two_digits(const char* at) {
    const unsigned tens = unsigned(at[0] - '0');
    const unsigned ones = unsigned(at[1] - '0');
    return tens < 10 && ones < 10 ? tens * 10 + ones : 100;
}

// ISO_8601_TIME at `start` of `text`, as `match_pattern` reads it, with the fixed part read at
// fixed places: it comes on most lines of most logs.
bool iso_date_time(std::string_view text, size_t start, Fields& f) {
    // "YYYY-mm-ddTHH:MM:SS"
    constexpr size_t FIXED = 19;
    if (text.size() < start + FIXED) return false;
    const char* at = text.data() + start;
    if (at[4] != '-' || at[7] != '-' || (at[10] != 'T' && at[10] != ' ') || at[13] != ':' ||
        at[16] != ':')
        return false;
    const unsigned century = two_digits(at);
    const unsigned year = two_digits(at + 2);
    f.month = two_digits(at + 5);
    f.day = two_digits(at + 8);
    f.hour = two_digits(at + 11);
    f.minute = two_digits(at + 14);
    f.second = two_digits(at + 17);
    if (century > 99 || year > 99 || f.month > 99 || f.day > 99 || f.hour > 99 ||
        f.minute > 99 || f.second > 99)
        return false;
    f.year = century * 100 + year;
    f.has_year = true;
    f.has_day = true;
    size_t p = start + FIXED;
    // %f: an optional fraction, %z: an optional zone.
    if (p + 1 < text.size() && (text[p] == '.' || text[p] == ',') && is_digit(text[p + 1])) {
        ++p;
        fraction(text, p, f.nanos);
    }
    zone(text, p, f);
    f.start = start;
    f.end = p;
    return true;
}

// Reads `pattern` at `start` of `text`.
bool match_pattern(std::string_view pattern, std::string_view text, size_t start, Fields& f) {
    if (pattern.data() == ISO_8601_TIME.data()) return iso_date_time(text, start, f);
    size_t p = start;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '%' && i + 1 < pattern.size()) {
            if (!element(pattern[++i], text, p, f)) return false;
            continue;
        }
        if (p >= text.size() || text[p] != c) return false;
        ++p;
    }
    f.start = start;
    f.end = p;
    return true;
}

// The instant of the fields, or nothing for an impossible date.
std::optional<DateTime> instant_of(Fields& f, TimeContext& context) {
    if (!f.has_day) {
        if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
        context.date_for_time_of_day(int64_t(f.hour) * 3600 + f.minute * 60 + f.second, f.year,
                                     f.month, f.day);
        f.has_year = true;
    }
    if (f.month < 1 || f.month > 12) return std::nullopt;
    if (!f.has_year) f.year = context.year_for_month(f.month);
    if (f.day < 1 || f.day > days_in_month(f.year, f.month)) return std::nullopt;
    if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
    if (f.second == 60) {  // a leap second is folded into the last instant of the minute
        f.second = 59;
        f.nanos = 999'999'999;
    }
    const int64_t civil = days_from_civil(f.year, f.month, f.day) * 86400 +
                          int64_t(f.hour) * 3600 + f.minute * 60 + f.second;
    const int64_t secs = f.has_zone ? civil - f.zone_secs : context.local_to_utc(civil);
    return DateTime{secs, f.nanos};
}

// The level word among the first `limit` bytes: any capitals ("ERROR"), other cases only in
// brackets ("[error]", "[core:warn]"). No word is looked for in [skip_from, skip_to), the
// line's timestamp, whose only letters are separators, zones, month and day names.
Level level_word(std::string_view line, size_t limit, size_t skip_from = 0, size_t skip_to = 0) {
    limit = std::min(limit, line.size());
    size_t i = 0;
    while (i < limit) {
        if (i >= skip_from && i < skip_to) {
            i = skip_to;
            continue;
        }
        if (!is_letter(line[i]) || (i > 0 && is_word_char(line[i - 1]))) {
            ++i;
            continue;
        }
        size_t end = i;
        bool capitals = true;
        while (end < line.size() && is_letter(line[end])) capitals &= line[end++] <= 'Z';
        const bool bounded = end == line.size() || !is_word_char(line[end]);
        const bool bracketed = i > 0 && (line[i - 1] == '[' || line[i - 1] == ':') &&
                               end < line.size() && line[end] == ']';
        if (bounded && (capitals || bracketed)) {
            const Level level = level_from_word(line.substr(i, end - i));
            if (level != Level::None) return level;
        }
        i = end;
    }
    return Level::None;
}

// logcat: "  1234  5678 E Tag: ..." after the time.
Level letter_after_ids(std::string_view line, size_t p) {
    for (int id = 0; id < 2; ++id) {
        const size_t blanks = p;
        while (p < line.size() && line[p] == ' ') ++p;
        if (p == blanks) return Level::None;
        const size_t number = p;
        while (p < line.size() && is_digit(line[p])) ++p;
        if (p == number) return Level::None;
    }
    if (p + 2 >= line.size() || line[p] != ' ' || line[p + 2] != ' ') return Level::None;
    return level_from_letter(line[p + 1]);
}

// A number as JSON or logfmt write it, as an instant: epoch seconds (with a fraction or not),
// milliseconds, microseconds or nanoseconds, told apart by size.
std::optional<DateTime> epoch_number(std::string_view text) {
    size_t p = 0;
    uint64_t whole = 0;
    size_t count = 0;
    while (p < text.size() && is_digit(text[p])) {
        if (++count > 19) return std::nullopt;
        whole = whole * 10 + uint64_t(text[p++] - '0');
    }
    if (count == 0) return std::nullopt;
    uint32_t nanos = 0;
    if (p < text.size() && text[p] == '.') {
        ++p;
        if (!fraction(text, p, nanos)) return std::nullopt;
    }
    if (p != text.size()) return std::nullopt;
    if (whole < 100'000'000'000ULL) return DateTime{int64_t(whole), nanos};
    if (whole < 100'000'000'000'000ULL)
        return DateTime{int64_t(whole / 1000), uint32_t(whole % 1000) * 1'000'000};
    if (whole < 100'000'000'000'000'000ULL)
        return DateTime{int64_t(whole / 1'000'000), uint32_t(whole % 1'000'000) * 1000};
    return DateTime{int64_t(whole / 1'000'000'000), uint32_t(whole % 1'000'000'000)};
}

// A time written as text in a field: RFC 3339 and its relatives.
std::optional<DateTime> time_text(std::string_view text, TimeContext& context) {
    Fields f;
    if (!match_pattern("%Y-%m-%d%T%H:%M:%S%f%z", text, 0, f)) return std::nullopt;
    return instant_of(f, context);
}

std::optional<DateTime> time_value(std::string_view value, bool quoted, TimeContext& context) {
    return quoted ? time_text(value, context) : epoch_number(value);
}

Level level_value(std::string_view value, bool quoted) {
    if (quoted) return level_from_word(value);
    int64_t number = 0;
    for (const char c : value) {
        if (!is_digit(c) || number > 1000) return Level::None;
        number = number * 10 + (c - '0');
    }
    return value.empty() ? Level::None : level_from_number(number);
}

bool is_time_key(std::string_view key) {
    return key == "time" || key == "ts" || key == "timestamp" || key == "@timestamp" ||
           key == "t" || key == "date";
}

bool is_level_key(std::string_view key) {
    return key == "level" || key == "severity" || key == "lvl" || key == "log.level";
}

// The time and level fields of a JSON object's top level, without parsing the rest: keys
// and values are found by their quotes, nested values are skipped by their brackets.
struct FieldsFound {
    bool object = false;
    std::optional<DateTime> time;
    Level level = Level::None;
};

// Skips a JSON string whose opening quote is at p - 1; returns the position after its closing
// quote, or npos. `escaped` tells whether it held a backslash.
size_t skip_string(std::string_view s, size_t p, bool& escaped) {
    escaped = false;
    while (p < s.size()) {
        const void* hit = std::memchr(s.data() + p, '"', s.size() - p);
        if (!hit) return std::string_view::npos;
        size_t q = size_t(static_cast<const char*>(hit) - s.data());
        size_t backslashes = 0;
        while (q - backslashes > p && s[q - 1 - backslashes] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return q + 1;
        escaped = true;
        p = q + 1;
    }
    return std::string_view::npos;
}

FieldsFound json_fields(std::string_view s, TimeContext& context) {
    FieldsFound found;
    size_t p = 0;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
    if (p >= s.size() || s[p] != '{') return found;
    found.object = true;
    ++p;
    bool want_time = true;
    bool want_level = true;
    int depth = 0;
    while (p < s.size() && (want_time || want_level)) {
        const char c = s[p];
        if (c == '"') {
            bool escaped = false;
            const size_t end = skip_string(s, p + 1, escaped);
            if (end == std::string_view::npos) break;
            const std::string_view text = s.substr(p + 1, end - p - 2);
            p = end;
            if (depth != 0) continue;
            size_t q = p;
            while (q < s.size() && s[q] == ' ') ++q;
            if (q >= s.size() || s[q] != ':') continue;  // a value, not a key
            const bool time_key = want_time && is_time_key(text);
            const bool level_key = !time_key && want_level && is_level_key(text);
            if (!time_key && !level_key) continue;
            ++q;
            while (q < s.size() && s[q] == ' ') ++q;
            if (q >= s.size()) break;
            std::string_view value;
            bool quoted = s[q] == '"';
            if (quoted) {
                const size_t value_end = skip_string(s, q + 1, escaped);
                if (value_end == std::string_view::npos) break;
                value = s.substr(q + 1, value_end - q - 2);
                quoted = !escaped;
                p = value_end;
                if (escaped) continue;
            } else {
                size_t value_end = q;
                while (value_end < s.size() && s[value_end] != ',' && s[value_end] != '}' &&
                       s[value_end] != ' ')
                    ++value_end;
                value = s.substr(q, value_end - q);
                p = value_end;
            }
            if (time_key) {
                if ((found.time = time_value(value, quoted, context))) want_time = false;
            } else if ((found.level = level_value(value, quoted)) != Level::None) {
                want_level = false;
            }
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') {
            if (depth == 0) break;
            --depth;
        }
        ++p;
    }
    return found;
}

// The time and level of logfmt pairs: key=value or key="value", separated by blanks.
FieldsFound logfmt_fields(std::string_view s, TimeContext& context) {
    FieldsFound found;
    size_t p = 0;
    bool want_time = true;
    bool want_level = true;
    for (int pair = 0; pair < 32 && p < s.size() && (want_time || want_level); ++pair) {
        while (p < s.size() && s[p] == ' ') ++p;
        const size_t key_start = p;
        while (p < s.size() && s[p] != '=' && s[p] != ' ') ++p;
        if (p >= s.size() || s[p] != '=' || p == key_start) {
            // Not a pair: logfmt lines are pairs from their start.
            if (pair == 0) return found;
            continue;
        }
        const std::string_view key = s.substr(key_start, p - key_start);
        ++p;
        std::string_view value;
        bool quoted = p < s.size() && s[p] == '"';
        if (quoted) {
            bool escaped = false;
            const size_t end = skip_string(s, p + 1, escaped);
            if (end == std::string_view::npos) return found;
            value = s.substr(p + 1, end - p - 2);
            p = end;
        } else {
            const size_t value_start = p;
            while (p < s.size() && s[p] != ' ') ++p;
            value = s.substr(value_start, p - value_start);
        }
        found.object = true;
        if (want_time && (key == "time" || key == "ts" || key == "t")) {
            found.time = time_value(value, true, context);
            if (!found.time) found.time = epoch_number(value);
            if (found.time) want_time = false;
        } else if (want_level && (key == "level" || key == "lvl" || key == "severity")) {
            if ((found.level = level_value(value, true)) != Level::None) want_level = false;
        }
    }
    return found;
}

// Where a pattern of `format` is tried: the start, or the starts of words after a short
// prefix, or after the first '['.
bool find_time(const LogFormat& format, std::string_view line, Fields& f) {
    switch (format.time_at) {
        case TimeAt::Start: return match_pattern(format.time, line, 0, f);
        case TimeAt::Prefix: {
            const size_t limit = std::min(PREFIX_BYTES, line.size());
            for (size_t p = 0; p < limit; ++p) {
                if (!is_digit(line[p]) || (p > 0 && is_word_char(line[p - 1]))) continue;
                f = Fields{};
                if (match_pattern(format.time, line, p, f)) return true;
            }
            return false;
        }
        case TimeAt::Bracket: {
            const void* hit = std::memchr(line.data(), '[', std::min(PREFIX_BYTES, line.size()));
            if (!hit) return false;
            const size_t p = size_t(static_cast<const char*>(hit) - line.data()) + 1;
            return match_pattern(format.time, line, p, f);
        }
        default: return false;
    }
}

}  // namespace

std::span<const LogFormat> log_formats() { return FORMATS; }

TimeContext::TimeContext(std::optional<int64_t> reference_secs)
    : reference_secs_(reference_secs) {}

void TimeContext::read_reference() {
    reference_read_ = true;
    const time_t reference = time_t(reference_secs_.value_or(int64_t(std::time(nullptr))));
    std::tm local{};
    if (!localtime_r(&reference, &local)) return;
    reference_year_ = int64_t(local.tm_year) + 1900;
    reference_month_ = unsigned(local.tm_mon + 1);
    reference_day_ = unsigned(local.tm_mday);
    reference_time_of_day_ = int64_t(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec;
    const time_t day_before = reference - 86400;
    std::tm before{};
    if (!localtime_r(&day_before, &before)) return;
    day_before_ = {int64_t(before.tm_year) + 1900, unsigned(before.tm_mon + 1),
                   unsigned(before.tm_mday)};
}

void TimeContext::date_for_time_of_day(int64_t time_of_day, int64_t& year, unsigned& month,
                                       unsigned& day) {
    if (!reference_read_) read_reference();
    if (time_of_day > reference_time_of_day_) {
        year = day_before_.year;
        month = day_before_.month;
        day = day_before_.day;
        return;
    }
    year = reference_year_;
    month = reference_month_;
    day = reference_day_;
}

int64_t TimeContext::offset_at(int64_t utc_secs) {
    const int64_t hour = utc_secs / 3600 - (utc_secs % 3600 < 0);
    if (hour == cached_hour_) return cached_offset_;
    const time_t at = time_t(utc_secs);
    std::tm local{};
    cached_offset_ = localtime_r(&at, &local) ? local.tm_gmtoff : 0;
    cached_hour_ = hour;
    return cached_offset_;
}

int64_t TimeContext::local_to_utc(int64_t local_secs) {
    // The offset at the guess is the offset at the instant but for the hour around a change.
    const int64_t guess = local_secs - offset_at(local_secs);
    return local_secs - offset_at(guess);
}

int64_t TimeContext::year_for_month(unsigned month) {
    if (!reference_read_) read_reference();
    return month > reference_month_ ? reference_year_ - 1 : reference_year_;
}

FormatRead read_with_format(const LogFormat& format, std::string_view line,
                            TimeContext& context) {
    FormatRead read;
    if (format.time_at == TimeAt::JsonField || format.time_at == TimeAt::LogfmtKey) {
        const FieldsFound found = format.time_at == TimeAt::JsonField
                                      ? json_fields(line, context)
                                      : logfmt_fields(line, context);
        read.matched = found.time.has_value();
        read.time = found.time;
        read.level = found.level;
        return read;
    }
    Fields f;
    if (!find_time(format, line, f)) return read;
    read.time = instant_of(f, context);
    if (!read.time) return read;
    read.matched = true;
    switch (format.level_at) {
        case LevelAt::Word:
            read.level = level_word(line, f.end + WORD_WINDOW, f.start, f.end);
            break;
        case LevelAt::FirstLetter: read.level = level_from_letter(line[0]); break;
        case LevelAt::Priority:
            if (f.priority >= 0) read.level = level_from_priority(unsigned(f.priority));
            break;
        case LevelAt::LetterAfterIds: read.level = letter_after_ids(line, f.end); break;
        default: break;
    }
    return read;
}

Level level_of_text(std::string_view line) {
    TimeContext unused(0);
    size_t p = 0;
    while (p < line.size() && line[p] == ' ') ++p;
    if (p < line.size() && line[p] == '{') return json_fields(line, unused).level;
    // logfmt: the line's first word is a key=value pair.
    size_t q = p;
    while (q < line.size() && line[q] != ' ' && line[q] != '=') ++q;
    if (q > p && q < line.size() && line[q] == '=') {
        const FieldsFound found = logfmt_fields(line, unused);
        if (found.level != Level::None) return found.level;
    }
    return level_word(line, WORD_WINDOW);
}

FormatRead SourceFormat::detect(std::string_view line) {
    FormatRead first;
    const auto formats = log_formats();
    for (size_t i = 0; i < formats.size(); ++i) {
        const FormatRead read = read_with_format(formats[i], line, context_);
        if (!read.matched) continue;
        ++hits_[i];
        if (!first.matched) first = read;
    }
    if (++seen_ < DETECT_LINES) return first;
    size_t best = 0;
    for (size_t i = 1; i < formats.size(); ++i)
        if (hits_[i] > hits_[best]) best = i;
    if (hits_[best] > 0) chosen_ = &formats[best];
    // With none chosen, the lines are read as misses, and the table tried again now and then.
    seen_ = DETECT_LINES;
    return first;
}

FormatRead SourceFormat::retry(std::string_view line) {
    if (++misses_ < retry_after_) return {};
    misses_ = 0;
    for (const LogFormat& format : log_formats()) {
        if (&format == chosen_) continue;
        const FormatRead read = read_with_format(format, line, context_);
        if (!read.matched) continue;
        chosen_ = &format;
        retry_after_ = FIRST_RETRY;
        return read;
    }
    retry_after_ = std::min(retry_after_ * 2, LAST_RETRY);
    return {};
}

LineRead SourceFormat::read(std::string_view line) {
    FormatRead read;
    if (chosen_) {
        read = read_with_format(*chosen_, line, context_);
        if (read.matched) {
            misses_ = 0;
            retry_after_ = FIRST_RETRY;
        } else {
            read = retry(line);
        }
    } else if (seen_ < DETECT_LINES) {
        read = detect(line);
    } else {
        read = retry(line);
    }
    return finish(read, line);
}

LineRead SourceFormat::finish(const FormatRead& read, std::string_view line) {
    if (read.matched) {
        in_record_ = true;
        record_level_ = read.level;
        return {read.time, read.level, false};
    }
    // A line without a time of its own in a source whose records continue belongs to the
    // record before it (a stack trace's lines): it takes its level.
    const bool continues = chosen_ ? chosen_->continues : seen_ < DETECT_LINES;
    if (in_record_ && continues) return {std::nullopt, record_level_, true};
    return {std::nullopt, level_of_text(line), false};
}

Level SourceFormat::read_level(std::string_view content) {
    const LineRead read = this->read(content);
    Level level = read.level;
    if (!read.time) {
        // A pod line that continues a record (indented, "Caused by:") keeps the record's
        // level; any other line without the content's time has its own.
        const bool indented = !content.empty() && (content[0] == ' ' || content[0] == '\t');
        level = indented || content.starts_with("Caused by:") ? content_level_
                                                               : level_of_text(content);
    } else if (level == Level::None) {
        level = level_of_text(content);
    }
    content_level_ = level;
    return level;
}

}  // namespace trelvik
