// The processor ingests, adds and removes searches and applies filters while another thread
// reads the lists and records the way the GUI does. Run under ThreadSanitizer (label "tsan").
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "block_on.hpp"
#include "processing/log_processor.hpp"
#include "processing_fixture.hpp"
#include "support/line_text.hpp"

namespace trelvik {
namespace {

using testing::stamp;
using testing::wait_until;

constexpr int LINES = 20000;

// One frame of a log view: the flag under the service's read lock, then the shown list under
// its read lock, the visible rows' cells, the facet view and the timeline.
size_t draw_frame(const SharedSearchSvc& svc, const SharedLogList& log_data,
                  const SharedLogList& filtered) {
    size_t work = 0;
    const bool filtered_view = svc->read()->facet_filters_active;
    {
        auto list = (filtered_view ? filtered : log_data)->read();
        const size_t first = list->size() > 40 ? list->size() - 40 : 0;
        for (size_t row = first; row < list->size(); ++row) {
            const auto& line = (*list)[row];
            work += testing::content_of(*line).size() + line->pod().size();
            if (auto segments = line->extract_search_matches(std::nullopt, false))
                work += segments->size();
            if (auto segments = line->extract_search_matches("level", true))
                work += segments->size();
            for (const auto& search : line->searches()) work += search->look()->name.size();
            if (testing::column_of(*line, "Pod")) ++work;
        }
    }
    auto service = svc->read();
    for (const auto& search : service->searches) {
        work += search->look()->name.size();
        if (const auto* found = service->findings_of(search->id())) work += found->size();
    }
    for (const auto& [id, counts] : service->timeline_data.search_counts)
        work += counts.counts.size();
    work += service->timeline_data.minutes.size();
    auto facets = service->facet_data.read();
    for (const auto& [column, values] : facets->counts) work += values.size();
    return work;
}

TEST(ConcurrencyTest, GuiReadsWhileTheProcessorWrites) {
    auto runtime = Runtime::create({.worker_threads = 2}).value();
    auto [sender, receiver] = make_channel<WorkerMsg>(WORKER_CHANNEL_CAPACITY);
    auto errors = testing::make_search("error");
    auto svc = std::make_shared<RwLocked<SearchSvc>>(std::vector<SearchRef>{errors});
    StopSource stop;
    auto log_data = make_log_list();
    auto filtered = make_log_list();
    std::atomic<int> batches = 0;
    runtime->spawn([&, receiver = std::move(receiver), pod_facets = pod_facet_columns()]() mutable {
        return log_processor(
            std::move(receiver), stop.token(), svc, log_data, filtered, [&] { ++batches; },
            pod_facets);
    });

    std::atomic<bool> done = false;
    std::thread gui([&] {
        size_t work = 0;
        while (!done) work += draw_frame(svc, log_data, filtered);
        EXPECT_GT(work, 0u);
    });
    std::thread producer([&, tx = sender]() {
        for (int i = 0; i < LINES; ++i) {
            const std::string pod = "pod-" + std::to_string(i % 4);
            // Pods send their own lines in order, slightly behind each other.
            const std::string text = stamp(i / 1000, (i / 20) % 60, i % 4) +
                                     (i % 7 ? " info " : " error ") + "line " + std::to_string(i);
            ASSERT_TRUE(tx.send_blocking(LogLine(pod, "main", text)));
        }
    });

    for (int round = 0; round < 6; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(sender.force_send(AddSearch{
            trelvik::make_search(std::nullopt, "line 1", "line 1\\d*$", std::nullopt).value()}));
        FacetFilters filters;
        filters.set_checked("Pod", "pod-" + std::to_string(round % 4), round % 2 == 0);
        ASSERT_TRUE(sender.force_send(ApplyFacetFilters{filters}));
        SearchRef last = svc->read()->searches.back();
        if (round % 3 == 2) {
            ASSERT_TRUE(sender.force_send(RemoveSearch{last}));
        }
        if (round == 3) clear_log_data(*log_data, *svc);
    }
    producer.join();
    ASSERT_TRUE(wait_until([&] { return sender.queued() == 0; }));
    stop.request_stop();
    ASSERT_TRUE(wait_until([&] { return runtime->live_tasks() == 0; }));
    done = true;
    gui.join();

    auto list = log_data->read();
    EXPECT_GT(list->size(), 0u);
    EXPECT_LE(list->size(), size_t(LINES));
    for (size_t i = 1; i < list->size(); ++i)
        ASSERT_FALSE(orders_before(*(*list)[i], *(*list)[i - 1])) << "out of order at " << i;
    EXPECT_GT(batches.load(), 0);
}

// Lines long enough to fill many text blocks while a view reads rows all over the log (so from
// open, compressing and compressed blocks, through the log's cache and past it) and searches
// are added. Each line's text says which line it is and repeats that number, so a row read from
// the wrong block or a freed buffer shows.
TEST(ConcurrencyTest, ViewsReadTextWhileBlocksFillAndCompress) {
    constexpr int COUNT = 12000;
    const auto text_of = [](int i) {
        std::string text = "n=" + std::to_string(i) + " ";
        while (text.size() < size_t(200 + i % 900)) text += "v" + std::to_string(i) + " Zoë ";
        return text;
    };
    auto runtime = Runtime::create({.worker_threads = 2}).value();
    auto [sender, receiver] = make_channel<WorkerMsg>(WORKER_CHANNEL_CAPACITY);
    auto svc = std::make_shared<RwLocked<SearchSvc>>(std::vector<SearchRef>{});
    StopSource stop;
    auto log_data = make_log_list();
    runtime->spawn([&, receiver = std::move(receiver), pod_facets = pod_facet_columns()]() mutable {
        return log_processor(std::move(receiver), stop.token(), svc, log_data, make_log_list(),
                             nullptr, pod_facets);
    });

    std::atomic<bool> done = false;
    std::atomic<size_t> checked = 0;
    std::thread view([&] {
        uint64_t x = 7;
        while (!done) {
            auto list = log_data->read();
            for (int k = 0; k < 50 && !list->empty(); ++k) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                const LogData& line = *(*list)[x % list->size()];
                const LogText text = line.text();
                const std::string_view content = text;
                const size_t space = content.find(' ');
                ASSERT_NE(space, std::string_view::npos) << content;
                const int i = std::stoi(std::string(content.substr(2, space - 2)));
                ASSERT_EQ(content, text_of(i));
                // The highlight path reads the text too, and may run before the search's lines
                // are marked.
                (void)line.extract_search_matches(std::nullopt, false);
                ++checked;
            }
        }
    });
    std::thread producer([&, tx = sender]() {
        const auto source = LogSource::create("pod-0", "main");
        for (int i = 0; i < COUNT; ++i) {
            const std::string line = stamp(i / 1000, (i / 20) % 60) + " " + text_of(i);
            ASSERT_TRUE(tx.send_blocking(LogLine(source, std::string_view(line))));
        }
    });
    for (int round = 0; round < 4; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        ASSERT_TRUE(sender.force_send(AddSearch{testing::make_search("Zoë v" +
                                                                     std::to_string(round))}));
    }
    producer.join();
    ASSERT_TRUE(wait_until([&] { return log_data->read()->size() == size_t(COUNT); }));
    ASSERT_TRUE(wait_until([&] { return checked.load() > 2000; }));
    done = true;
    view.join();
    stop.request_stop();
    { auto dropped = std::move(sender); }
    ASSERT_TRUE(wait_until([&] { return runtime->live_tasks() == 0; }));

    // Every line, read once more in order, after the last blocks were compressed.
    auto list = log_data->read();
    TextReader reader;
    for (size_t row = 0; row < list->size(); ++row) {
        const std::string_view content = reader.view(*(*list)[row]);
        ASSERT_EQ(content, text_of(std::stoi(std::string(content.substr(2)))));
    }
}

}  // namespace
}  // namespace trelvik
