/*
 * Follows a search from the text in the search box to the segments marked on a line. The first
 * tests turn queries into patterns and build Search objects, whose colours are shared by pattern
 * through the global COLORS map. The later ones attach searches to a LogData with add_search and
 * read the segments with extract_search_matches, which serves a cached list until reset_matches is
 * called. Lines and segments refer to searches weakly, so a test has to hold the SearchRef for as
 * long as it wants the matches.
 */
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "processing/search_svc.hpp"
#include "processing_fixture.hpp"

namespace trelvik {
namespace {

using testing::make_search;
using testing::ProcessorFixture;

// Besides the pattern text, the two lists check what the compiled pattern finds, so wrong escaping
// shows up by its effect too.
struct PatternCase {
    std::string query;
    SearchMode mode;
    std::string pattern;
    std::vector<std::string> matching;
    std::vector<std::string> not_matching;
};

TEST(SearchBoxTest, QueryBecomesAPattern) {
    // In CaseInsensitive mode the query is literal text: "a.b" becomes (?i)a\.b, which finds "A.B"
    // but not "axb". In Regex mode it passes through unchanged and case counts, so the same query
    // finds "axb" but not "A.B".
    const std::vector<PatternCase> cases = {
        {"a.b", SearchMode::CaseInsensitive, "(?i)a\\.b", {"A.B", "xa.bx"}, {"axb"}},
        {"(", SearchMode::CaseInsensitive, "(?i)\\(", {"f(x)"}, {"x"}},
        {"c:\\temp", SearchMode::CaseInsensitive, "(?i)c:\\\\temp", {"C:\\TEMP"}, {"c:temp"}},
        {"1+1=2?", SearchMode::CaseInsensitive, "(?i)1\\+1=2\\?", {"1+1=2?"}, {"11=2"}},
        {"[a]{2}|^$*",
         SearchMode::CaseInsensitive,
         "(?i)\\[a\\]\\{2\\}\\|\\^\\$\\*",
         {"[A]{2}|^$*"},
         {"aa"}},
        {"a.b", SearchMode::Regex, "a.b", {"axb"}, {"A.B"}},
    };
    for (const auto& c : cases) {
        const auto pattern = search_box_pattern(c.query, c.mode);
        EXPECT_EQ(pattern, c.pattern) << c.query;
        const auto regex = Regex::compile(pattern);
        // Even "(" has to compile once escaped. The loops below dereference the result, so the
        // test stops here if it does not.
        ASSERT_TRUE(regex) << c.query;
        for (const auto& text : c.matching)
            EXPECT_TRUE(regex->is_match(text)) << c.query << " / " << text;
        for (const auto& text : c.not_matching)
            EXPECT_FALSE(regex->is_match(text)) << c.query << " / " << text;
    }
}

TEST(SearchSvcTest, AnInvalidPatternFailsWithTheEnginesMessage) {
    // This "(" does not go through search_box_pattern, so it reaches the engine unescaped. The
    // call is qualified because plain make_search means the fixture's helper here.
    auto made = trelvik::make_search(std::nullopt, "(", "(", std::nullopt);
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().to_string().find("missing )"), std::string::npos)
        << made.error().to_string();
}

TEST(SearchSvcTest, APatternKeepsItsColourAcrossLogsUnlessOneIsGiven) {
    // COLORS is shared by the whole process, so a fresh UUID in the pattern keeps entries made by
    // other tests out of this one.
    const std::string pattern = "colour-" + Uuid::new_v4().to_string();
    const Color32 given = Color32::rgb(1, 2, 3);
    std::vector<SearchRef> sent;
    for (const auto& [name, color] : std::vector<std::pair<std::string, std::optional<Color32>>>{
             {"one", std::nullopt}, {"two", std::nullopt}, {"three", std::nullopt}, {"four", given}})
        sent.push_back(trelvik::make_search(std::nullopt, name, pattern, color).value());
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0]->color(), sent[1]->color());
    EXPECT_EQ(sent[0]->color(), sent[2]->color());
    EXPECT_EQ(sent[0]->color().a, 255);
    EXPECT_EQ(sent[3]->color(), given);
    // at() throws when the pattern has no entry, so this also shows that the colour picked for the
    // first search was stored.
    EXPECT_EQ(COLORS.read()->at(pattern), sent[0]->color()) << "a given colour is not stored";
    EXPECT_EQ(sent[0]->look()->icon, SEARCH_ICON);
    EXPECT_EQ(sent[0]->name(), "one");
    EXPECT_NE(sent[0]->id(), sent[1]->id());
}

TEST(SearchSvcTest, ASavedSearchGetsANewIdEachTimeItIsApplied) {
    SavedSearch saved{
        Uuid::new_v4(), "Errors", Regex::compile("error").value(), Color32::rgb(233, 64, 64),
        "\u23FA",       true};
    auto one = Search::from_saved(saved);
    auto two = Search::from_saved(saved);
    // drop_search_refs goes by id, so two searches made from one saved search must not share
    // theirs.
    EXPECT_NE(one->id(), saved.id);
    EXPECT_NE(one->id(), two->id());
    EXPECT_EQ(one->regex().pattern(), "error");
    EXPECT_EQ(one->name(), "Errors");
    EXPECT_EQ(one->color(), saved.color);
}

struct SegmentCase {
    const char* name;
    std::vector<std::string> patterns;  // in order of their references on the line
    std::string text;
    std::vector<std::tuple<size_t, size_t, size_t>> segments;  // start, end, pattern index
};

TEST(SearchMatchesTest, SegmentsNeverOverlapAndLaterSearchesWin) {
    // Offsets are half-open. With "abcdef" and then "cd" on the text "abcdef", the later match at
    // 2 to 4 splits the earlier one into 0 to 2 and 4 to 6, and both pieces still point to pattern
    // 0.
    const std::vector<SegmentCase> cases = {
        {"three matches in order", {"ab"}, "ab ab ab", {{0, 2, 0}, {3, 5, 0}, {6, 8, 0}}},
        {"later one cuts the earlier one",
         {"abcdef", "cd"},
         "abcdef",
         {{0, 2, 0}, {2, 4, 1}, {4, 6, 0}}},
        {"later one kept whole over its start", {"cdef", "abcd"}, "abcdef", {{0, 4, 1}, {4, 6, 0}}},
        {"earlier one swallowed", {"cd", "abcdef"}, "abcdef", {{0, 6, 1}}},
        {"disjoint matches sorted by start", {"f", "a"}, "abcdef", {{0, 1, 1}, {5, 6, 0}}},
        {"no match", {"z"}, "abcdef", {}},
    };
    for (const auto& c : cases) {
        // Keeps the searches alive until the segments are checked; without an owner, lock() on a
        // segment's search would give null.
        std::vector<SearchRef> searches;
        for (const auto& pattern : c.patterns) searches.push_back(make_search(pattern));
        auto line = LogData::create(c.text, std::nullopt, std::nullopt, nullptr);
        for (const auto& search : searches) line->add_search(search);
        const auto view = line->extract_search_matches(std::nullopt, false);
        ASSERT_TRUE(view) << c.name;
        ASSERT_EQ(view->size(), c.segments.size()) << c.name;
        for (size_t i = 0; i < c.segments.size(); ++i) {
            const auto& [start, end, index] = c.segments[i];
            // The first star unwraps the result, which may be empty, and the second reaches the
            // view's list.
            const auto& segment = (**view)[i];
            EXPECT_EQ(segment.start, start) << c.name << " #" << i;
            EXPECT_EQ(segment.end, end) << c.name << " #" << i;
            EXPECT_EQ(segment.search.lock(), searches[index]) << c.name << " #" << i;
        }
    }
}

TEST(SearchMatchesTest, ColumnsAndTheContentColumn) {
    auto search = make_search("o");
    auto line = LogData::create("foo", std::nullopt, std::nullopt, LogSource::create("pod-x", "c"));
    line->add_search(search);
    // The column is the range 1 to 3 of the content rather than a text of its own, so its matches
    // are those of the content that fall inside it.
    line->set_column(std::make_shared<const std::string>("word"), 1, 3);  // "oo"

    EXPECT_EQ(line->extract_search_matches("Pod", false)->size(), 1u);
    // The container "c" is a value without an "o", so there is a result with no segments. That
    // differs from "level" below, which has no value and gives no result.
    EXPECT_EQ(line->extract_search_matches("Container", false)->size(), 0u);
    EXPECT_EQ(line->extract_search_matches("word", false)->size(), 2u);
    EXPECT_FALSE(line->extract_search_matches("level", false))
        << "no value, not the content column";
    // With the flag set, a column without a value falls back to the matches of the whole content.
    const auto content = line->extract_search_matches("level", true);
    ASSERT_TRUE(content);
    ASSERT_EQ(content->size(), 2u) << "the content's segments";
    // The "f" takes offset 0. The two "o" matches touch each other but stay separate segments.
    EXPECT_EQ((**content)[0].start, 1u);
}

TEST(SearchMatchesTest, TheCacheServesUntilItIsReset) {
    auto first = make_search("a");
    auto line = LogData::create("aaa", std::nullopt, std::nullopt, nullptr);
    EXPECT_TRUE(line->has_matches_cache()) << "no references: nothing to compute";
    EXPECT_EQ(line->extract_search_matches(std::nullopt, false)->size(), 0u);

    line->add_search(first);
    line->extract_all_search_matches();
    EXPECT_TRUE(line->has_matches_cache());
    EXPECT_EQ(line->extract_search_matches(std::nullopt, false)->size(), 3u);
    auto second = make_search("aa");
    line->add_search(second);
    EXPECT_EQ(line->extract_search_matches(std::nullopt, false)->size(), 3u) << "still cached";
    line->reset_matches();
    EXPECT_FALSE(line->has_matches_cache());
    // "aa" takes 0 to 2, which leaves the first search just the "a" at 2 to 3.
    EXPECT_EQ(line->extract_search_matches(std::nullopt, false)->size(), 2u)
        << "\"aa\" wins over the first two \"a\"";

    // Read before the search is freed, because the id is what drop_search_refs needs to find the
    // dead reference afterwards.
    auto removed_id = first->id();
    first.reset();  // the search is freed although the line still refers to it
    // Without this reset the cached list, which still has a segment of the freed search, would be
    // served again.
    line->reset_matches();
    EXPECT_EQ(line->extract_search_matches(std::nullopt, false)->size(), 1u) << "\"aa\" alone";
    line->drop_search_refs(removed_id);
    EXPECT_EQ(line->search_ref_count(), 1u);
}

// A cell is drawn from a view of the segments while the line's columns and searches' looks are
// read and the processor may reset the cache: none of that may wait for the view.
TEST(SearchMatchesTest, AHeldViewBlocksNothingAndKeepsItsSegments) {
    auto search = make_search("ms");
    auto line = LogData::create(R"({"msg":"GET /api/v1/pods 200 in 12ms","lvl":"info"})",
                                std::nullopt, std::nullopt, LogSource::create("web-1", "app"));
    line->add_search(search);
    // 8 to 36 is the value of msg without its quotes; the "ms" of "12ms" sits at its end, at 34 to
    // 36.
    line->set_column(std::make_shared<const std::string>("msg"), 8, 36);
    const auto view = line->extract_search_matches(std::nullopt, false);
    ASSERT_TRUE(view);
    ASSERT_EQ(view->size(), 2u);  // "msg" and "12ms"

    // This thread still holds the view, so if the view kept the line locked, these calls would be
    // waiting for their own thread.
    EXPECT_EQ(line->column_names().size(), 3u);
    EXPECT_EQ((**view)[0].search.lock()->name(), search->name());
    // From here the line moves on under the held view: the cache is reset, and a second column,
    // with "info" at 45 to 49, and a second search are added.
    line->reset_matches();
    line->set_column(std::make_shared<const std::string>("lvl"), 45, 49);
    const auto pods = make_search("pods");
    line->add_search(pods);
    line->prepare_matches();
    EXPECT_EQ(view->size(), 2u) << "the view keeps the list it was given";
    EXPECT_EQ((**view)[1].start, 34u);
    // The "ms" in the key "msg" at 2 to 4 lies outside the column's range and does not count.
    EXPECT_EQ(line->extract_search_matches("msg", false)->size(), 2u) << "\"pods\", \"ms\"";
}

}  // namespace
}  // namespace trelvik
