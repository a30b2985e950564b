#include "processing/log_line.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/text.hpp"
#include "processing/static_regex.hpp"

namespace trelvik {

const Regex LOG_LINE_PATTERN = detail::compile_fixed(
    R"((?P<timestamp>\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}.\d{9}Z)\s(?P<data>.*))");

namespace {

bool is_digit(char c) { return unsigned(c - '0') < 10; }

// Whether the line starts with a timestamp of the cluster's shape and one of RE2's whitespace
// characters other than the newline. Then LOG_LINE_PATTERN's leftmost match starts at 0.
bool starts_with_timestamp(std::string_view line) {
    if (line.size() <= CLUSTER_TIMESTAMP_SIZE) return false;
    const char* p = line.data();
    if (p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' || p[16] != ':' ||
        p[19] != '.' || p[29] != 'Z')
        return false;
    static constexpr uint8_t DIGITS[] = {0,  1,  2,  3,  5,  6,  8,  9,  11, 12, 14, 15,
                                         17, 18, 20, 21, 22, 23, 24, 25, 26, 27, 28};
    bool digits = true;
    for (const uint8_t i : DIGITS) digits &= is_digit(p[i]);
    const char space = p[CLUSTER_TIMESTAMP_SIZE];
    return digits && (space == ' ' || space == '\t' || space == '\f' || space == '\r');
}

bool is_leap_year(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The timestamp of a line that starts_with_timestamp, read as parse_rfc3339 reads it.
std::optional<DateTime> read_timestamp(const char* p) {
    const auto two = [p](int i) { return unsigned(p[i] - '0') * 10 + unsigned(p[i + 1] - '0'); };
    const unsigned year = two(0) * 100 + two(2);
    const unsigned month = two(5);
    const unsigned day = two(8);
    const unsigned hour = two(11);
    const unsigned minute = two(14);
    unsigned second = two(17);
    uint32_t nanos = 0;
    for (int i = 20; i < 29; ++i) nanos = nanos * 10 + uint32_t(p[i] - '0');
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return std::nullopt;
    if (day > (month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1])) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    if (second == 60) {  // a leap second is folded into the last instant of the minute
        second = 59;
        nanos = 999'999'999;
    }
    const int64_t days = days_from_civil(year, month, day);
    return DateTime{days * 86400 + int64_t(hour) * 3600 + minute * 60 + second, nanos};
}

}  // namespace

namespace {

// The cluster's form alone: timestamp and content.
ParsedLine parse_cluster_line(std::string_view line) {
    // Fast path: a line that starts with the cluster's timestamp needs no capturing match.
    if (starts_with_timestamp(line)) {
        const std::string_view rest = line.substr(CLUSTER_TIMESTAMP_SIZE + 1);
        // In well-formed UTF-8, `.*` takes everything up to a newline.
        if (std::memchr(rest.data(), '\n', rest.size()) == nullptr) {
            const auto timestamp = read_timestamp(line.data());
            if (!timestamp) return {std::nullopt, line};
            return {timestamp, rest};
        }
    }
    const auto captures = LOG_LINE_PATTERN.captures(line);
    if (!captures) return {std::nullopt, line};
    const auto timestamp_group = captures->name("timestamp");
    const auto data_group = captures->name("data");
    if (!timestamp_group || !data_group) return {std::nullopt, line};
    const auto timestamp = parse_rfc3339(timestamp_group->in(line));
    if (!timestamp) return {std::nullopt, line};
    return {timestamp, data_group->in(line)};
}

}  // namespace

ParsedLine parse_log_line(std::string_view line) {
    ParsedLine parsed = parse_cluster_line(line);
    parsed.level = level_of_text(parsed.content);
    return parsed;
}

ParsedLine LineReading::parse(std::string_view line, bool continuation) {
    if (continuation) return {std::nullopt, line, true, last_level};
    ParsedLine parsed;
    if (form == LineForm::Cluster) {
        parsed = parse_cluster_line(line);
        parsed.level = format.read_level(parsed.content);
    } else {
        const LineRead read = format.read(line);
        parsed = {read.time, line, false, read.level};
    }
    last_level = parsed.level;
    return parsed;
}

bool LogLines::append(std::string_view line, bool continuation, LineReading* reading) {
    const size_t start = text_.size();
    // Expressions do not see past bytes that are not UTF-8, so such bytes would cut the
    // content: they are replaced here, on the line's way in.
    const bool repaired = append_utf8_lossy(line, text_);
    const std::string_view stored = std::string_view(text_).substr(start);
    ParsedLine parsed;
    if (reading)
        parsed = reading->parse(stored, continuation);
    else
        parsed = continuation ? ParsedLine{std::nullopt, stored, true} : parse_log_line(stored);
    lines_.push_back(Entry{parsed.timestamp, start, stored.size(),
                           size_t(parsed.content.data() - stored.data()), continuation,
                           parsed.level});
    return repaired;
}

void LogLines::reserve_full() {
    // Most lines fit in the slack, so the line that fills the batch seldom moves it.
    text_.reserve(MAX_BYTES + 4096);
    lines_.reserve(MAX_LINES);
}

void LogLines::pop_back() {
    text_.resize(lines_.back().start);
    lines_.pop_back();
}

LogLines LogLines::take_front(size_t count) {
    count = std::min(count, lines_.size());
    LogLines front(source_);
    if (count == 0) return front;
    const size_t bytes = count < lines_.size() ? lines_[count].start : text_.size();
    front.text_.assign(text_, 0, bytes);
    front.lines_.assign(lines_.begin(), lines_.begin() + std::ptrdiff_t(count));
    text_.erase(0, bytes);
    lines_.erase(lines_.begin(), lines_.begin() + std::ptrdiff_t(count));
    for (Entry& entry : lines_) entry.start -= bytes;
    return front;
}

bool LineBatches::append(std::string_view line, bool continuation) {
    if (current_.full()) {
        ready_.push_back(std::exchange(current_, LogLines(source_)));
        // A reader that filled one batch is likely to fill the next (a file, a history): room
        // for all of it at once. One that trickles keeps small batches.
        current_.reserve_full();
    }
    return current_.append(line, continuation, &reading_);
}

std::vector<LogLines> LineBatches::take() {
    if (!current_.empty()) ready_.push_back(std::exchange(current_, LogLines(source_)));
    return std::exchange(ready_, {});
}

}  // namespace trelvik
