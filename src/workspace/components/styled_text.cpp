/*
 * Turns one log line and one column definition into coloured runs of text, ready to draw.
 * `cell_text` picks the source text by the column's kind and passes it either to
 * `highlight_selected_row`, which makes a single run, or through `highlight_search_text`, which
 * may go on to `build_styled_text` for a run per match. Runs hold byte offsets into a view, so the
 * text behind a `StyledText` must stay unchanged until it has been drawn. Timestamps are formatted
 * here with integer arithmetic alone, always in UTC.
 */
#include "workspace/components/styled_text.hpp"

#include <algorithm>
#include <cstdio>

#include "app/color_util.hpp"
#include "processing/search.hpp"
#include "workspace/components/level_marks.hpp"

namespace trelvik {
namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Whether [start, end) lies inside `text` and both ends fall on UTF-8 character boundaries.
bool on_char_boundaries(std::string_view text, size_t start, size_t end) {
    // The range check comes first because the lines below index `text`; an `end` equal to the size
    // is a valid boundary with no byte to read.
    if (start > end || end > text.size()) return false;
    if (start < text.size() && is_continuation_byte(text[start])) return false;
    return end == text.size() || !is_continuation_byte(text[end]);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    // Moves day 0 to 0000-03-01, so that a leap day is the last day of its counted year. For
    // example, day 0 becomes 719468: era 4, day 135080 of the era, year 369 of the era, day 306 of
    // that year, `mp` 10, which gives 1970-01-01.
    days += 719468;
    // An era is 400 years, or 146097 days. Division truncates towards zero, so negative days are
    // shifted first to round down, which keeps `doe` within 0 to 146096.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = unsigned(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // The counted year starts in March, so January and February belong to the next civil year.
    year = int64_t(yoe) + era * 400 + (month <= 2);
}

}  // namespace

void StyledText::reset(std::string_view text) {
    view_ = text;
    runs.clear();
}

void StyledText::add(size_t start, size_t end, Color32 color, std::optional<Color32> background) {
    if (start >= end) return;
    runs.push_back({start, end, color, background});
}

void format_timestamp(const DateTime& time, std::string& out) {
    out.clear();
    // Rounds down for times before 1970 too: -1 second is day -1 with 86399 seconds left, shown as
    // 23:59:59 on 1969-12-31.
    const int64_t days = time.secs >= 0 ? time.secs / 86400 : (time.secs - 86399) / 86400;
    const int64_t secs_of_day = time.secs - days * 86400;
    int64_t year = 0;
    unsigned month = 0, day = 0;
    civil_from_days(days, year, month, day);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u:%02u", (long long)year,
                          month, day, unsigned(secs_of_day / 3600), unsigned(secs_of_day / 60 % 60),
                          unsigned(secs_of_day % 60));
    // The remainder keeps the fraction within nine digits. 120'000'000 is printed as ".120", and
    // 1'500 as ".000001500".
    const uint32_t nanos = time.nanos % 1'000'000'000;
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0)
            n += std::snprintf(buf + n, sizeof buf - n, ".%03u", nanos / 1'000'000);
        else if (nanos % 1'000 == 0)
            n += std::snprintf(buf + n, sizeof buf - n, ".%06u", nanos / 1'000);
        else
            n += std::snprintf(buf + n, sizeof buf - n, ".%09u", nanos);
    }
    out.append(buf, size_t(n));
    out += " UTC";
}

std::string format_timestamp(const DateTime& time) {
    std::string out;
    format_timestamp(time, out);
    return out;
}

Color32 flash_color(bool dark_mode) {
    return dark_mode ? Color32::rgb(126, 124, 2) : Color32::rgb(226, 224, 102);
}

void highlight_selected_row(bool flashing, bool dark_mode, std::string_view text,
                            Color32 text_color, StyledText& out) {
    out.reset(text);
    out.style = ui::TextStyle::Monospace;
    std::optional<Color32> background;
    if (flashing) background = flash_color(dark_mode);
    out.add(0, text.size(), text_color, background);
}

void build_styled_text(std::string_view text, std::span<const SearchMatch> segments,
                       Color32 text_color, StyledText& out) {
    out.reset(text);
    out.style = ui::TextStyle::Monospace;
    // Everything before `cursor` is already in runs, and it only moves forward, so the runs stay
    // in text order without gaps. With 11 bytes of text and a match at [0, 5), the empty run
    // before it is dropped by `add`, then [0, 5) and [5, 11) follow.
    size_t cursor = 0;
    for (const SearchMatch& segment : segments) {
        if (!on_char_boundaries(text, segment.start, segment.end)) continue;
        // Segments never overlap; should one do so anyway, its text is not repeated.
        const size_t start = std::max(segment.start, cursor);
        if (start >= segment.end) continue;
        out.add(cursor, start, text_color);
        // A segment holds its search weakly; the lock keeps the search alive while its colour is
        // read.
        const std::shared_ptr<Search> search = segment.search.lock();
        if (search) {
            const Color32 background = search->color();
            out.add(start, segment.end, color_util::COLOR_MAP.text_color(background), background);
        } else {
            // A removed search: no background, so the text keeps the cell's colour.
            out.add(start, segment.end, text_color);
        }
        cursor = segment.end;
    }
    out.add(cursor, text.size(), text_color);
}

void highlight_search_text(const CellLook& look, std::string_view text, size_t row,
                           const LogData& line, std::optional<std::string_view> column,
                           bool content_column, StyledText& out) {
    const bool flashing = look.flashing(row);
    // The flash wins over matches, so the requested row shows one unbroken background.
    if (!look.highlight_matches || flashing) {
        highlight_selected_row(flashing, look.dark_mode, text, look.text_color, out);
        return;
    }
    const std::optional<MatchesView> segments = line.extract_search_matches(column, content_column);
    if (!segments || segments->empty()) {
        highlight_selected_row(false, look.dark_mode, text, look.text_color, out);
        return;
    }
    build_styled_text(text, **segments, look.text_color, out);
}

// `out.styled` views `out.timestamp` or `out.line`, so `out` must be left alone until the cell is
// drawn. On false the runs are not rebuilt and may still be those of an earlier cell.
bool cell_text(const CellLook& look, const ColumnDef& def, size_t row, const LogData& line,
               CellText& out) {
    switch (def.column.kind()) {
        case LogColumn::Kind::Timestamp: {
            const std::optional<DateTime> ts = line.timestamp();
            if (!ts) return false;
            format_timestamp(*ts, out.timestamp);
            highlight_selected_row(look.flashing(row), look.dark_mode, out.timestamp,
                                   look.text_color, out.styled);
            return true;
        }
        case LogColumn::Kind::Content:
            out.line = line.text();
            highlight_search_text(look, out.line, row, line, std::nullopt, def.is_default,
                                  out.styled);
            return true;
        case LogColumn::Kind::Custom: {
            const std::string& name = def.column.name();
            out.line = line.text();
            if (const std::optional<std::string_view> value = line.column(name, out.line)) {
                // The level in its colour: a quiet mark of warnings, errors, ...
                const std::optional<Color32> mark =
                    name == LEVEL_COLUMN ? level_mark_color(line.level(), look.dark_mode)
                                         : std::nullopt;
                // A copy, since `look` also serves other cells. The mark replaces only the plain
                // text colour; matches keep their own.
                CellLook marked = look;
                if (mark) marked.text_color = *mark;
                highlight_search_text(marked, *value, row, line, name, def.is_default,
                                      out.styled);
                return true;
            }
            // Only the default column falls back to the whole line, with the unmarked look and
            // `content_column` set.
            if (!def.is_default) return false;
            highlight_search_text(look, out.line, row, line, name, true, out.styled);
            return true;
        }
        default: return false;
    }
}

}  // namespace trelvik
