// The time order of lines printed as they come: merged across sources, mended within a
// source's reorder window, the same however the sources' lines interleaved on their way.
#include "headless/time_merge.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "processing/log_processor.hpp"
#include "support/line_text.hpp"

namespace trelvik {
namespace {

using Lines = std::vector<std::string>;

struct Arrival {
    std::string pod;
    std::string text;
};

// Records of the arrivals (a line without a timestamp takes its pod's last key, as the
// processor gives it), passed through a merge that expects `expected` pods and holds
// `reorder` lines per source; their texts as they come out, with "|" where the merge had
// printed everything it could after the arrivals.
Lines through_merge(const std::vector<Arrival>& arrivals, size_t reorder,
                    const std::vector<std::string>& expected = {}) {
    RwLocked<SearchSvc> svc{std::vector<SearchRef>{}};
    std::map<std::string, std::optional<int64_t>> keys;
    TimeMerge merge(reorder);
    for (const std::string& pod : expected) merge.expect({{}, pod, "app", {}});
    Lines out;
    const auto print = [&](const LogData& line) { out.push_back(testing::content_of(line)); };
    for (const Arrival& arrival : arrivals) {
        if (arrival.text == "END") {
            merge.end({{}, arrival.pod, "app", {}}, print);
            continue;
        }
        LogLine line(arrival.pod, "app", LineText(arrival.text));
        merge.push(process_raw_log_data(line, keys[arrival.pod], svc), print);
    }
    out.emplace_back("|");
    merge.flush(print);
    return out;
}

std::string at(int second) {
    return "2024-05-01T10:00:" + std::string(second < 10 ? "0" : "") + std::to_string(second) +
           ".000000000Z";
}

TEST(TimeMergeTest, LinesComeOutInTheLogsOrder) {
    const struct {
        const char* name;
        std::vector<Arrival> arrivals;
        size_t reorder;
        std::vector<std::string> expected;
        Lines out;
    } cases[] = {
        {"two pods' histories arriving one after the other",
         {{"web-1", at(1) + " GET /a"}, {"web-1", at(3) + " GET /c"}, {"web-2", at(2) + " GET /b"},
          {"web-2", at(4) + " GET /d"}},
         8,
         {},
         {"|", "GET /a", "GET /b", "GET /c", "GET /d"}},
        {"a line a little out of order in one source",
         {{"api", at(5) + " e"}, {"api", at(3) + " c"}, {"api", at(4) + " d"}},
         8,
         {},
         {"|", "c", "d", "e"}},
        {"equal times: by source, a stack trace stays behind its line",
         {{"web-2", at(7) + " WARN retry"},
          {"web-1", at(7) + " ERROR java.lang.IllegalStateException: closed"},
          {"web-1", "\tat com.example.Pool.take(Pool.java:88)"},
          {"web-2", at(7) + " INFO done"}},
         8,
         {},
         {"|", "ERROR java.lang.IllegalStateException: closed",
          "\tat com.example.Pool.take(Pool.java:88)", "WARN retry", "INFO done"}},
        {"lines without a timestamp before the first one come first",
         {{"api", at(1) + " started"}, {"api2", "Picked up JAVA_TOOL_OPTIONS: -Xmx1g"}},
         8,
         {},
         {"|", "Picked up JAVA_TOOL_OPTIONS: -Xmx1g", "started"}},
        {"a line later than a source's reorder window leaves as it arrives",
         {{"api", at(4) + " d"}, {"api", at(5) + " e"}, {"api", at(6) + " f"},
          {"api", at(1) + " \u00e4ltere Zeile"}},
         2,
         {},
         {"d", "\u00e4ltere Zeile", "|", "e", "f"}},
        {"an expected source holds the others until its first line",
         {{"web-1", at(1) + " a"}, {"web-1", at(2) + " b"}, {"web-1", at(4) + " d"},
          {"web-1", at(5) + " e"}, {"web-2", at(3) + " c"}, {"web-2", at(6) + " f"}},
         1,
         {"web-1", "web-2"},
         {"a", "b", "c", "|", "d", "e", "f"}},
        {"a source that ended holds nothing back",
         {{"web-2", at(3) + " c"}, {"web-2", "END"}, {"web-1", at(1) + " a"},
          {"web-1", at(2) + " b"}, {"web-1", at(4) + " d"}, {"web-1", at(5) + " e"}},
         1,
         {"web-1", "web-2"},
         {"a", "b", "c", "d", "|", "e"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(through_merge(c.arrivals, c.reorder, c.expected), c.out) << c.name;
}

// However three sources' lines interleave on their way (each source's own order kept), the
// merge prints the same lines in the same order.
TEST(TimeMergeTest, TheMergeDoesNotDependOnHowSourcesInterleave) {
    // Each source in its own time order; seconds repeat across sources, and every fifth line
    // is a continuation without a timestamp.
    std::vector<std::vector<Arrival>> sources(3);
    for (size_t s = 0; s < sources.size(); ++s) {
        for (int j = 0; j < 200; ++j) {
            const std::string name = std::to_string(s) + "-" + std::to_string(j);
            sources[s].push_back({"pod-" + std::to_string(s),
                                  j % 5 == 4 ? "  caused by: timeout " + name
                                             : at(j / 4) + " line " + name});
        }
    }
    std::mt19937 random(11);
    std::optional<Lines> first;
    for (int run = 0; run < 5; ++run) {
        // Runs of up to 150 lines of one source: one reader far ahead of the others.
        std::vector<Arrival> arrivals;
        std::vector<size_t> next(sources.size(), 0);
        while (arrivals.size() < 600) {
            const size_t from = random() % sources.size();
            for (size_t n = random() % 150; n > 0 && next[from] < sources[from].size(); --n)
                arrivals.push_back(sources[from][next[from]++]);
        }
        for (size_t s = 0; s < sources.size(); ++s)
            arrivals.push_back({"pod-" + std::to_string(s), "END"});
        const Lines out = through_merge(arrivals, 4, {"pod-0", "pod-1", "pod-2"});
        ASSERT_EQ(out.size(), 601u);
        if (!first) first = out;
        EXPECT_EQ(out, *first) << "interleaving " << run;
    }
}

}  // namespace
}  // namespace trelvik
