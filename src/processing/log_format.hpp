#pragma once
// Line formats as data: the table of the shapes real programs write their lines in (where the
// timestamp is and how it reads, where the level is, whether a record may continue on the
// lines after it), and the per-source reader that picks a format from a source's first lines
// and reads every further line with it.
//
// Adding a format is one row of log_formats() (log_format.cpp) and its cases in
// tests/processing/log_format_test.cpp.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/time.hpp"
#include "processing/log_level.hpp"

namespace trelvik {

// Where a format's timestamp is.
enum class TimeAt : uint8_t {
    Start,      // at the start of the line
    Prefix,     // at the start or after a short prefix (a file name, a host, a bracket, a level)
    Bracket,    // after the first '[' near the start (access logs)
    JsonField,  // the value of "time", "ts", "timestamp", "@timestamp", "t" or "date"
    LogfmtKey,  // the value of time=, ts= or t=
};

// Where a format's level is.
enum class LevelAt : uint8_t {
    None,
    Word,            // a level word near the timestamp ("ERROR", "[warn]", "[core:error]")
    FirstLetter,     // the line's first letter (klog, Ruby's Logger)
    Priority,        // the syslog priority read by the pattern's %p
    LetterAfterIds,  // one letter after the process and thread ids (logcat)
    JsonField,       // the value of "level", "severity", "lvl" or "log.level"
    LogfmtKey,       // the value of level=, lvl= or severity=
};

// One row of the table. `time` is a pattern for Start, Prefix and Bracket:
//   %Y year (4 digits)   %y year (2 digits, 20yy)   %m month   %d day (2 digits)
//   %e day (2 digits, or a blank and a digit)   %b month name (Jan)   %a weekday name (Mon)
//   %H %M %S hours, minutes, seconds (2 digits)   %f an optional fraction after '.' or ','
//   %N fraction digits   %z an optional zone (Z, +hh:mm, +hhmm, +hh)   %T 'T' or a blank
//   %l one capital letter   %p a syslog priority (digits)   anything else: itself.
// A pattern without %Y or %y takes its year from the source's reference time.
struct LogFormat {
    std::string_view name;
    TimeAt time_at;
    std::string_view time;
    LevelAt level_at;
    bool continues;  // lines without a timestamp continue the record before them
};

// Every format, most specific first (a line that two rows read goes to the first).
std::span<const LogFormat> log_formats();

// What the zone and the year of a time that lacks them are: the local zone (TZ) and the
// year of a reference time (a file's modification time). One reader's; caches the zone's
// offset per hour.
class TimeContext {
public:
    explicit TimeContext(std::optional<int64_t> reference_secs = std::nullopt);
    // The UTC instant of a local date-time given as seconds since the epoch.
    int64_t local_to_utc(int64_t local_secs);
    // The year of a date without one: the reference's, or the one before it when the month
    // runs past the reference's month (a log that crossed a new year).
    int64_t year_for_month(unsigned month);
    // The date of a time of day without one (seconds since midnight): the reference's, or the
    // day before when the time runs past the reference's (a log written across midnight).
    void date_for_time_of_day(int64_t time_of_day, int64_t& year, unsigned& month,
                              unsigned& day);

private:
    int64_t offset_at(int64_t utc_secs);
    void read_reference();  // on first need: most formats have their year

    std::optional<int64_t> reference_secs_;
    bool reference_read_ = false;
    int64_t reference_year_ = 1970;
    unsigned reference_month_ = 12;
    unsigned reference_day_ = 31;
    int64_t reference_time_of_day_ = 86399;
    struct CivilDate {
        int64_t year = 1970;
        unsigned month = 12, day = 30;
    };
    CivilDate day_before_;
    int64_t cached_hour_ = INT64_MIN;
    int64_t cached_offset_ = 0;
};

// What a format reads in one line.
struct FormatRead {
    bool matched = false;  // the format's timestamp was found and is a real date
    std::optional<DateTime> time;
    Level level = Level::None;
};
FormatRead read_with_format(const LogFormat& format, std::string_view line,
                            TimeContext& context);

// The level of a line read with no format: a JSON or logfmt level field, or a level word
// near the start.
Level level_of_text(std::string_view line);

// What a source's reader makes of a line.
struct LineRead {
    std::optional<DateTime> time;
    Level level = Level::None;
    bool joined = false;  // no time of its own: continues the record before it
};

// Reads one source's lines, in order: the first lines are read by whichever format reads each,
// and the format that read most of the first DETECT_LINES becomes the source's; later lines
// are read with it alone. A run of lines it does not read has the table tried again on one of
// them (after 8 misses, then after twice as many each time it finds nothing), so a source
// whose format changes is read by both formats, and random text costs little. One thread.
class SourceFormat {
public:
    static constexpr unsigned DETECT_LINES = 16;

    explicit SourceFormat(std::optional<int64_t> reference_secs = std::nullopt)
        : context_(reference_secs) {}

    LineRead read(std::string_view line);
    // The level only, from text that has its time elsewhere (a pod line after the cluster's
    // timestamp): the content's own format when it has one, else its level word or field.
    Level read_level(std::string_view content);
    // The format chosen, or null while none is.
    const LogFormat* format() const { return chosen_; }

private:
    static constexpr unsigned FIRST_RETRY = 8;
    static constexpr unsigned LAST_RETRY = 4096;

    FormatRead detect(std::string_view line);
    // After a miss: tries the table on this line when it is time to.
    FormatRead retry(std::string_view line);
    LineRead finish(const FormatRead& read, std::string_view line);

    TimeContext context_;
    const LogFormat* chosen_ = nullptr;
    std::array<uint16_t, 32> hits_{};
    unsigned seen_ = 0;
    unsigned misses_ = 0;
    unsigned retry_after_ = FIRST_RETRY;
    bool in_record_ = false;
    Level record_level_ = Level::None;
    Level content_level_ = Level::None;  // read_level's last line's
};

}  // namespace trelvik
