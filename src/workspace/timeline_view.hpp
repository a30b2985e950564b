#pragma once
// The timeline of a log: search hits per UTC minute as stacked bars, one series per active
// search in its colour, drawn with the chart of ui/chart. The view keeps no state; the chart
// remembers its pan and zoom under the id "Timeline". The rules that need no drawing (axis
// labels, grid marks, series, the picked time) are functions of their own. GUI thread only; the
// caller holds the search service's read lock for the whole call.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "processing/log_list.hpp"
#include "processing/search.hpp"
#include "processing/timeline_data.hpp"
#include "ui/chart.hpp"
#include "ui/ui_context.hpp"

namespace trelvik::timeline_view {

inline constexpr const char* CHART_ID = "Timeline";
inline constexpr float CHART_HEIGHT = 160;
inline constexpr double BAR_WIDTH = 40;  // seconds on the time axis
inline constexpr const char* EMPTY_TITLE = "No data to display.";
inline constexpr const char* EMPTY_HINT = "Search results will be displayed here.";

// Draws the chart, or the empty state while no search has counts. Returns the time the user
// picked with a click in this frame.
std::optional<DateTime> show(ui::UiContext& ui, const TimelineData& timeline);

// --- Rules ---

// Whether a minute of the day (0..1439, UTC) carries a label for a division of `div` minutes
// between labels (get_time_div): up to 60, when its minute of the hour is a multiple of `div`;
// above, when the minute of the day is (every 2, 4 or 12 hours).
bool is_labelled_minute(int64_t minute_of_day, double div);
// The time axis label of a grid mark at `value` seconds for the visible range [min, max]:
// "H:MM" at a labelled whole minute, else empty.
std::string time_label(double value, double min, double max);
// One mark per whole minute from the last one not after `min` while below `max` (the first
// always): strong at labelled minutes.
void time_grid(double min, double max, std::vector<ui::GridMark>& marks);
// The step of the count axis for a visible top of `max`.
uint64_t count_step(double max);
// Marks at 0, step, 2 x step, ... while below `max` (0 always).
void count_grid(double min, double max, std::vector<ui::GridMark>& marks);
// A count in its shortest decimal form: 5, 2.5.
std::string count_label(double value);
// The tooltip of a bar: "errors: 12 (14:03 UTC)"; empty when the minute is not representable.
std::string bar_hover_text(const std::string& name, double height, double minute);
// The pointer's time: "14:03:27 UTC"; empty when not representable.
std::string pointer_text(double seconds);
// The date-time of a picked time coordinate: whole seconds (fraction dropped, NaN as 0, beyond
// the signed 64-bit range saturated), nothing when outside the representable date-times.
std::optional<DateTime> picked_time(double seconds);
// The first row of `rows` (ordered by sort key, as a log's lists are) whose timestamp falls in
// `minute`; nothing when no line has a timestamp in it.
std::optional<size_t> first_row_of_minute(const LogList& rows, Minute minute);
// One series per entry of `search_counts`, over the sorted minutes: coloured, 40 s wide bars
// stacked on the series before.
std::vector<ui::BarSeries> build_series(const TimelineData& timeline);

}  // namespace trelvik::timeline_view
