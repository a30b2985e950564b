/*
 * Turns per-minute search counts into a stacked bar chart, and a click on that chart back into a
 * date-time. show builds the series, hands them to the chart with the callbacks set in
 * chart_options, and passes the x of a click through picked_time. The time axis runs in seconds
 * since the epoch throughout. The grid and label callbacks keep no state: time_grid and time_label
 * each derive the division from the visible range, so strong marks and labels agree.
 * first_row_of_minute takes no part in drawing; it finds the log row that belongs to a minute.
 */
#include "workspace/timeline_view.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/fonts.hpp"

namespace trelvik::timeline_view {
namespace {

// Beyond two weeks in view a mark per minute is too many to draw: only the labelled ones remain.
constexpr double MAX_MINUTE_MARKS = 14 * 24 * 60;
// Exactly representable as a double, which the largest int64_t is not, so comparing against it
// gives an exact range check.
constexpr double TWO_POW_63 = 9223372036854775808.0;

// x modulo m, taken into [0, m).
double floor_mod(double x, double m) {
    // std::fmod keeps the sign of x: -30 modulo 60 gives -30, which is lifted to 30. Without that,
    // times before 1970 would yield negative minutes.
    const double r = std::fmod(x, m);
    return r < 0 ? r + m : r;
}

// Times before the epoch wrap to the end of the day: -60 s is minute -1, which becomes 1439, or
// 23:59.
int64_t minute_of_day(double seconds) { return int64_t(floor_mod(seconds / 60, 1440)); }

// max as an unsigned whole number: fraction dropped, negative or NaN as 0.
uint64_t whole_count(double max) {
    // Written as a negation so that NaN, which compares false with everything, is caught as well.
    if (!(max > 0)) return 0;
    // Converting a double of 2^64 or more to uint64_t is undefined, so such values, infinity
    // included, saturate first.
    if (max >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return uint64_t(max);
}

std::optional<std::string> format_minute(double seconds, const char* pattern) {
    const std::optional<DateTime> time = picked_time(seconds);
    if (!time) return std::nullopt;
    return format_utc(*time, pattern);
}

void show_empty_state(ui::UiContext& ui) {
    ImGui::Separator();
    {
        ui::ScopedFont heading(ui.fonts(), ui::TextStyle::Heading);
        ImGui::TextUnformatted(EMPTY_TITLE);
    }
    ImGui::TextUnformatted(EMPTY_HINT);
    ImGui::Separator();
}

ui::ChartOptions chart_options(const ui::UiContext& ui) {
    ui::ChartOptions options;
    options.height = CHART_HEIGHT;
    options.x_margin = 0.005;
    options.y_margin = 0.15;
    options.background = ui.dark_mode() ? Color32::black() : Color32::white();
    options.x_axis.grid = time_grid;
    options.x_axis.label = time_label;
    options.y_axis.grid = count_grid;
    options.y_axis.label = [](double value, double, double) { return count_label(value); };
    options.pointer_text = [](double x, double) { return pointer_text(x); };
    // bar.x is the start of the minute in seconds, as build_series sets it, so it can be formatted
    // as a time directly.
    options.hover_text = [](const ui::BarSeries& series, const ui::ChartBar& bar) {
        return bar_hover_text(series.name, bar.height, bar.x);
    };
    return options;
}

}  // namespace

bool is_labelled_minute(int64_t minute_of_day, double div) {
    // The fraction is dropped, so a division below 1 becomes 0 and must return here, before it is
    // used as a divisor.
    const auto every = int64_t(div);
    if (every <= 0) return false;
    // A division of 15 labels 14:00, 14:15 and 14:30; one of 240 labels minutes 0, 240 and 480 of
    // the day, that is 0:00, 4:00 and 8:00.
    if (div <= 60) return minute_of_day % 60 % every == 0;
    return minute_of_day % every == 0;
}

std::string time_label(double value, double min, double max) {
    if (!std::isfinite(value)) return {};
    const double div = get_time_div(min, max);
    // Only the whole second within the minute counts: 120.4 passes as minute 2, 121 gets no label.
    if (int64_t(floor_mod(value, 60)) != 0) return {};
    const int64_t minute = minute_of_day(value);
    if (!is_labelled_minute(minute, div)) return {};
    return fmt::format("{}:{:02}", minute / 60, minute % 60);
}

void time_grid(double min, double max, std::vector<ui::GridMark>& marks) {
    if (!std::isfinite(min) || !std::isfinite(max)) return;
    const double div = get_time_div(min, max);
    // Up to 20160 minutes in view the step is one minute; beyond that it grows to the label
    // division.
    const double step = (max - min) / 60 > MAX_MINUTE_MARKS ? div * 60 : 60;
    // Rounding down puts the first mark at or before the left edge: with min 90 and a step of 60
    // it is 60.
    for (double v = std::floor(min / step) * step;; v += step) {
        marks.push_back({v, is_labelled_minute(minute_of_day(v), div)});
        // Tested after the push, so one mark is drawn even for an empty range.
        if (!(v + step < max)) break;
    }
}

// Tops up to 10,000 take their step from the table: 35 falls in the row up to 100 and gets 10.
uint64_t count_step(double max) {
    const uint64_t n = whole_count(max);
    struct Step {
        uint64_t up_to;
        uint64_t step;
    };
    static constexpr Step STEPS[] = {{10, 1},    {20, 2},     {100, 10},   {200, 20},
                                     {500, 50},  {1000, 100}, {2000, 200}, {10000, 500}};
    for (const Step& s : STEPS)
        if (n <= s.up_to) return s.step;
    // Beyond 10,000 a fixed step of 500 would draw hundreds of lines: 1-2-5 steps keep at most
    // twenty marks.
    uint64_t step = 1000;
    for (;;) {
        for (uint64_t factor : {1, 2, 5}) {
            // For n = 45000 the quotients are 45 for 1000, 22 for 2000 and 9 for 5000, so the step
            // is 5000.
            if (n / (step * factor) <= 20) return step * factor;
        }
        if (step > std::numeric_limits<uint64_t>::max() / 100) return step * 10;
        step *= 10;
    }
}

void count_grid(double, double max, std::vector<ui::GridMark>& marks) {
    const auto step = double(count_step(max));
    marks.push_back({0, true});
    for (double v = step; v < max; v += step) marks.push_back({v, true});
}

std::string count_label(double value) { return fmt::format("{}", value); }

std::string bar_hover_text(const std::string& name, double height, double minute) {
    const std::optional<std::string> time = format_minute(minute, "%H:%M");
    if (!time) return {};
    return fmt::format("{}: {} ({} UTC)", name, height, *time);
}

std::string pointer_text(double seconds) {
    const std::optional<std::string> time = format_minute(seconds, "%H:%M:%S");
    return time ? *time + " UTC" : std::string();
}

std::optional<DateTime> picked_time(double seconds) {
    int64_t whole = 0;
    // NaN fails both comparisons below and would reach the cast, which is undefined for it, as it
    // is for values out of range.
    if (std::isnan(seconds)) whole = 0;
    else if (seconds >= TWO_POW_63) whole = std::numeric_limits<int64_t>::max();
    else if (seconds < -TWO_POW_63) whole = std::numeric_limits<int64_t>::min();
    else whole = int64_t(seconds);  // truncates
    return datetime_from_timestamp(whole);
}

std::optional<size_t> first_row_of_minute(const LogList& rows, Minute minute) {
    int64_t from = 0;
    // Sort keys are in nanoseconds and minutes in seconds; a product that does not fit saturates
    // on the side of its sign.
    if (__builtin_mul_overflow(minute, int64_t(1'000'000'000), &from))
        from = minute < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    // Keys never decrease along the list (a line without a timestamp carries the key of the line
    // before it), so the minute's lines start at the first key not before it.
    size_t low = 0;
    size_t high = rows.size();
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        const std::optional<int64_t> key = rows[mid]->sort_key();
        // A row without a key counts as earlier than the minute, so the search relies on such rows
        // standing at the front.
        if (!key || *key < from) low = mid + 1;
        else high = mid;
    }
    for (size_t row = low; row < rows.size(); ++row) {
        const std::optional<DateTime> time = rows[row]->timestamp();
        // A line that only carries its predecessor's key has no time of its own and cannot be the
        // answer.
        if (!time) continue;
        if (minute_of(*time) == minute) return row;
        // Ends the scan early: with rows at 14:02 and 14:05, a search for 14:03 lands on the
        // second and finds nothing.
        if (minute_of(*time) > minute) return std::nullopt;
    }
    return std::nullopt;
}

std::vector<ui::BarSeries> build_series(const TimelineData& timeline) {
    std::vector<Minute> minutes(timeline.minutes.begin(), timeline.minutes.end());
    std::sort(minutes.begin(), minutes.end());
    std::vector<ui::BarSeries> series;
    series.reserve(timeline.search_counts.size());
    for (const auto& [id, entry] : timeline.search_counts) {
        ui::BarSeries s;
        Color32 color;
        {
            const auto look = entry.search->look();
            s.name = look->name;
            color = look->color;
        }
        s.bar_width = BAR_WIDTH;
        s.outline_width = 1;
        s.bars.reserve(minutes.size());
        for (const Minute minute : minutes) {
            ui::ChartBar bar;
            bar.x = double(minute);
            // A minute without hits still gets a bar, with default height and fill, so bars at the
            // same index belong to the same minute in each series.
            if (auto count = entry.counts.find(minute); count != entry.counts.end()) {
                bar.height = count->second;
                bar.fill = color;
            }
            s.bars.push_back(bar);
        }
        ui::color_series(s, color);
        // Must run before the push below: the list then holds just the earlier series, the ones
        // this one is stacked on.
        ui::stack_series(s, series);
        series.push_back(std::move(s));
    }
    return series;
}

std::optional<DateTime> show(ui::UiContext& ui, const TimelineData& timeline) {
    if (timeline.search_counts.empty()) {
        show_empty_state(ui);
        return std::nullopt;
    }
    const std::vector<ui::BarSeries> series = build_series(timeline);
    const ui::ChartResponse chart = ui::show_chart(CHART_ID, series, chart_options(ui));
    std::optional<DateTime> picked;
    if (chart.clicked && chart.hovered && chart.pointer_x) picked = picked_time(*chart.pointer_x);
    ImGui::Separator();
    return picked;
}

}  // namespace trelvik::timeline_view
