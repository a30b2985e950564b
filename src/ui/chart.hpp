#pragma once
// A stacked bar chart on a numeric x axis (a time axis, for its users), with no knowledge of what
// the bars count. The caller builds the series each frame; the chart draws them with grid marks
// and labels from the caller's callbacks, hover text per bar and the pointer's coordinates in a
// corner. Dragging pans and the wheel zooms the x axis; the visible x range is remembered under
// the chart's id once the user has panned or zoomed, else every frame fits all bars (a
// double-click returns to that). A click is a press released within the drag threshold, so it
// never follows a pan. GUI thread only; the series helpers are pure.
#include <imgui.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/color.hpp"

namespace trelvik::ui {

struct ChartBar {
    double x = 0;       // centre on the x axis
    double height = 0;  // may be 0: an outline only
    double base = 0;    // bottom (set by stacking)
    std::optional<Color32> fill;
    std::optional<Color32> outline;
};

struct BarSeries {
    std::string name;
    std::vector<ChartBar> bars;
    double bar_width = 1;      // in x units
    float outline_width = 1;   // in points
};

// Every bar without a fill and an outline of its own gets `color` as outline and `color` scaled
// by 0.2 in linear light (alpha too) as fill; bars that have one keep theirs.
void color_series(BarSeries& series, Color32 color);
// Puts each bar of `series` on the bars at the same index of `below`: a bar of height >= 0 on
// the largest top (base + height) among them, a negative one under their smallest bottom; a bar
// with nothing below stays on 0.
void stack_series(BarSeries& series, std::span<const BarSeries> below);
// `color` with each channel converted to linear light, multiplied by `factor` and converted
// back to sRGB; alpha is multiplied as it is.
Color32 scale_linear(Color32 color, float factor);

// A grid mark on an axis. Strong marks are drawn bolder; weak ones only where they are far
// enough apart to read.
struct GridMark {
    double value = 0;
    bool strong = false;
};

struct ChartAxis {
    // Appends the marks for the visible range [min, max].
    std::function<void(double min, double max, std::vector<GridMark>& marks)> grid;
    // The label of a mark (empty: none) for the visible range [min, max].
    std::function<std::string(double value, double min, double max)> label;
};

struct ChartOptions {
    float height = 160;              // points, also the minimum
    double x_margin = 0.005;         // fit-all margin, as a fraction of the data's width
    double y_margin = 0.15;          // and of its height, above and below
    ChartAxis x_axis;
    ChartAxis y_axis;
    Color32 background = Color32::black();  // the plot area's fill
    // The pointer's coordinates as shown in the top right corner of the plot (empty: none).
    std::function<std::string(double x, double y)> pointer_text;
    // The tooltip of a hovered bar.
    std::function<std::string(const BarSeries& series, const ChartBar& bar)> hover_text;
};

struct ChartResponse {
    bool hovered = false;               // the pointer is over the plot area
    bool clicked = false;               // primary button pressed and released there, no drag
    std::optional<double> pointer_x;    // the pointer's coordinates while over the plot
    std::optional<double> pointer_y;
    double view_min = 0;                // the visible x range this frame
    double view_max = 0;
};

// Draws the chart filling the available width at the current cursor.
ChartResponse show_chart(const char* id, std::span<const BarSeries> series,
                         const ChartOptions& options);

// The x range that fits every bar with the margin, and the y range that fits every bar whose
// extent meets [x_min, x_max] with the margin (a range of 0 to 1 when all are flat).
struct ChartRange {
    double min = 0;
    double max = 0;
};
ChartRange fit_x(std::span<const BarSeries> series, double margin);
ChartRange fit_y(std::span<const BarSeries> series, double x_min, double x_max, double margin);

}  // namespace trelvik::ui
