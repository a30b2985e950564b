// Cost of one headless ImGui frame of the timeline and of the facet view.
// Timeline: a day of minutes (1,440) with 10 searches, all bars in view (fit-all). Goal <= 2 ms.
// Facet view: one column of 50,000 values with a filter typed and sorted by count; /0 with counts
// that stay put, /1 with one count growing every frame (lines streaming in), which rebuilds the
// column's rows. Goal <= 2 ms.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app_view.hpp"
#include "headless_gui.hpp"
#include "processing/search_svc.hpp"
#include "runtime/bounded_channel.hpp"
#include "workspace/facet_view.hpp"
#include "workspace/timeline_view.hpp"

namespace trelvik {
namespace {

const ImVec2 DISPLAY(1600, 800);
constexpr int64_t DAY_START = 1'714'521'600;  // 2024-05-01T00:00:00Z

void BM_TimelineFrame(benchmark::State& state) {
    bench::HeadlessGui gui(DISPLAY);
    SearchSvc svc({});
    for (int s = 0; s < 10; ++s) {
        const std::string name = fmt::format("search-{}", s);
        SearchRef search = Search::create(Regex::compile(name).value(), Uuid::new_v4(),
                                          {name, "*", Color32::rgb(uint8_t(25 * s), 90, 200)});
        MinuteCounts counts;
        for (int m = 0; m < 1440; ++m)
            if ((m + s) % 3 != 0) counts[DAY_START + 60 * m] = 1 + (m * 7 + s * 13) % 40;
        svc.timeline_data.set_counts(search, std::move(counts));
    }
    for (int m = 0; m < 1440; ++m) svc.timeline_data.add_minute(DAY_START + 60 * m);
    const auto draw = [&] { (void)timeline_view::show(gui.ui(), svc.timeline_data); };
    for (int i = 0; i < 3; ++i) gui.frame(draw);
    for (auto _ : state) gui.frame(draw);
}
BENCHMARK(BM_TimelineFrame)->Unit(benchmark::kMillisecond);

void BM_FacetFrame(benchmark::State& state) {
    const bool streaming = state.range(0) != 0;
    bench::HeadlessGui gui(DISPLAY);
    auto [sender, receiver] = make_channel<WorkerMsg>(16);
    auto search = std::make_shared<RwLocked<SearchSvc>>(std::vector<SearchRef>{});
    {
        auto svc = search->read();
        auto facets = svc->facet_data.write();
        for (int i = 0; i < 50'000; ++i)
            facets->counter("Request", fmt::format("req-{:05}-{}", i, i % 3 ? "ok" : "Failed")) =
                1 + i % 97;
    }
    auto log = OpenLog::over({sender, search, make_log_list(), make_log_list()});
    FacetView view;
    view.set_filter_text("Request", "fail");  // a third of the values
    view.set_sort_state("Request", {true, FacetSortColumn::Count});
    const auto draw = [&] { view.show(gui.ui(), log->snapshot(), log->commands()); };
    for (int i = 0; i < 3; ++i) gui.frame(draw);
    for (auto _ : state) {
        if (streaming) {
            auto svc = search->read();
            ++svc->facet_data.write()->counter("Request", "req-00001-ok");
        }
        gui.frame(draw);
    }
}
BENCHMARK(BM_FacetFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace trelvik

BENCHMARK_MAIN();
