/*
 * Draws an interactive bar chart with ImGui and prepares the series for it. Each frame,
 * `show_chart` takes the x range from storage or from the data, fits y to the bars visible in it,
 * measures the label gutter, applies panning and zooming, and draws everything through one
 * `Mapping`. Only the x view is remembered between frames, in ImGui's window storage.
 * `stack_series` has to run before the chart is shown, because fitting, drawing and hovering all
 * read each bar's `base`.
 */
#include "ui/chart.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace trelvik::ui {
namespace {

// One notch up shrinks the range to 85 %; one notch down widens it by 1 / 0.85, about 1.18.
constexpr float WHEEL_ZOOM = 0.85f;          // x range factor per wheel notch (towards the pointer)
constexpr float WEAK_GRID_MIN_SPACING = 4;   // points between weak grid lines, or none are drawn
constexpr float LABEL_GAP = 6;               // points between two axis labels
constexpr float AXIS_PAD = 4;                // points between the plot and its labels
constexpr float HOVER_SLOP = 3;              // points around a thin or flat bar that still hover it
constexpr double MIN_SPAN = 1e-9;            // narrowest x range a zoom may reach

ImU32 im_color(Color32 c) { return IM_COL32(c.r, c.g, c.b, c.a); }

// The visible x range, remembered in the window's storage under the chart's id once the user
// panned or zoomed. Doubles are kept as two 32-bit halves: ImGui's storage has no doubles.
struct ViewState {
    double min = 0;
    double max = 0;
    // False means the range follows the data, and `load_view` then leaves `min` and `max` at zero.
    bool user = false;
};

double load_double(ImGuiStorage& storage, const char* key) {
    const ImGuiID id = ImGui::GetID(key);
    // Each half passes through `uint32_t` first: a negative int widened directly would fill the
    // upper 32 bits with ones and corrupt the value.
    const uint64_t bits = uint64_t(uint32_t(storage.GetInt(id))) |
                          uint64_t(uint32_t(storage.GetInt(id + 1))) << 32;
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void store_double(ImGuiStorage& storage, const char* key, double value) {
    // The value takes two storage slots, the key's id and the next one; `load_double` must use the
    // same pair.
    const ImGuiID id = ImGui::GetID(key);
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    storage.SetInt(id, int(uint32_t(bits)));
    storage.SetInt(id + 1, int(uint32_t(bits >> 32)));
}

// The ids are hashed with ImGui's current id stack, so this and `store_view` must run between the
// `PushID` and `PopID` of `show_chart`. Outside them, charts in one window would share a view.
ViewState load_view() {
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    ViewState view;
    view.user = storage.GetBool(ImGui::GetID("user_view"));
    if (view.user) {
        view.min = load_double(storage, "view_min");
        view.max = load_double(storage, "view_max");
    }
    return view;
}

void store_view(const ViewState& view) {
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    storage.SetBool(ImGui::GetID("user_view"), view.user);
    store_double(storage, "view_min", view.min);
    store_double(storage, "view_max", view.max);
}

// Guards the division by the x span in `Mapping`: infinite, NaN, reversed and too narrow ranges
// are all refused.
bool usable_range(double min, double max) {
    return std::isfinite(min) && std::isfinite(max) && max - min > MIN_SPAN;
}

// Maps chart coordinates to screen points, snapped to whole pixels so that edges stay crisp at
// every UI zoom.
class Mapping {
public:
    // Both ranges and both plot sides must have a non-zero extent, since the conversions divide by
    // them.
    Mapping(ImVec2 plot_min, ImVec2 plot_max, ChartRange x, ChartRange y, float pixels_per_point)
        : min_(plot_min), max_(plot_max), x_(x), y_(y), scale_(pixels_per_point) {}

    float x(double v) const {
        return float(min_.x + (v - x_.min) / (x_.max - x_.min) * (max_.x - min_.x));
    }
    // Screen y grows downwards, so the axis is flipped. With a range of 0 to 10 and a plot from
    // 100 to 300, the value 2.5 lands at 300 - 0.25 * 200 = 250.
    float y(double v) const {
        return float(max_.y - (v - y_.min) / (y_.max - y_.min) * (max_.y - min_.y));
    }
    double data_x(float px) const {
        return x_.min + double(px - min_.x) / (max_.x - min_.x) * (x_.max - x_.min);
    }
    double data_y(float py) const {
        return y_.min + double(max_.y - py) / (max_.y - min_.y) * (y_.max - y_.min);
    }
    // At two pixels per point, 10.3 becomes round(20.6) / 2 = 10.5; at one pixel per point it
    // becomes 10.
    float snap(float v) const { return std::round(v * scale_) / scale_; }
    float pixel() const { return 1 / scale_; }
    // A stroke of `points` as a whole number of pixels, at least one.
    float stroke(float points) const {
        // At 1.5 pixels per point, a stroke of 1 rounds to 2 pixels, which is 1.33 points.
        return std::max(1.0f, std::round(points * scale_)) / scale_;
    }

private:
    ImVec2 min_;
    ImVec2 max_;
    ChartRange x_;
    ChartRange y_;
    float scale_;
};

// The screen rectangle of a bar, at least one pixel wide.
ImRect bar_rect(const Mapping& map, const ChartBar& bar, double width) {
    // The edges are snapped one by one instead of snapping a width, so neighbouring bars with a
    // common edge meet without a gap that varies from bar to bar.
    float left = map.snap(map.x(bar.x - width / 2));
    float right = map.snap(map.x(bar.x + width / 2));
    if (right - left < map.pixel()) right = left + map.pixel();
    const float bottom = map.snap(map.y(bar.base));
    const float top = map.snap(map.y(bar.base + bar.height));
    // A negative height puts `top` below `bottom` on the screen, so the two are sorted. Unlike the
    // width, the height may be zero; `draw_outline` and `hovered_bar` handle that.
    return ImRect(ImVec2(left, std::min(top, bottom)), ImVec2(right, std::max(top, bottom)));
}

// An outline of filled pixel rows and columns: crisp where a stroked path would blur. A flat
// bar is a single line.
void draw_outline(ImDrawList& list, const ImRect& r, float t, ImU32 color) {
    // When the side columns would meet or the bar is lower than the stroke, a solid block replaces
    // the frame. Its height is raised to `t`, so an empty bar still shows.
    if (r.GetHeight() < t || r.GetWidth() <= 2 * t) {
        list.AddRectFilled(r.Min, ImVec2(r.Max.x, std::max(r.Max.y, r.Min.y + t)), color);
        return;
    }
    list.AddRectFilled(r.Min, ImVec2(r.Max.x, r.Min.y + t), color);
    list.AddRectFilled(ImVec2(r.Min.x, r.Max.y - t), r.Max, color);
    // The columns stop short of the top and bottom rows, so a translucent colour is not blended
    // twice in the corners.
    list.AddRectFilled(ImVec2(r.Min.x, r.Min.y + t), ImVec2(r.Min.x + t, r.Max.y - t), color);
    list.AddRectFilled(ImVec2(r.Max.x - t, r.Min.y + t), ImVec2(r.Max.x, r.Max.y - t), color);
}

ImU32 text_color(float alpha) {
    // Grid and labels derive from the theme's text colour, so they follow a change of style.
    ImVec4 c = ImGui::GetStyleColorVec4(ImGuiCol_Text);
    c.w *= alpha;
    return ImGui::ColorConvertFloat4ToU32(c);
}

struct Marks {
    std::vector<GridMark> x;
    std::vector<GridMark> y;
};

// An axis without a grid callback gets no marks, and therefore no labels either.
Marks grid_marks(const ChartOptions& options, ChartRange x, ChartRange y) {
    Marks marks;
    if (options.x_axis.grid) options.x_axis.grid(x.min, x.max, marks.x);
    if (options.y_axis.grid) options.y_axis.grid(y.min, y.max, marks.y);
    return marks;
}

std::string label_of(const ChartAxis& axis, double value, ChartRange range) {
    return axis.label ? axis.label(value, range.min, range.max) : std::string();
}

// The widest y label, which sets the width of the left gutter.
float y_gutter(const ChartOptions& options, const std::vector<GridMark>& marks, ChartRange y) {
    float widest = 0;
    for (const GridMark& mark : marks) {
        // The same range test as in `draw_y_labels`, so that only labels which can be drawn widen
        // the gutter.
        if (mark.value < y.min || mark.value > y.max) continue;
        const std::string text = label_of(options.y_axis, mark.value, y);
        if (!text.empty()) widest = std::max(widest, ImGui::CalcTextSize(text.c_str()).x);
    }
    // One pad lies on each side of the text: a widest label of 30 points gives a gutter of 38.
    return widest + AXIS_PAD * 2;
}

void draw_x_grid(ImDrawList& list, const Mapping& map, const ImRect& plot,
                 const std::vector<GridMark>& marks) {
    // The spacing is judged by the first two marks alone, which presumes even steps. Marks 1 apart
    // in a range of 500 over 400 points are 0.8 points apart, so the weak ones are dropped and the
    // strong ones stay.
    const bool weak_readable =
        marks.size() < 2 || std::abs(map.x(marks[1].value) - map.x(marks[0].value)) >=
                                WEAK_GRID_MIN_SPACING;
    const float t = map.pixel();
    const ImU32 strong = text_color(0.28f);
    const ImU32 weak = text_color(0.09f);
    for (const GridMark& mark : marks) {
        if (!mark.strong && !weak_readable) continue;
        const float x = map.snap(map.x(mark.value));
        // The right edge is excluded: a line starting there would lie wholly outside the plot.
        if (x < plot.Min.x || x >= plot.Max.x) continue;
        list.AddRectFilled(ImVec2(x, plot.Min.y), ImVec2(x + t, plot.Max.y),
                           mark.strong ? strong : weak);
    }
}

void draw_y_grid(ImDrawList& list, const Mapping& map, const ImRect& plot,
                 const std::vector<GridMark>& marks) {
    const float t = map.pixel();
    for (const GridMark& mark : marks) {
        const float y = map.snap(map.y(mark.value));
        if (y < plot.Min.y || y >= plot.Max.y) continue;
        list.AddRectFilled(ImVec2(plot.Min.x, y), ImVec2(plot.Max.x, y + t),
                           text_color(mark.strong ? 0.22f : 0.09f));
    }
}

// Labels under the plot, centred on their marks; one that would touch the previous is left out.
void draw_x_labels(ImDrawList& list, const Mapping& map, const ImRect& plot,
                   const ChartAxis& axis, const std::vector<GridMark>& marks, ChartRange x) {
    // Starts at the lowest float so that the first label always passes the gap test.
    float last_right = -std::numeric_limits<float>::max();
    const ImU32 color = text_color(1);
    for (const GridMark& mark : marks) {
        if (mark.value < x.min || mark.value > x.max) continue;
        const std::string text = label_of(axis, mark.value, x);
        if (text.empty()) continue;
        const float width = ImGui::CalcTextSize(text.c_str()).x;
        const float left = map.snap(map.x(mark.value) - width / 2);
        // After a label ending at 100, the next must start at 106 or later. This works only for
        // marks in ascending order.
        if (left < last_right + LABEL_GAP) continue;
        list.AddText(ImVec2(left, plot.Max.y + AXIS_PAD / 2), color, text.c_str());
        last_right = left + width;
    }
}

void draw_y_labels(ImDrawList& list, const Mapping& map, const ImRect& plot,
                   const ChartAxis& axis, const std::vector<GridMark>& marks, ChartRange y) {
    const float half_line = ImGui::GetTextLineHeight() / 2;
    float last_top = std::numeric_limits<float>::max();
    const ImU32 color = text_color(1);
    for (const GridMark& mark : marks) {
        if (mark.value < y.min || mark.value > y.max) continue;
        const std::string text = label_of(axis, mark.value, y);
        if (text.empty()) continue;
        const float top = map.snap(map.y(mark.value) - half_line);
        // The new label's bottom must not pass the previous label's top: with a line height of 14
        // and a previous top of 200, the new top may be 186 at most.
        if (top + 2 * half_line > last_top) continue;  // marks go upwards
        const float width = ImGui::CalcTextSize(text.c_str()).x;
        list.AddText(ImVec2(map.snap(plot.Min.x - AXIS_PAD - width), top), color, text.c_str());
        last_top = top;
    }
}

// A bar that only partly overlaps the range counts as visible; the clip rectangle in `show_chart`
// trims what sticks out.
bool bar_visible(const ChartBar& bar, double width, ChartRange x) {
    return bar.x + width / 2 >= x.min && bar.x - width / 2 <= x.max;
}

void draw_bars(ImDrawList& list, const Mapping& map, std::span<const BarSeries> series,
               ChartRange x) {
    for (const BarSeries& s : series) {
        const float t = map.stroke(s.outline_width);
        for (const ChartBar& bar : s.bars) {
            if (!bar_visible(bar, s.bar_width, x)) continue;
            const ImRect r = bar_rect(map, bar, s.bar_width);
            // A bar of no height has nothing to fill, but its outline is still drawn as a line.
            if (bar.fill && r.GetHeight() > 0) list.AddRectFilled(r.Min, r.Max, im_color(*bar.fill));
            if (bar.outline) draw_outline(list, r, t, im_color(*bar.outline));
        }
    }
}

struct HoveredBar {
    const BarSeries* series = nullptr;
    const ChartBar* bar = nullptr;
};

// The bar under the pointer; later series are drawn on top, so they are asked first.
HoveredBar hovered_bar(const Mapping& map, std::span<const BarSeries> series, ImVec2 pointer,
                       ChartRange x) {
    for (auto s = series.rbegin(); s != series.rend(); ++s) {
        for (const ChartBar& bar : s->bars) {
            if (!bar_visible(bar, s->bar_width, x)) continue;
            ImRect r = bar_rect(map, bar, s->bar_width);
            // A bar 1 point wide can be hovered over 7 points, 3 more on each side. Where widened
            // bars of one series overlap, the earlier one wins.
            if (r.GetWidth() < 2 * HOVER_SLOP) r.Expand(ImVec2(HOVER_SLOP, 0));
            if (r.GetHeight() < 2 * HOVER_SLOP) r.Expand(ImVec2(0, HOVER_SLOP));
            // The pointers refer to the caller's series and are only good while that data is
            // unchanged.
            if (r.Contains(pointer)) return {&*s, &bar};
        }
    }
    return {};
}

// The text in the plot's top right corner, on a plate so that bars and grid do not show through.
void draw_pointer_text(ImDrawList& list, const ImRect& plot, const std::string& text) {
    if (text.empty()) return;
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    const ImVec2 pos(std::round(plot.Max.x - size.x - AXIS_PAD * 2), plot.Min.y + AXIS_PAD);
    list.AddRectFilled(ImVec2(pos.x - AXIS_PAD, pos.y),
                       ImVec2(pos.x + size.x + AXIS_PAD, pos.y + size.y),
                       ImGui::GetColorU32(ImGuiCol_PopupBg, 0.85f), 3);
    // This moves ImGui's layout cursor; `show_chart` puts it back before reserving the chart's
    // area.
    ImGui::SetCursorScreenPos(pos);
    ImGui::TextUnformatted(text.c_str());
}

// Pans (drag) and zooms (wheel) the x range; a double-click returns to fitting all.
void interact(ViewState& view, ChartRange fit, const ImRect& plot, bool hovered, bool active) {
    const ImGuiIO& io = ImGui::GetIO();
    const double span = view.max - view.min;
    const double per_point = span / plot.GetWidth();
    if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && io.MouseDelta.x != 0) {
        // Subtracting makes the content follow the pointer. With a span of 100 over 500 points, a
        // drag of 10 points to the right lowers both ends by 2.
        view.min -= io.MouseDelta.x * per_point;
        view.max -= io.MouseDelta.x * per_point;
        view.user = true;
    }
    if (hovered && io.MouseWheel != 0) {
        const double at = view.min + (io.MousePos.x - plot.Min.x) * per_point;
        const double factor = std::pow(WHEEL_ZOOM, io.MouseWheel);
        // The value under the pointer keeps its place. In a view of 0 to 100 with the pointer at
        // 25, one notch gives 3.75 to 88.75, and 25 is still a quarter of the way across.
        const ViewState zoomed{at - (at - view.min) * factor, at + (view.max - at) * factor, true};
        // A zoom that would leave the usable range is dropped whole, keeping the current view.
        if (usable_range(zoomed.min, zoomed.max)) view = zoomed;
    }
    // Tested last so that it overrides a pan or zoom of the same frame. Clearing `user` lets the
    // range follow the data again.
    if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
        view = ViewState{fit.min, fit.max, false};
}

}  // namespace

Color32 scale_linear(Color32 color, float factor) {
    Color32 scaled = scale_in_linear_space(color, factor);
    // Alpha is scaled directly rather than in linear space, and clamped before narrowing: 255 *
    // 0.2 gives 51, while 200 * 2 stops at 255.
    scaled.a = uint8_t(std::lround(std::clamp(color.a * factor, 0.0f, 255.0f)));
    return scaled;
}

void color_series(BarSeries& series, Color32 color) {
    const Color32 fill = scale_linear(color, 0.2f);
    for (ChartBar& bar : series.bars) {
        // A bar with either colour already set is left entirely alone, so a caller can style
        // single bars first.
        if (bar.fill || bar.outline) continue;
        bar.outline = color;
        bar.fill = fill;
    }
}

// Bars are matched by index, not by x, so all series must list the same positions in the same
// order. Those in `below` must already have their bases. Over bars spanning 0 to 3 and 3 to 5, a
// positive bar starts at 5 and a negative one at 0.
void stack_series(BarSeries& series, std::span<const BarSeries> below) {
    for (size_t i = 0; i < series.bars.size(); ++i) {
        ChartBar& bar = series.bars[i];
        // Empty until a bar below is found, so that a stack which does not touch zero is not
        // pulled towards it.
        std::optional<double> base;
        for (const BarSeries& other : below) {
            if (i >= other.bars.size()) continue;
            const ChartBar& under = other.bars[i];
            const double edge = bar.height < 0 ? std::min(under.base, under.base + under.height)
                                               : std::max(under.base, under.base + under.height);
            if (!base) base = edge;
            else base = bar.height < 0 ? std::min(*base, edge) : std::max(*base, edge);
        }
        bar.base = base.value_or(0);
    }
}

ChartRange fit_x(std::span<const BarSeries> series, double margin) {
    double min = std::numeric_limits<double>::infinity();
    double max = -min;
    for (const BarSeries& s : series) {
        for (const ChartBar& bar : s.bars) {
            min = std::min(min, bar.x - s.bar_width / 2);
            max = std::max(max, bar.x + s.bar_width / 2);
        }
    }
    // Without bars the limits are still infinite and reversed, and a plain 0 to 1 is returned.
    if (!(min <= max)) return {0, 1};
    // A lone bar of zero width at 7 gives 6.5 to 7.5, since an empty span could not be mapped.
    if (max - min <= MIN_SPAN) return {min - 0.5, max + 0.5};  // bars without width
    // The margin is a fraction of the span: 0 to 100 with a margin of 0.05 gives -5 to 105.
    const double pad = (max - min) * margin;
    return {min - pad, max + pad};
}

ChartRange fit_y(std::span<const BarSeries> series, double x_min, double x_max, double margin) {
    // Both limits start at zero so that the zero line stays in range: a bar reaching from 40 to 50
    // gives 0 to 50 before the margin.
    double min = 0;
    double max = 0;
    for (const BarSeries& s : series) {
        for (const ChartBar& bar : s.bars) {
            if (!bar_visible(bar, s.bar_width, {x_min, x_max})) continue;
            min = std::min({min, bar.base, bar.base + bar.height});
            max = std::max({max, bar.base, bar.base + bar.height});
        }
    }
    // Keeps the y span above zero for `Mapping` when no bar is visible or all are flat at zero.
    if (max - min <= 0) max = min + 1;
    const double pad = (max - min) * margin;
    return {min - pad, max + pad};
}

ChartResponse show_chart(const char* id, std::span<const BarSeries> series,
                         const ChartOptions& options) {
    ImGui::PushID(id);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const float height = options.height;
    const float label_height = ImGui::GetTextLineHeight() + AXIS_PAD;

    const ChartRange fit = fit_x(series, options.x_margin);
    ViewState view = load_view();
    // Until the user pans or zooms, the range is refitted each frame and so follows new data. A
    // stored range that is no longer usable is dropped the same way.
    if (!view.user || !usable_range(view.min, view.max)) view = ViewState{fit.min, fit.max, false};

    // The y labels need the y range, which needs the x range: measure with this frame's view.
    ChartRange y = fit_y(series, view.min, view.max, options.y_margin);
    Marks marks = grid_marks(options, {view.min, view.max}, y);
    const float gutter = y_gutter(options, marks.y, y);
    // At least 2 points of width remain however wide the labels are, because `interact` and
    // `Mapping` divide by the plot's width.
    const ImRect plot(ImVec2(start.x + gutter, start.y),
                      ImVec2(start.x + std::max(width, gutter + 2), start.y + height - label_height));

    ImGui::SetCursorScreenPos(plot.Min);
    // Pressed on release over the plot; a release after a drag beyond the threshold is a pan.
    const bool released_here = ImGui::InvisibleButton("plot", plot.GetSize());
    // Claims the wheel for the chart, so that zooming does not also scroll the window around it.
    ImGui::SetItemUsingMouseWheel();
    const bool hovered = ImGui::IsItemHovered();
    const float threshold = ImGui::GetIO().MouseDragThreshold;
    // This is the farthest distance since the press, so dragging away and back still counts as a
    // drag. Both sides are squared to avoid a root.
    const bool dragged =
        ImGui::GetIO().MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] >= threshold * threshold;

    const ViewState before = view;
    interact(view, fit, plot, hovered, ImGui::IsItemActive());
    // `before.user` matters for the double-click: it leaves `view.user` false, and without this
    // write the next frame would load the old view again. An untouched chart stores nothing.
    if (view.user || before.user) store_view(view);
    // A moved view shows other bars, so y and the marks are computed again. The gutter is not, as
    // the plot's button is already placed; it adapts in the next frame.
    if (view.min != before.min || view.max != before.max) {
        y = fit_y(series, view.min, view.max, options.y_margin);
        marks = grid_marks(options, {view.min, view.max}, y);
    }

    const ChartRange x{view.min, view.max};
    const Mapping map(plot.Min, plot.Max, x, y, ImGui::GetIO().DisplayFramebufferScale.x);
    ImDrawList& list = *ImGui::GetWindowDrawList();
    list.AddRectFilled(plot.Min, plot.Max, im_color(options.background));
    // Only the grid and bars are clipped to the plot. The labels lie outside it and are drawn
    // after the clip is removed.
    list.PushClipRect(plot.Min, plot.Max, true);
    draw_x_grid(list, map, plot, marks.x);
    draw_y_grid(list, map, plot, marks.y);
    draw_bars(list, map, series, x);
    list.PopClipRect();
    list.AddRect(plot.Min, plot.Max, ImGui::GetColorU32(ImGuiCol_Border));
    draw_x_labels(list, map, plot, options.x_axis, marks.x, x);
    draw_y_labels(list, map, plot, options.y_axis, marks.y, y);

    ChartResponse response;
    response.hovered = hovered;
    response.view_min = x.min;
    response.view_max = x.max;
    if (hovered) {
        const ImVec2 pointer = ImGui::GetIO().MousePos;
        response.pointer_x = map.data_x(pointer.x);
        response.pointer_y = map.data_y(pointer.y);
        if (options.pointer_text)
            draw_pointer_text(list, plot, options.pointer_text(*response.pointer_x,
                                                               *response.pointer_y));
        const HoveredBar bar = hovered_bar(map, series, pointer, x);
        if (bar.bar && options.hover_text && !ImGui::IsItemActive()) {
            const std::string text = options.hover_text(*bar.series, *bar.bar);
            if (!text.empty()) {
                ImGui::BeginTooltip();
                ImGui::TextUnformatted(text.c_str());
                ImGui::EndTooltip();
            }
        }
    }
    // The button also reports a release that ends a pan, which must not count as a click.
    response.clicked = released_here && !dragged;

    // The plot button and pointer text have moved the cursor. Returning to the start and reserving
    // the full size makes the next widget follow the whole chart, labels included.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(width, height));
    ImGui::PopID();
    return response;
}

}  // namespace trelvik::ui
