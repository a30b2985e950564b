/*
 * Drives a LogProcessor with lines and control messages and checks what it leaves in the full
 * list, the filtered list and the search service. New lines pass the current facet filters on
 * their way to the filtered list, the findings and the timeline, while facet counts take in hidden
 * lines too. A change of filters, columns or pod names is applied to the lines already stored, so
 * several tests look at both orders. Read guards on the service are taken after the last message
 * or end before the next one, because handling a message changes what they protect.
 */
#include <gtest/gtest.h>

#include "processing/log_processor.hpp"
#include "processing_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/line_text.hpp"

namespace trelvik {
namespace {

using testing::make_search;
using testing::ProcessorFixture;
using testing::stamp;

// 2024-05-01 12:mm:00 UTC in Unix seconds.
Minute minute(int mm) { return 1714521600 + 12 * 3600 + mm * 60; }

// Pairs that repeat a column check several values of it. An empty list gives filters that are not
// active.
FacetFilters checked(std::vector<std::pair<std::string, std::string>> values) {
    FacetFilters filters;
    for (const auto& [column, value] : values) filters.set_checked(column, value, true);
    return filters;
}

// The container is not given, so the three lines count under the fixture's default "main", while
// the pods split two to one.
TEST(ProcessorTest, PodLogsCountPodAndContainerFacets) {
    ProcessorFixture log;
    log.line("pod-a", stamp(0, 1) + " one");
    log.line("pod-b", stamp(0, 2) + " two");
    log.line("pod-a", stamp(0, 3) + " three");
    auto svc = log.search_svc->read();
    auto facets = svc->facet_data.read();
    EXPECT_EQ(facets->counts.at("Pod"),
              (std::map<std::string, int32_t, std::less<>>{{"pod-a", 2}, {"pod-b", 1}}));
    EXPECT_EQ(facets->counts.at("Container"),
              (std::map<std::string, int32_t, std::less<>>{{"main", 3}}));
}

// A custom column may take the name of a column that otherwise comes from the line's source
// (a JSON field "File", a group named "Pod"): its value is then counted, from the line's text.
TEST(ProcessorTest, ACustomColumnNamedLikeASourceColumnIsCountedFromTheText) {
    ProcessorFixture log;
    // The pattern runs on the text after the cluster's timestamp, so `^` stands before "web-1".
    // The sources are pod-a and pod-b; seeing those names in the counts would mean that the source
    // had won over the custom column.
    log.send(ColumnConfig{Regex::compile(R"(^(?<Pod>\S+) (?<File>\S+))").value(),
                          {"Pod", "File"}, std::nullopt});
    log.line("pod-a", stamp(0, 2) + " web-1 /var/log/app.log");
    log.line("pod-b", stamp(0, 3) + " web-2 /var/log/other.log");
    auto svc = log.search_svc->read();
    auto facets = svc->facet_data.read();
    EXPECT_EQ(facets->counts.at("Pod"),
              (std::map<std::string, int32_t, std::less<>>{{"web-1", 1}, {"web-2", 1}}));
    EXPECT_EQ(facets->counts.at("File"),
              (std::map<std::string, int32_t, std::less<>>{{"/var/log/app.log", 1},
                                                           {"/var/log/other.log", 1}}));
}

TEST(ProcessorTest, FileLogsHaveOnlyTheLevelFacetUntilAColumnSetNamesMore) {
    ProcessorFixture log(false);
    // A line without a level adds no value, and a column without values does not appear at all, so
    // the facets are still empty after it.
    log.line("", "started");
    EXPECT_TRUE(log.search_svc->read()->facet_data.read()->empty());
    log.line("", "INFO started");
    log.line("", "WARN slow");
    {
        // The block ends both read guards before the next message, which has to change the same
        // data.
        auto svc = log.search_svc->read();
        auto facets = svc->facet_data.read();
        EXPECT_EQ(facets->counts.size(), 1u);
        EXPECT_EQ(facets->counts.at("Level"),
                  (std::map<std::string, int32_t, std::less<>>{{"INFO", 1}, {"WARN", 1}}));
    }

    // The group is called "level" and the built-in column "Level". Names differ by case, so both
    // are counted side by side. The two stored lines with a level are counted again under the new
    // column, and "INFO done" then brings INFO to 2 in both; "started" has no blank after its word
    // and does not match.
    log.send(ColumnConfig{Regex::compile(R"(^(?<level>\w+) (?<msg>.*)$)").value(), {"level"},
                          std::nullopt});
    log.line("", "INFO done");
    auto svc = log.search_svc->read();
    EXPECT_EQ(svc->facet_data.read()->counts.at("level"),
              (std::map<std::string, int32_t, std::less<>>{{"INFO", 2}, {"WARN", 1}}));
    EXPECT_EQ(svc->facet_data.read()->counts.at("Level"),
              (std::map<std::string, int32_t, std::less<>>{{"INFO", 2}, {"WARN", 1}}));
}

TEST(ProcessorTest, TimelineCountsVisibleLinesPerMinuteAndSearch) {
    auto errors = make_search("error");
    ProcessorFixture log(true, {errors});
    log.line("a", stamp(3, 5) + " error one");
    log.line("a", stamp(3, 59) + " error two");
    log.line("a", stamp(4, 0) + " fine");
    log.line("a", "error without a timestamp");
    auto svc = log.search_svc->read();
    // A visible line adds its minute whether or not a search matches it, so minute 4 is present
    // because of "fine".
    EXPECT_EQ(svc->timeline_data.minutes, (std::unordered_set<Minute>{minute(3), minute(4)}));
    // 3:05 and 3:59 fall into the same minute and give 2. The matching line without a timestamp
    // has no minute to be counted in, but it is among the three findings below.
    EXPECT_EQ(*svc->timeline_data.counts_of(errors->id()), (MinuteCounts{{minute(3), 2}}));
    EXPECT_EQ(svc->findings_of(errors->id())->size(), 3u);
}

TEST(ProcessorTest, ActiveFiltersKeepHiddenLinesOutOfFindingsAndTimeline) {
    auto errors = make_search("error");
    ProcessorFixture log(true, {errors});
    log.line("a", stamp(1, 0) + " error a1");
    // The filter comes between the lines, so the first one is judged again as a stored line and
    // the other two as they arrive.
    log.send(ApplyFacetFilters{checked({{"Pod", "a"}})});
    EXPECT_TRUE(log.search_svc->read()->facet_filters_active);
    log.line("b", stamp(2, 0) + " error b1");  // hidden
    log.line("a", stamp(3, 0) + " error a2");

    // Filtering leaves the full list alone: "error b1" is kept there, which is what lets a later
    // change of filters show it again.
    EXPECT_EQ(ProcessorFixture::contents(*log.log_data),
              (std::vector<std::string>{"error a1", "error b1", "error a2"}));
    EXPECT_EQ(ProcessorFixture::contents(*log.filtered),
              (std::vector<std::string>{"error a1", "error a2"}));
    EXPECT_EQ(log.findings(errors), (std::vector<std::string>{"error a1", "error a2"}));
    // The hidden line's minute 2 is missing both here and from the set of minutes, so a line
    // hidden on arrival leaves no trace in the timeline.
    EXPECT_EQ(log.counts(errors), (MinuteCounts{{minute(1), 1}, {minute(3), 1}}));
    EXPECT_EQ(log.search_svc->read()->timeline_data.minutes,
              (std::unordered_set<Minute>{minute(1), minute(3)}));
    EXPECT_EQ(log.search_svc->read()->facet_data.read()->counts.at("Pod").at("b"), 1)
        << "facets count hidden lines too";
}

// `checked` lists column and value pairs, and `shown` the texts expected in the filtered list, in
// the order of the log.
struct FilterCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> checked;
    std::vector<std::string> shown;
};

TEST(ProcessorTest, FacetFilterCombinations) {
    // Values within a column widen the choice and columns narrow it. With Pod "a" and Container
    // "x", b/x fails on its pod and a/y on its container, which leaves a/x.
    const std::vector<FilterCase> cases = {
        {"one pod", {{"Pod", "a"}}, {"a/x", "a/y"}},
        {"values of a column are alternatives",
         {{"Pod", "a"}, {"Pod", "b"}},
         {"a/x", "b/x", "a/y"}},
        {"columns must all hold", {{"Pod", "a"}, {"Container", "x"}}, {"a/x"}},
        {"a column the line lacks hides it", {{"level", "INFO"}}, {}},
        {"nothing checked shows everything", {}, {"a/x", "b/x", "a/y"}},
    };
    for (const auto& c : cases) {
        ProcessorFixture log;
        log.line("a", stamp(0, 1) + " a/x", "x");
        log.line("b", stamp(0, 2) + " b/x", "x");
        log.line("a", stamp(0, 3) + " a/y", "y");
        // Sent after the lines, so this covers the filtering of stored lines, not of arriving
        // ones.
        log.send(ApplyFacetFilters{checked(c.checked)});
        EXPECT_EQ(ProcessorFixture::contents(*log.filtered), c.shown) << c.name;
        // The flag follows whether anything is checked, not whether the filter hides a line.
        EXPECT_EQ(log.search_svc->read()->facet_filters_active, !c.checked.empty()) << c.name;
    }
}

// Streams named by labels alone (a store's service and node): each label is a facet column
// that filters, and a line without a timestamp stays behind its own stream's last line.
TEST(ProcessorTest, SourceLabelsAreFacetsAndKeepTheirStreamsApart) {
    const auto labelled = [](std::string node) {
        // Just the labels are filled in; the facet columns given to the processor below use the
        // same names.
        StreamIdentity identity;
        identity.labels = {{"service", "checkout"}, {"node", std::move(node)}};
        return LogSource::create(std::move(identity));
    };
    const Rc<LogSource> node_a = labelled("node-a");
    const Rc<LogSource> node_b = labelled("node-b");
    ProcessorFixture log(false);
    FacetColumns labels{"node", "service"};
    // The fixture's own processor has no label columns, so a second one is built over the same
    // lists and service. Messages in this test must go to this one; log.send would reach the
    // other.
    LogProcessor processor(log.search_svc, log.log_data, log.filtered, labels);
    const auto send = [&](const Rc<LogSource>& from, std::string text) {
        WorkerMsg message = LogLine(from, std::string_view(text));
        processor.handle(message);
    };
    send(node_a, stamp(0, 1) + " {\"msg\":\"order 17 paid\",\"amount\":\"12.50 €\"}");
    send(node_b, stamp(0, 2) + " java.lang.IllegalStateException: pool closed");
    send(node_a, stamp(0, 3) + " order 18 paid");
    // It takes the sort key of node-b's line at second 2 and so is placed before node-a's line at
    // second 3, although it came later. A key taken from the last line of any stream would put it
    // at the end.
    send(node_b, "\tat com.example.Pool.take(Pool.java:88)");  // no time: after node-b's line

    EXPECT_EQ(ProcessorFixture::contents(*log.log_data),
              (std::vector<std::string>{"{\"msg\":\"order 17 paid\",\"amount\":\"12.50 €\"}",
                                        "java.lang.IllegalStateException: pool closed",
                                        "\tat com.example.Pool.take(Pool.java:88)",
                                        "order 18 paid"}));
    {
        auto svc = log.search_svc->read();
        auto facets = svc->facet_data.read();
        // The stack trace line has no label in its text; it counts for its node through its
        // source, which makes 2 for node-b and 4 for the service.
        EXPECT_EQ(facets->counts.at("node").at("node-a"), 2);
        EXPECT_EQ(facets->counts.at("node").at("node-b"), 2);
        EXPECT_EQ(facets->counts.at("service").at("checkout"), 4);
        EXPECT_FALSE(facets->counts.contains("Pod"));
    }
    // Built as a named message and given to the second processor, since that is the one with the
    // label columns.
    WorkerMsg filter = ApplyFacetFilters{checked({{"node", "node-a"}})};
    processor.handle(filter);
    EXPECT_EQ(ProcessorFixture::contents(*log.filtered),
              (std::vector<std::string>{"{\"msg\":\"order 17 paid\",\"amount\":\"12.50 €\"}",
                                        "order 18 paid"}));
}

TEST(ProcessorTest, UncheckingTheLastValueShowsEveryLineAgain) {
    auto errors = make_search("error");
    ProcessorFixture log(true, {errors});
    log.line("a", stamp(0, 1) + " error a");
    log.line("b", stamp(0, 2) + " error b");
    // Kept by the test so that it can be changed and sent again: a message carries the complete
    // set of checked values, not a difference to the earlier one.
    FacetFilters filters = checked({{"Pod", "a"}});
    log.send(ApplyFacetFilters{filters});
    EXPECT_EQ(log.findings(errors), (std::vector<std::string>{"error a"}));
    // Unchecking the only value brings the active count to 0, which switches filtering off. A
    // filter with a column but no values left must not be taken as one that nothing can pass.
    filters.set_checked("Pod", "a", false);
    EXPECT_EQ(filters.active_count, 0);
    log.send(ApplyFacetFilters{filters});
    EXPECT_FALSE(log.search_svc->read()->facet_filters_active);
    EXPECT_EQ(ProcessorFixture::contents(*log.filtered),
              (std::vector<std::string>{"error a", "error b"}));
    // The findings are built again from the stored lines, so the entry dropped under the filter
    // comes back in its old place.
    EXPECT_EQ(log.findings(errors), (std::vector<std::string>{"error a", "error b"}));
    // The processor removes the column's entry altogether, so unchecked values do not pile up in
    // its filters.
    EXPECT_EQ(log.processor.facet_filters()->filters.size(), 0u) << "unchecked values are cleared";
}

TEST(ProcessorTest, ASearchAddedUnderFiltersCountsHiddenLinesButFindsOnlyVisibleOnes) {
    ProcessorFixture log;
    log.line("a", stamp(1, 0) + " timeout a");
    log.line("b", stamp(1, 30) + " timeout b");
    log.line("b", stamp(2, 0) + " ok b");
    // The filter must be set before the search is added, because the test is about how AddSearch
    // goes through a log that already has hidden lines.
    log.send(ApplyFacetFilters{checked({{"Pod", "a"}})});
    auto timeout = make_search("timeout");
    log.send(AddSearch{timeout});

    EXPECT_EQ(log.findings(timeout), (std::vector<std::string>{"timeout a"}));
    // Both timeouts lie in minute 1, one of them hidden, and the count is 2 while the findings
    // hold 1. This differs from a hidden line that arrives while the search exists, which is not
    // counted.
    EXPECT_EQ(log.counts(timeout), (MinuteCounts{{minute(1), 2}}));
    // The list is copied out of the guard, so no read lock is held during the checks below.
    const auto lines = *log.log_data->read();
    EXPECT_TRUE(lines[1]->refers_to(timeout->id()));
    EXPECT_EQ(lines[1]->extract_search_matches(std::nullopt, false)->size(), 1u);
    EXPECT_FALSE(lines[2]->refers_to(timeout->id()));
    const auto svc = log.search_svc->read();
    ASSERT_EQ(svc->searches.size(), 1u);
    EXPECT_EQ(svc->searches[0], timeout);
}

TEST(ProcessorTest, ASearchThatMatchesNothingStillGetsTimelineCounts) {
    auto from_start = make_search("never");
    ProcessorFixture log(true, {from_start});
    log.line("a", stamp(0, 0) + " line");
    // counts_of is called directly because the fixture's counts() would turn a missing entry into
    // an empty one, and that difference is the point here.
    EXPECT_EQ(log.search_svc->read()->timeline_data.counts_of(from_start->id()), nullptr)
        << "a search active from the start has no entry until its first counted line";
    auto added = make_search("nothing");
    log.send(AddSearch{added});
    const auto svc = log.search_svc->read();
    const auto* counts = svc->timeline_data.counts_of(added->id());
    // Adding a search makes its entry at once, even with nothing to count. Code that reads the
    // timeline must therefore handle both a null pointer and empty counts.
    ASSERT_NE(counts, nullptr);
    EXPECT_TRUE(counts->empty());
}

TEST(ProcessorTest, RemovingASearchDropsItEverywhereAndFreesIt) {
    auto kept = make_search("a");
    auto removed = make_search("b");
    ProcessorFixture log(true, {kept, removed});
    // "ab" matches both searches and "b" just the one to be removed, so afterwards the first line
    // must hold one reference and the second none.
    log.line("p", stamp(0, 0) + " ab");
    log.line("p", stamp(0, 1) + " b");
    // A weak pointer can watch the search without keeping it alive.
    std::weak_ptr<Search> watcher = removed;
    log.send(RemoveSearch{removed});
    // The message and its copy of the pointer are gone by now, so dropping the test's own
    // reference leaves no owner unless the processor or the service still holds one.
    removed.reset();

    EXPECT_TRUE(watcher.expired()) << "lines hold only weak references";
    const auto lines = *log.log_data->read();
    EXPECT_EQ(lines[0]->search_ref_count(), 1u);
    EXPECT_EQ(lines[1]->search_ref_count(), 0u);
    // The remaining search still gives its match, so the removal took out the right reference and
    // not simply the first.
    EXPECT_EQ(lines[0]->extract_search_matches(std::nullopt, false)->size(), 1u);
    auto svc = log.search_svc->read();
    EXPECT_EQ(svc->searches, (std::vector<SearchRef>{kept}));
    // The entries themselves are gone from findings and counts, not merely emptied; the one left
    // in each belongs to the kept search.
    EXPECT_EQ(svc->findings.size(), 1u);
    EXPECT_EQ(svc->timeline_data.search_counts.size(), 1u);
}

TEST(ProcessorTest, ANewColumnSetRecountsFacetsAndEarlierValuesStay) {
    ProcessorFixture log(false);
    log.send(ColumnConfig{Regex::compile(R"(^(?<level>\w+) (?<msg>.*)$)").value(), {"level"},
                          std::nullopt});
    log.line("", "INFO first");
    // The new pattern is also run over the stored "INFO first", where `word` becomes "first". The
    // optional group finds no third word there, so `opt` has to stay unset instead of becoming an
    // empty value.
    log.send(
        ColumnConfig{Regex::compile(R"(^\w+ (?<word>\w+)(?: (?<opt>\w+))?$)").value(), {"word"},
                     std::nullopt});
    log.line("", "WARN second");

    const auto lines = *log.log_data->read();
    // Values are added to a stored line and earlier ones are not erased. The second line arrived
    // under the new set alone, so it has no `level`.
    EXPECT_EQ(testing::column_of(*lines[0], "level"), "INFO") << "a value of the earlier set stays";
    EXPECT_EQ(testing::column_of(*lines[0], "word"), "first");
    EXPECT_FALSE(testing::column_of(*lines[0], "opt")) << "a group that took no part sets nothing";
    EXPECT_FALSE(testing::column_of(*lines[1], "level"));
    EXPECT_EQ(testing::column_of(*lines[1], "word"), "second");
    auto svc = log.search_svc->read();
    auto facets = svc->facet_data.read();
    // Facets follow the current column set, not the values on the lines: `level` is gone although
    // the first line still has it, and `word` holds "first" and "second".
    EXPECT_FALSE(facets->counts.contains("level")) << "no longer a facet";
    EXPECT_EQ(facets->counts.at("word").size(), 2u);
}

TEST(ProcessorTest, ClearingTheLogKeepsSearchesAndMinutes) {
    auto errors = make_search("error");
    ProcessorFixture log(true, {errors});
    log.line("a", stamp(5, 0) + " error");
    // Called as a plain function on the shared parts and not sent as a message, so the processor
    // has to cope with data that was emptied without its doing.
    clear_log_data(*log.log_data, *log.search_svc);
    EXPECT_TRUE(log.log_data->read()->empty());
    {
        auto svc = log.search_svc->read();
        EXPECT_TRUE(svc->facet_data.read()->empty());
        // The search keeps its entry with an empty list, while the per-search counts lose theirs.
        // That is why the pointer can be read here without a null check.
        EXPECT_TRUE(svc->findings_of(errors->id())->empty());
        EXPECT_TRUE(svc->timeline_data.search_counts.empty());
        // The minute of the cleared line stays in the set.
        EXPECT_EQ(svc->timeline_data.minutes.size(), 1u);
        EXPECT_EQ(svc->searches.size(), 1u);
    }
    // Lines after the clearing are counted afresh (the processor's counters were dropped too).
    log.line("a", stamp(6, 0) + " again");
    auto svc = log.search_svc->read();
    // 1 and not 2: counting goes on from nothing, so no total from before the clearing may live on
    // in the processor.
    EXPECT_EQ(svc->facet_data.read()->counts.at("Pod").at("a"), 1);
}

}  // namespace
}  // namespace trelvik

namespace trelvik {
namespace {

// A pod log that comes to hold pods of a second context names every pod with its context:
// facets are counted anew under the new names, with a Context facet, and checked Pod values
// follow, so the filtered lines stay.
TEST(ProcessorTest, PodsNamedWithTheirContextKeepTheirCountsAndFilters) {
    testing::ProcessorFixture log;
    // One flag shared by both sources, so a single store changes the naming for lines of either
    // context.
    const PodNaming naming = std::make_shared<std::atomic<bool>>(false);
    const auto staging = LogSource::create("web-1", "app", "staging", naming);
    // Pod and container equal those of the staging source. Until names carry the context, the two
    // could not be told apart by the Pod facet.
    const auto prod = LogSource::create("web-1", "app", "prod", naming);
    const auto send = [&](const Rc<LogSource>& source, int second) {
        const std::string text = testing::stamp(0, second) + " line " + std::to_string(second);
        log.send(LogLine(source, std::string_view(text)));
    };
    send(staging, 1);
    send(staging, 2);
    FacetFilters filters;
    // Checked under the bare name, before a second context is there. The test does not set it
    // again later.
    filters.set_checked("Pod", "web-1", true);
    log.send(ApplyFacetFilters{filters});

    // The flag is raised before the message goes out, so that the new names are in force when the
    // processor counts the stored lines again.
    naming->store(true);
    // Names the context that the pods had so far, so a checked "web-1" now stands for
    // "staging/web-1" and does not start to match the pod in prod.
    log.send(QualifyPods{"staging"});
    send(prod, 3);
    send(staging, 4);

    auto svc = log.search_svc->read();
    const auto facets = svc->facet_data.read();
    EXPECT_EQ(facets->counts.at("Pod"), (std::map<std::string, int32_t, std::less<>>{
                                            {"prod/web-1", 1}, {"staging/web-1", 3}}));
    EXPECT_EQ(facets->counts.at("Context"),
              (std::map<std::string, int32_t, std::less<>>{{"prod", 1}, {"staging", 3}}));
    EXPECT_EQ(testing::ProcessorFixture::contents(*log.filtered),
              (std::vector<std::string>{"line 1", "line 2", "line 4"}));
}

}  // namespace
}  // namespace trelvik

namespace trelvik::testing {
namespace {

// A facet filter keeps a stack trace with the line that started its record, whether the filter
// was set before the lines came or judged the stored lines after; the built-in Level facet and
// a custom column's facet alike.
TEST(ProcessorTest, AFacetFilterKeepsAStackTraceWithItsRecord) {
    const std::vector<std::string> lines = {
        "2027-01-04 10:00:00,000 INFO [main] c.s.Api - GET /orders 200",
        "2027-01-04 10:00:01,000 ERROR [main] c.s.Pay - charge failed für Müller",
        "java.lang.IllegalStateException: gateway unavailable",
        "\tat com.shop.pay.Gateway.charge(Gateway.java:88)",
        "2027-01-04 10:00:02,000 WARN [main] c.s.Cache - miss",
        "\tat com.shop.Cache.load(Cache.java:12)",
        "2027-01-04 10:00:03,000 INFO [main] c.s.Api - GET /stock 200",
    };
    // The ERROR line and its two trace lines. The trace under WARN has to stay hidden, which shows
    // that a trace follows its own record and is not simply let through.
    const std::vector<std::string> errors = {lines[1], lines[2], lines[3]};
    // A null source and the File form keep the leading date in the text, as the expected lines
    // above have it.
    const auto send_lines = [&](ProcessorFixture& log) {
        LineBatches batches(Rc<LogSource>(), LineReading(LineForm::File));
        for (const auto& line : lines) batches.append(line);
        for (auto& batch : batches.take()) log.send(std::move(batch));
    };
    struct Case {
        const char* column;
        bool custom;
        bool before;
    };
    // Both kinds of column are tried with the filter set before and after the lines, since
    // arriving and stored lines are judged at different moments and must give the same result.
    for (const Case c : {Case{"Level", false, true}, Case{"Level", false, false},
                         Case{"level", true, true}, Case{"level", true, false}}) {
        SCOPED_TRACE(std::string(c.column) + (c.before ? ", set before" : ", set after"));
        ProcessorFixture log(false);
        // The pattern needs a comma, three digits and a word in capitals, as in ",000 ERROR ". The
        // trace lines have nothing like it, so the value that keeps them must come from the first
        // line of their record.
        if (c.custom)
            log.send(ColumnConfig{Regex::compile(R"(,\d{3} (?<level>[A-Z]+) )").value(),
                                  {"level"}, std::nullopt});
        FacetFilters filters;
        filters.set_checked(c.column, "ERROR", true);
        if (c.before) log.send(ApplyFacetFilters{filters});
        send_lines(log);
        if (!c.before) log.send(ApplyFacetFilters{filters});
        EXPECT_EQ(ProcessorFixture::contents(*log.filtered), errors);
    }
}

// The lines that continue a record are counted from the row of its first line (what a findings
// entry shows), and only those: the next record's own trace is its own.
TEST(ProcessorTest, TheLinesOfARecordAreCountedFromItsFirstLine) {
    // No filter or search is set, so the rows of the full list match the order of the seven lines
    // appended below.
    ProcessorFixture log(false);
    LineBatches batches(Rc<LogSource>(), LineReading(LineForm::File));
    for (const char* line : {"2027-01-04 10:00:01,000 ERROR [main] c.s.Pay - charge failed",
                             "java.lang.IllegalStateException: gateway unavailable",
                             "\tat com.shop.pay.Gateway.charge(Gateway.java:88)",
                             "\t... 42 more",
                             "2027-01-04 10:00:02,000 WARN [main] c.s.Cache - miss",
                             "\tat com.shop.Cache.load(Cache.java:12)",
                             "2027-01-04 10:00:03,000 INFO [main] c.s.Api - GET /stock 200"})
        batches.append(line);
    for (auto& batch : batches.take()) log.send(std::move(batch));
    const auto list = log.log_data->read();
    // Must hold before rows are asked for, because the expected numbers are given by position.
    ASSERT_EQ(list->size(), 7u);
    // From a trace line on, the rest of its trace.
    const std::vector<size_t> expected = {3, 2, 1, 0, 1, 0, 0};
    for (size_t row = 0; row < expected.size(); ++row)
        EXPECT_EQ(list->record_lines_after(row), expected[row]) << row;
    EXPECT_EQ(list->record_lines_after(0, 2), 2u);  // bounded
    EXPECT_EQ(list->record_lines_after(7), 0u);    // past the end
}

}  // namespace
}  // namespace trelvik::testing
