// Cost of one headless ImGui frame that draws the log table: 1,000 and 5,000,000 rows, viewed
// at the top, the middle and the bottom, with search highlighting on; and the same at the bottom
// with stick-to-bottom while another thread appends lines under the list's write lock; and jumps
// to rows whose text blocks were not read lately (decompressed for the frame). The same with
// wrapped rows over 5,000,000 lines, every third one over 1 KB.
// Goal: <= 2 ms per frame.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/constants.hpp"
#include "processing/log_list.hpp"
#include "processing/search_svc.hpp"
#include "headless_gui.hpp"
#include "ui/ui_context.hpp"
#include "workspace/components/log_data_table.hpp"

namespace trelvik {
namespace {

const ImVec2 DISPLAY(1600, 800);

using bench::HeadlessGui;

std::vector<std::shared_ptr<Search>>& searches() {
    static std::vector<std::shared_ptr<Search>> all = {
        Search::create(Regex::compile("(?i)error").value(), Uuid::new_v4(),
                       {"Errors", "\u23FA", Color32::rgb(200, 40, 40)}),
        Search::create(Regex::compile("user=\\d+").value(), Uuid::new_v4(),
                       {"Users", "\u23FA", Color32::rgb(60, 120, 200)}),
    };
    return all;
}

LogDataRef make_line(size_t i, const Rc<LogSource>& source, LineStore& store) {
    char content[160];
    std::snprintf(content, sizeof content,
                  "%s request %zu handled in %zu ms user=%zu path=/api/v1/items/%zu",
                  i % 7 == 0 ? "ERROR" : "INFO", i, i % 977, i % 5003, i % 100'003);
    const int64_t secs = 1'700'000'000 + int64_t(i / 1000);
    const DateTime ts{secs, uint32_t(i % 1000) * 1'000'000};
    LogDataRef line = LogData::create(content, ts, ts.timestamp_nanos(), source, nullptr, &store);
    for (const auto& search : searches())
        if (search->matches(content)) line->add_search(search);
    return line;
}

// The lists, built once per size and shared by the benchmarks.
const SharedLogList& log_list(size_t rows) {
    static std::vector<std::pair<size_t, SharedLogList>> lists;
    for (const auto& [n, list] : lists)
        if (n == rows) return list;
    SharedLogList list = make_log_list();
    const Rc<LogSource> source = LogSource::create("pod-a", "main");
    static std::vector<std::unique_ptr<LineStore>> stores;
    LineStore& store = *stores.emplace_back(std::make_unique<LineStore>());
    {
        auto guard = list->write();
        for (size_t i = 0; i < rows; ++i) guard->push_back(make_line(i, source, store));
    }
    store.wait_compressed();
    lists.emplace_back(rows, list);
    return lists.back().second;
}

// A log line over 1 KB: a JSON record with a stack trace, of a length that varies by line.
LogDataRef make_long_line(size_t i, const Rc<LogSource>& source, LineStore& store) {
    std::string content = "{\"level\":\"ERROR\",\"msg\":\"request " + std::to_string(i) +
                          " failed für user=" + std::to_string(i % 5003) + "\",\"trace\":\"";
    for (size_t frame = 0; frame < 30 + i % 11 * 4; ++frame)
        content += "at com.example.api.Handler.serve(Handler.java:" + std::to_string(frame) + ") ";
    content += "\"}";
    const DateTime ts{int64_t(1'700'000'000 + i / 1000), uint32_t(i % 1000) * 1'000'000};
    LogDataRef line = LogData::create(content, ts, ts.timestamp_nanos(), source, nullptr, &store);
    for (const auto& search : searches())
        if (search->matches(content)) line->add_search(search);
    return line;
}

// 5,000,000 lines, every third one long, built once.
const SharedLogList& long_log_list() {
    static const SharedLogList list = [] {
        SharedLogList built = make_log_list();
        const Rc<LogSource> source = LogSource::create("pod-c", "main");
        static LineStore store;
        {
            auto guard = built->write();
            for (size_t i = 0; i < 5'000'000; ++i)
                guard->push_back(i % 3 == 1 ? make_long_line(i, source, store)
                                            : make_line(i, source, store));
        }
        store.wait_compressed();
        return built;
    }();
    return list;
}

// Frames the table over `list` after scrolling it to `position` (0 top, 1 middle, 2 bottom).
void frames_at(benchmark::State& state, const SharedLogList& list, size_t position, bool wrap) {
    const size_t rows = list->read()->size();
    HeadlessGui gui(DISPLAY);
    LogDataTable table({.bookmark_on_line_click = true});
    const std::vector<ColumnDef> columns = default_columns(true);
    const LogColumnSet hidden = hidden_columns();
    const BookmarkIds bookmarks;
    std::optional<size_t> first;  // the rows in view
    size_t last = 0;
    const auto draw = [&] {
        auto guard = list->read();
        const TableResponse response = table.show(gui.ui(), {.rows = *guard,
                                                             .columns = columns,
                                                             .hidden = &hidden,
                                                             .bookmarks = &bookmarks,
                                                             .highlight_matches = true,
                                                             .wrap = wrap});
        first = response.first_visible_row;
        last = response.last_visible_row;
    };
    table.scroll_to(rows / 2 * position, false);
    for (int i = 0; i < 4; ++i) gui.frame(draw);
    for (auto _ : state) gui.frame(draw);
    state.counters["first_row"] = double(first.value_or(0));
    state.counters["rows_in_view"] = double(last - first.value_or(0) + 1);
}

void BM_TableFrame(benchmark::State& state) {
    frames_at(state, log_list(size_t(state.range(0))), size_t(state.range(1)), false);
}
BENCHMARK(BM_TableFrame)
    ->ArgsProduct({{1'000, 5'000'000}, {0, 1, 2}})
    ->ArgNames({"rows", "pos"})
    ->Unit(benchmark::kMicrosecond);

// Wrapped rows over the long lines.
void BM_WrappedTableFrame(benchmark::State& state) {
    frames_at(state, long_log_list(), size_t(state.range(0)), true);
}
BENCHMARK(BM_WrappedTableFrame)
    ->ArgsProduct({{0, 1, 2}})
    ->ArgNames({"pos"})
    ->Unit(benchmark::kMicrosecond);

// Each frame jumps to a row far from the last one, in a text block no frame read lately.
void BM_TableFrameColdJump(benchmark::State& state) {
    const bool wrap = state.range(0) != 0;
    const SharedLogList& list = wrap ? long_log_list() : log_list(5'000'000);
    const size_t rows = list->read()->size();
    HeadlessGui gui(DISPLAY);
    LogDataTable table;
    const std::vector<ColumnDef> columns = default_columns(true);
    const LogColumnSet hidden = hidden_columns();
    const auto draw = [&] {
        auto guard = list->read();
        table.show(gui.ui(), {.rows = *guard,
                              .columns = columns,
                              .hidden = &hidden,
                              .highlight_matches = true,
                              .wrap = wrap});
    };
    for (int i = 0; i < 4; ++i) gui.frame(draw);
    size_t row = 0;
    for (auto _ : state) {
        row = (row + 1'234'567) % rows;  // about 200 blocks further on, wrapping round
        table.scroll_to(row, false);
        gui.frame(draw);
    }
}
BENCHMARK(BM_TableFrameColdJump)->Arg(0)->Arg(1)->ArgName("wrap")->Unit(benchmark::kMicrosecond);

// At the bottom with stick-to-bottom while a producer appends 100 lines per millisecond.
void BM_TableFrameWhileAppending(benchmark::State& state) {
    const SharedLogList list = make_log_list();
    const Rc<LogSource> source = LogSource::create("pod-b", "main");
    LineStore store;  // written by this thread, then by the producer alone
    {
        auto guard = list->write();
        for (size_t i = 0; i < 5'000'000; ++i) guard->push_back(make_line(i, source, store));
    }
    std::atomic<bool> stop = false;
    std::thread producer([&] {
        size_t next = 5'000'000;
        while (!stop.load()) {
            std::vector<LogDataRef> batch;
            for (int k = 0; k < 100; ++k) batch.push_back(make_line(next++, source, store));
            {
                auto guard = list->write();
                for (auto& line : batch) guard->push_back(std::move(line));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    HeadlessGui gui(DISPLAY);
    LogDataTable table;
    const std::vector<ColumnDef> columns = default_columns(true);
    const LogColumnSet hidden = hidden_columns();
    const auto draw = [&] {
        auto guard = list->read();
        table.show(gui.ui(), {.rows = *guard,
                              .columns = columns,
                              .hidden = &hidden,
                              .follow = true,
                              .highlight_matches = true});
    };
    for (int i = 0; i < 3; ++i) gui.frame(draw);
    for (auto _ : state) gui.frame(draw);
    stop = true;
    producer.join();
    state.counters["rows"] = double(list->read()->size());
}
BENCHMARK(BM_TableFrameWhileAppending)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace trelvik

BENCHMARK_MAIN();
