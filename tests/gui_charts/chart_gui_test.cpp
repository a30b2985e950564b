// The timeline and the chart under it in headless frames: the empty state, outlined bars of a
// search without hits, hover texts, picking a minute with a click, and panning, zooming and
// fitting, where a drag never picks.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "base/regex.hpp"
#include "gui_harness.hpp"
#include "processing/search_svc.hpp"
#include "runtime/bounded_channel.hpp"
#include "ui/chart.hpp"
#include "workspace/timeline_view.hpp"

namespace trelvik::testing {
namespace {

constexpr int64_t T14 = 1714521600 + 14 * 3600;  // 2024-05-01T14:00:00Z
const Color32 RED = Color32::rgb(220, 30, 30);
const Color32 BLUE = Color32::rgb(20, 60, 230);

void host_window() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
}

// The timeline of a search service that the test fills by hand.
class TimelineFixture {
public:
    TimelineFixture() : svc({}) {
        draw = [this] {
            host_window();
            if (auto time = timeline_view::show(gui.ui(), svc.timeline_data)) picked = time;
            ImGui::End();
        };
    }

    SearchRef add_search(const char* name, Color32 color, MinuteCounts counts) {
        SearchRef search =
            Search::create(Regex::compile(name).value(), Uuid::new_v4(), {name, "*", color});
        svc.timeline_data.set_counts(search, std::move(counts));
        return search;
    }
    void add_minutes(int count) {
        for (int i = 0; i < count; ++i) svc.timeline_data.add_minute(T14 + 60 * i);
    }
    // The screen point of chart coordinates (x seconds, y count) in the last frame.
    ImVec2 point(double x, double y) {
        const std::optional<ItemInfo> plot = gui.find_item("plot");
        EXPECT_TRUE(plot);
        if (!plot) return {};
        const auto series = timeline_view::build_series(svc.timeline_data);
        const ui::ChartRange fx = ui::fit_x(series, 0.005);
        const ui::ChartRange fy = ui::fit_y(series, fx.min, fx.max, 0.15);
        return ImVec2(
            float(plot->min.x + (x - fx.min) / (fx.max - fx.min) * (plot->max.x - plot->min.x)),
            float(plot->max.y - (y - fy.min) / (fy.max - fy.min) * (plot->max.y - plot->min.y)));
    }
    // Vertices of the last frame drawn in `color`.
    static size_t vertices_in(Color32 color) {
        const ImU32 wanted = IM_COL32(color.r, color.g, color.b, color.a);
        size_t count = 0;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int i = 0; i < data->CmdListsCount; ++i)
            for (const ImDrawVert& vertex : data->CmdLists[i]->VtxBuffer)
                count += vertex.col == wanted;
        return count;
    }

    GuiHarness gui;
    SearchSvc svc;
    std::optional<DateTime> picked;
    GuiHarness::Draw draw;
};

TEST(TimelineView, EmptyStateUntilASearchHasCounts) {
    TimelineFixture f;
    f.add_minutes(3);  // lines arrived, but no search counted them
    const std::string text = f.gui.frame_text(f.draw);
    EXPECT_NE(text.find("No data to display.\nSearch results will be displayed here."),
              std::string::npos)
        << text;
    EXPECT_FALSE(f.gui.find_item("plot"));
}

TEST(TimelineView, SearchWithoutHitsDrawsOutlinedZeroBarsOverEveryMinute) {
    TimelineFixture f;
    f.add_minutes(5);
    f.add_search("nothing", BLUE, {});
    f.gui.frames(2, f.draw);
    EXPECT_EQ(f.gui.joined_texts().find("No data"), std::string::npos);
    ASSERT_TRUE(f.gui.find_item("plot"));
    // Each flat bar is one outline rectangle (4 vertices) in the search's colour.
    EXPECT_EQ(TimelineFixture::vertices_in(BLUE), 5u * 4);
}

TEST(TimelineView, HoveringABarShowsSearchCountAndMinute) {
    TimelineFixture f;
    f.add_minutes(5);
    f.add_search("errors", RED, {{T14 + 180, 12}, {T14 + 60, 2}});
    f.gui.frames(2, f.draw);
    f.gui.move_mouse(f.point(T14 + 180, 6));
    f.gui.frames(2, f.draw);
    EXPECT_NE(f.gui.joined_texts().find("errors: 12 (14:03 UTC)"), std::string::npos)
        << f.gui.joined_texts();
    // The pointer's time, in the corner (within a second of the bar's minute).
    EXPECT_TRUE(std::regex_search(f.gui.joined_texts(), std::regex("14:0(3:00|2:59) UTC")))
        << f.gui.joined_texts();

    f.gui.move_mouse(f.point(T14 + 30, 6));  // between bars, above the flat ones
    f.gui.frames(2, f.draw);
    EXPECT_EQ(f.gui.joined_texts().find("errors:"), std::string::npos);
}

TEST(TimelineView, AClickPicksTheTimeUnderThePointer) {
    struct Case {
        double offset;  // seconds from the centre of the 14:03 bar
        int64_t minute;
    };
    const Case cases[] = {{10, T14 + 180}, {-10, T14 + 120}};
    for (const Case& c : cases) {
        TimelineFixture f;
        f.add_minutes(5);
        f.add_search("errors", RED, {{T14 + 180, 12}});
        f.gui.frames(2, f.draw);
        f.gui.click(f.point(T14 + 180 + c.offset, 3), f.draw);
        ASSERT_TRUE(f.picked) << c.offset;
        EXPECT_EQ(minute_of(*f.picked), c.minute) << c.offset;
    }
}

TEST(TimelineView, ADragPansAndDoesNotPick) {
    TimelineFixture f;
    f.add_minutes(5);
    f.add_search("errors", RED, {{T14 + 180, 12}});
    f.gui.frames(2, f.draw);
    const ImVec2 from = f.point(T14 + 180, 3);
    std::vector<ImVec2> path;
    for (int step = 1; step <= 5; ++step) path.push_back(ImVec2(from.x + 20.0f * step, from.y));
    f.gui.drag(from, path, f.draw);
    f.gui.mouse_up();
    f.gui.frames(2, f.draw);
    EXPECT_FALSE(f.picked);
}

ui::ChartBar bar_at(double x, double height) {
    ui::ChartBar bar;
    bar.x = x;
    bar.height = height;
    return bar;
}

// The chart layer alone: a generic series, the response's visible range.
class ChartFixture {
public:
    ChartFixture() {
        series.push_back({"s", {bar_at(0, 1), bar_at(10, 2), bar_at(20, 3)}, 4, 1});
        draw = [this] {
            host_window();
            response = ui::show_chart("chart", series, options);
            ImGui::End();
        };
    }
    double span() const { return response.view_max - response.view_min; }

    GuiHarness gui;
    std::vector<ui::BarSeries> series;
    ui::ChartOptions options;
    ui::ChartResponse response;
    GuiHarness::Draw draw;
};

TEST(Chart, FitsAllUntilPannedThenKeepsTheViewUntilDoubleClick) {
    ChartFixture f;
    f.gui.frames(2, f.draw);
    const ui::ChartRange fit = ui::fit_x(f.series, f.options.x_margin);
    EXPECT_DOUBLE_EQ(f.response.view_min, fit.min);
    EXPECT_DOUBLE_EQ(f.response.view_max, fit.max);
    EXPECT_DOUBLE_EQ(fit.min, -2 - 24 * 0.005);  // half a bar and the margin
    EXPECT_DOUBLE_EQ(fit.max, 22 + 24 * 0.005);

    // Drag 100 points to the left: the view moves right by as much data, nothing is clicked.
    const ItemInfo plot = *f.gui.find_item("plot");
    const double per_point = f.span() / (plot.max.x - plot.min.x);
    bool clicked = false;
    const auto draw = [&] {
        f.draw();
        clicked |= f.response.clicked;
    };
    std::vector<ImVec2> path;
    for (int step = 1; step <= 4; ++step)
        path.push_back(ImVec2(plot.center().x - 25.0f * step, plot.center().y));
    f.gui.drag(plot.center(), path, draw);
    f.gui.release(draw);
    EXPECT_FALSE(clicked);
    const double moved = f.response.view_min - fit.min;
    // The first points of a drag only reach ImGui's drag threshold.
    EXPECT_GT(moved, 80 * per_point);
    EXPECT_LE(moved, 100 * per_point + 1e-9);

    // New data far to the right does not move a view the user chose.
    const double kept = f.response.view_min;
    f.series[0].bars.push_back(bar_at(100, 1));
    f.gui.frame(f.draw);
    EXPECT_DOUBLE_EQ(f.response.view_min, kept);

    // A double-click fits all again, the new bar included.
    f.gui.click(plot.center(), f.draw);
    f.gui.click(plot.center(), f.draw);
    f.gui.frame(f.draw);
    EXPECT_DOUBLE_EQ(f.response.view_max, ui::fit_x(f.series, f.options.x_margin).max);
    f.series[0].bars.push_back(bar_at(200, 1));
    f.gui.frame(f.draw);
    EXPECT_DOUBLE_EQ(f.response.view_max, ui::fit_x(f.series, f.options.x_margin).max);
}

TEST(Chart, WheelZoomsTheTimeAxisAroundThePointer) {
    ChartFixture f;
    f.gui.frames(2, f.draw);
    const ItemInfo plot = *f.gui.find_item("plot");
    const ImVec2 at(plot.min.x + (plot.max.x - plot.min.x) * 0.25f, plot.center().y);
    f.gui.move_mouse(at);
    f.gui.frame(f.draw);
    const double before = f.span();
    const double under = *f.response.pointer_x;
    ImGui::GetIO().MouseWheel = 2;  // applied by the next frame
    f.gui.frame(f.draw);
    f.gui.frame(f.draw);
    EXPECT_LT(f.span(), before * 0.8);
    EXPECT_NEAR(*f.response.pointer_x, under, before / 1000);
}

TEST(Chart, AClickWithoutDragIsReported) {
    ChartFixture f;
    f.gui.frames(2, f.draw);
    const ItemInfo plot = *f.gui.find_item("plot");
    int clicks = 0;
    const GuiHarness::Draw counting = [&] {
        f.draw();
        clicks += f.response.clicked;
    };
    f.gui.click(plot.center(), counting);
    EXPECT_EQ(clicks, 1);
    f.gui.click(ImVec2(plot.min.x - 5, plot.center().y), counting);  // the axis, not the plot
    EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace trelvik::testing
