// Exclude filters: lines they match leave the shown list and the timeline, while the facets and
// the findings still count them.
#include <gtest/gtest.h>

#include "processing/log_processor.hpp"
#include "processing_fixture.hpp"

namespace trelvik {
namespace {

using testing::make_search;
using testing::ProcessorFixture;
using testing::stamp;
using Change = ChangeExcludeFilter::Change;
using Lines = std::vector<std::string>;

// Start of a minute after 2024-05-01T12:00:00Z in Unix seconds, so minute(2) is 12:02. The
// timeline is keyed by such values, so the hour has to agree with the one stamp writes into the
// lines.
Minute minute(int mm) { return 1714521600 + 12 * 3600 + mm * 60; }

// A filter that is switched off keeps its entry with 0, while a removed one has no entry at all;
// the cases below tell the two apart.
std::vector<size_t> hidden_counts(const ProcessorFixture& log) {
    std::vector<size_t> counts;
    for (const auto& state : log.search_svc->read()->exclude_filters)
        counts.push_back(state.hidden);
    return counts;
}

// Shown lines of a log: the filtered list while it is in use, else every line.
Lines shown(const ProcessorFixture& log) {
    return log.search_svc->read()->shows_filtered() ? ProcessorFixture::contents(*log.filtered)
                                                    : ProcessorFixture::contents(*log.log_data);
}

// Five lines of two pods in minutes 1 to 5; "errors" searches from the start.
struct ExcludeLog {
    // Has to stay declared before log, which is initialised from it: members are initialised in
    // the order of their declaration.
    SearchRef errors = make_search("error");
    ProcessorFixture log{true, {errors}};

    void add_lines() {
        log.line("a", stamp(1, 0) + " GET /healthz 200");
        log.line("b", stamp(2, 0) + " error: payment refused");
        log.line("a", stamp(3, 0) + " error on GET /healthz");
        log.line("b", stamp(4, 0) + " GET /ready 200");
        log.line("a", stamp(5, 0) + " order 17 shipped");
    }
};

struct ExcludeCase {
    const char* name;
    // Before the lines arrive (true) or over the stored lines.
    bool before_lines;
    std::vector<std::pair<const char*, Change>> changes;  // pattern and change, in order
    std::optional<std::pair<std::string, std::string>> facet;  // a checked facet value
    Lines shown;
    std::vector<size_t> hidden;  // per filter, in order of addition
    MinuteCounts error_counts;   // the timeline of "errors"
};

TEST(ExcludeFilterTest, FiltersOverNewAndStoredLines) {
    const Lines all = {"GET /healthz 200", "error: payment refused", "error on GET /healthz",
                       "GET /ready 200", "order 17 shipped"};
    const MinuteCounts every_error = {{minute(2), 1}, {minute(3), 1}};
    const std::vector<ExcludeCase> cases = {
        {"a filter over stored lines", false, {{"healthz", Change::Add}}, std::nullopt,
         {"error: payment refused", "GET /ready 200", "order 17 shipped"}, {2},
         {{minute(2), 1}}},
        {"a filter over new lines", true, {{"healthz", Change::Add}}, std::nullopt,
         {"error: payment refused", "GET /ready 200", "order 17 shipped"}, {2},
         {{minute(2), 1}}},
        {"a line two filters match counts for both", false,
         {{"healthz", Change::Add}, {"GET", Change::Add}}, std::nullopt,
         {"error: payment refused", "order 17 shipped"}, {2, 3}, {{minute(2), 1}}},
        {"switched off, nothing is hidden", false,
         {{"healthz", Change::Add}, {"healthz", Change::Disable}}, std::nullopt, all, {0},
         every_error},
        {"switched on again", true,
         {{"healthz", Change::Add}, {"healthz", Change::Disable}, {"healthz", Change::Enable}},
         std::nullopt, {"error: payment refused", "GET /ready 200", "order 17 shipped"}, {2},
         {{minute(2), 1}}},
        {"removed", false, {{"healthz", Change::Add}, {"healthz", Change::Remove}}, std::nullopt,
         all, {}, every_error},
        {"with a facet filter, counts only what the facets let through", false,
         {{"GET", Change::Add}}, std::pair<std::string, std::string>{"Pod", "b"},
         {"error: payment refused"}, {1}, {{minute(2), 1}}},
        {"a filter that matches nothing", false, {{"nothing like this", Change::Add}},
         std::nullopt, all, {0}, every_error},
    };
    for (const auto& c : cases) {
        ExcludeLog log;
        // Both orders have to end in the same state, whether the filter meets lines as they arrive
        // or goes over those already stored; the first two cases differ in nothing else.
        if (!c.before_lines) log.add_lines();
        // Sent ahead of the exclude filters, so these are counted with the facet filter already in
        // force.
        if (c.facet) {
            FacetFilters filters;
            filters.set_checked(c.facet->first, c.facet->second, true);
            log.log.send(ApplyFacetFilters{filters});
        }
        // One search per pattern, so a later Disable, Enable or Remove carries the same reference
        // as the Add before it.
        std::map<std::string, SearchRef> filters;
        for (const auto& [pattern, change] : c.changes) {
            auto& filter = filters[pattern];
            if (!filter) filter = make_search(pattern, pattern);
            log.log.send(ChangeExcludeFilter{filter, change});
        }
        if (c.before_lines) log.add_lines();

        EXPECT_EQ(shown(log.log), c.shown) << c.name;
        EXPECT_EQ(hidden_counts(log.log), c.hidden) << c.name;
        EXPECT_EQ(log.log.counts(log.errors), c.error_counts) << c.name;
        // Findings hold hidden lines too (those the facet filters let through).
        EXPECT_EQ(log.log.findings(log.errors).size(), c.facet ? 1u : 2u) << c.name;
        auto svc = log.log.search_svc->read();
        EXPECT_EQ(svc->facet_data.read()->counts.at("Pod").at("a"), 3) << c.name;
    }
}

TEST(ExcludeFilterTest, ASearchAddedLaterFindsHiddenLinesButLeavesThemOffTheTimeline) {
    ExcludeLog log;
    log.add_lines();
    log.log.send(ChangeExcludeFilter{make_search("healthz"), Change::Add});
    auto get = make_search("GET");
    log.log.send(AddSearch{get});
    EXPECT_EQ(log.log.findings(get),
              (Lines{"GET /healthz 200", "error on GET /healthz", "GET /ready 200"}));
    EXPECT_EQ(log.log.counts(get), (MinuteCounts{{minute(4), 1}}));
}

// Clearing keeps the filter and resets its count. A count that survived would read 4 after the
// same five lines came a second time.
TEST(ExcludeFilterTest, ClearingTheLogStartsTheCountsAgain) {
    ExcludeLog log;
    log.log.send(ChangeExcludeFilter{make_search("healthz"), Change::Add});
    log.add_lines();
    clear_log_data(*log.log.log_data, *log.log.search_svc);
    EXPECT_EQ(hidden_counts(log.log), (std::vector<size_t>{0}));
    log.add_lines();
    EXPECT_EQ(hidden_counts(log.log), (std::vector<size_t>{2}));
}

// A large log is judged in two halves at once: the shown list stays in time order and complete.
TEST(ExcludeFilterTest, ALargeLogIsFilteredInOrder) {
    ProcessorFixture log(false);
    constexpr int LINES = 120'000;
    for (int i = 0; i < LINES; ++i) {
        // Multiples of three are the lines to hide, 40,000 of the 120,000.
        const std::string text = i % 3 == 0 ? "GET /healthz " + std::to_string(i)
                                            : "request " + std::to_string(i);
        log.line("", text);
    }
    log.send(ChangeExcludeFilter{make_search("healthz"), Change::Add});
    EXPECT_EQ(hidden_counts(log), (std::vector<size_t>{LINES / 3}));
    const Lines lines = ProcessorFixture::contents(*log.filtered);
    ASSERT_EQ(lines.size(), size_t(LINES - LINES / 3));
    for (size_t i = 0; i < lines.size(); ++i) {
        // Of each three numbers the last two are shown: i / 2 picks the group, + 1 skips its
        // hidden first number and i % 2 chooses between the two left. Indexes 0, 1, 2, 3 give 1,
        // 2, 4, 5.
        const int expected = int(i / 2 * 3 + 1 + i % 2);
        // Stops at the first wrong line, as one missing line would shift all those after it.
        ASSERT_EQ(lines[i], "request " + std::to_string(expected)) << i;
    }
}

}  // namespace
}  // namespace trelvik
