#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "processing/log_processor.hpp"
#include "processing_fixture.hpp"

namespace trelvik {
namespace {

using testing::ProcessorFixture;
using testing::stamp;

LogDataRef keyed(std::optional<int64_t> key) {
    return LogData::create("x", std::nullopt, key, nullptr);
}

// Where a line goes: the search, then past every line with an equal key.
size_t spec_position(const LogList& list, const LogData& line) {
    size_t position = line.sort_key() ? search_offset(list, line) : list.size();
    while (position < list.size() && list[position]->sort_key() == line.sort_key()) ++position;
    return position;
}

// Sorted lists with keyless lines in front and many duplicate keys, against a plain upper bound.
TEST(OrderingTest, InsertionGoesBehindEveryLineWithAKeyNotAfterItsOwn) {
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
        LogList list;
        const int keyless = int(random() % 3);
        for (int i = 0; i < keyless; ++i) list.push_back(keyed(std::nullopt));
        std::vector<int64_t> keys(random() % 40);
        for (auto& key : keys) key = int64_t(random() % 20);
        std::sort(keys.begin(), keys.end());
        for (auto key : keys) list.push_back(keyed(key));
        for (int64_t probe = -1; probe <= 21; ++probe) {
            auto line = keyed(probe);
            const auto expected = size_t(std::distance(
                list.begin(), std::upper_bound(list.begin(), list.end(), line,
                                               [](const LogDataRef& a, const LogDataRef& b) {
                                                   return orders_before(*a, *b);
                                               })));
            ASSERT_EQ(spec_position(list, *line), expected)
                << "round " << round << " key " << probe;
            ASSERT_EQ(insertion_index(list, *line), expected)
                << "round " << round << " key " << probe;
        }
        EXPECT_EQ(insertion_index(list, *keyed(std::nullopt)), list.size());
    }
}

// A run of new lines merged at once lands where inserting them one by one would put them,
// equal keys included (new after stored, and in arrival order among themselves).
TEST(OrderingTest, ARunOfLinesLandsWhereOneByOneInsertionPutsIt) {
    std::mt19937 random(3);
    for (int round = 0; round < 300; ++round) {
        LogList list;
        std::vector<int64_t> keys(random() % 30);
        for (auto& key : keys) key = int64_t(random() % 15);
        std::sort(keys.begin(), keys.end());
        for (auto key : keys) list.push_back(keyed(key));
        std::vector<LogDataRef> run;
        const size_t size = 1 + random() % 12;
        for (size_t i = 0; i < size; ++i) run.push_back(keyed(int64_t(random() % 18)));
        if (round % 4 == 0)
            std::sort(run.begin(), run.end(),
                      [](const auto& a, const auto& b) { return orders_before(*a, *b); });

        LogList expected = list;
        for (const auto& line : run) expected.insert(insertion_index(expected, *line), line);
        list.insert_run(run);
        ASSERT_EQ(list.size(), expected.size());
        for (size_t i = 0; i < list.size(); ++i)
            ASSERT_EQ(list[i], expected[i]) << "round " << round << " at " << i;
    }
}

// Thousands of lines over many blocks, runs landing far back (a pod that lags behind): rows,
// iteration and copies stay those of a plain vector with one-by-one insertion.
TEST(OrderingTest, TheBlockListKeepsRowsInOrderAcrossSplitsAndFindsThem) {
    std::mt19937 random(9);
    LogList list;
    std::vector<LogDataRef> reference;
    for (int64_t key = 0; key < 3000; key += 2) {
        auto line = keyed(key);
        list.push_back(line);
        reference.push_back(line);
    }
    for (int round = 0; round < 200; ++round) {
        std::vector<LogDataRef> run;
        const int64_t base = int64_t(random() % 3000);
        for (int i = 0; i < 20; ++i) run.push_back(keyed(base + int64_t(random() % 200)));
        for (const auto& line : run) {
            const auto at = std::upper_bound(
                reference.begin(), reference.end(), line,
                [](const auto& a, const auto& b) { return orders_before(*a, *b); });
            reference.insert(at, line);
        }
        list.insert_run(run);
    }
    const LogList copy = list;
    ASSERT_EQ(list.size(), reference.size());
    size_t row = 0;
    for (const auto& line : copy) {
        ASSERT_EQ(line, reference[row]) << row;
        ASSERT_EQ(list[row], reference[row]) << row;
        ++row;
    }
    EXPECT_EQ(row, reference.size());
    EXPECT_EQ(list.back(), reference.back());
    // Each line is found at its row, also among many lines of the same key; others are not.
    for (size_t n = 0; n < reference.size(); ++n) ASSERT_EQ(list.row_of(*reference[n]), n) << n;
    EXPECT_EQ(list.row_of(*keyed(100)), std::nullopt);
    EXPECT_EQ(list.row_of(*keyed(std::nullopt)), std::nullopt);
    EXPECT_EQ(LogList().row_of(*reference.front()), std::nullopt);
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.begin(), list.end());
}

TEST(OrderingTest, KeylessLinesStayBeforeTheSmallestKey) {
    LogList list;
    for (int i = 0; i < 3; ++i) list.push_back(keyed(std::nullopt));
    const int64_t smallest = std::numeric_limits<int64_t>::min();
    std::vector<LogDataRef> run{keyed(5), keyed(smallest), keyed(smallest), keyed(smallest + 1)};
    LogList expected = list;
    for (const auto& line : run) expected.insert(insertion_index(expected, *line), line);
    list.insert_run(run);
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i], expected[i]) << i;
    EXPECT_FALSE(list[2]->sort_key());
    EXPECT_EQ(list[3]->sort_key(), smallest);
}

TEST(OrderingTest, SearchOffsetShortcuts) {
    LogList list;
    EXPECT_EQ(search_offset(list, *keyed(5)), 0u) << "empty list";
    for (int64_t key : {10, 20, 30}) list.push_back(keyed(key));
    EXPECT_EQ(search_offset(list, *keyed(10)), 0u) << "not after the first line";
    EXPECT_EQ(search_offset(list, *keyed(3)), 0u);
    EXPECT_EQ(search_offset(list, *keyed(30)), 3u) << "not before the last line";
    EXPECT_EQ(search_offset(list, *keyed(std::nullopt)), 0u);
}

TEST(OrderingTest, LinesInterleaveByTimeWhateverTheArrivalOrder) {
    ProcessorFixture log;
    log.line("a", "before any timestamp 1");
    log.line("b", "before any timestamp 2");
    log.line("a", stamp(3, 10) + " a1");
    log.line("a", stamp(3, 30) + " a2");
    log.line("b", stamp(3, 20) + " b1");     // older than a2: goes between
    log.line("b", stamp(3, 30) + " b2");     // same key as a2: after it
    log.line("c", stamp(3, 30) + " c1");     // same key again: after b2
    log.line("a", "continuation of a2");     // no timestamp: takes a2's key, goes after c1
    log.line("c", stamp(1, 0) + " oldest");  // older than every line with a key
    log.line("b", stamp(3, 25) + " b0");
    // No timestamp, after b0 came: the key of its own source's last line, not b0's.
    log.line("c", "continuation of oldest");
    EXPECT_EQ(ProcessorFixture::contents(*log.log_data),
              (std::vector<std::string>{"before any timestamp 1", "before any timestamp 2",
                                        "oldest", "continuation of oldest", "a1", "b1", "b0",
                                        "a2", "b2", "c1", "continuation of a2"}));
}

TEST(OrderingTest, ALineOlderThanEveryStoredLineGoesToIndexZero) {
    ProcessorFixture log(false);
    log.line("", stamp(5, 0) + " second");
    log.line("", stamp(6, 0) + " third");
    log.line("", stamp(4, 0) + " first");
    EXPECT_EQ(ProcessorFixture::contents(*log.log_data),
              (std::vector<std::string>{"first", "second", "third"}));
}

}  // namespace
}  // namespace trelvik
