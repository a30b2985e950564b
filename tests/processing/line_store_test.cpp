// The line store: every line's text reads back whole from open and from compressed blocks,
// through a record, a pass reader and the records that outlive their log.
#include "processing/line_store.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "base/text.hpp"
#include "processing/log_data.hpp"
#include "processing/log_processor.hpp"
#include "processing_fixture.hpp"
#include "support/line_text.hpp"

namespace trelvik {
namespace {

// A log-like line of exactly `length` bytes (cut at a byte, so possibly inside a character):
// JSON, non-ASCII text, stack frames and numbers, so that blocks compress as real ones do.
std::string line_text(size_t i, size_t length) {
    static const char* PIECES[] = {
        R"({"level":"info","msg":"order placed","user":{"id":)",
        " at com.example.Service.run(Service.java:",
        " Zoë Müller hat 途中 bezahlt ", " GET /api/v1/orders/", " status=503 duration=",
        " retry after backoff ",
    };
    std::string text = "line " + std::to_string(i);
    uint64_t x = i * 2654435761u + 1;
    while (text.size() < length) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        text += PIECES[x % std::size(PIECES)];
        text += std::to_string(x % 100000);
    }
    // The loop overshoots, and the prefix itself may already be too long, so the cut applies to
    // both: a length of 3 skips the loop and gives "lin" for each line, and 0 gives an empty text.
    text.resize(length);
    return text;
}

// texts[i] is the exact input of records[i], kept as a separate copy so that checks do not take
// the expected value from the store.
struct Stored {
    std::vector<LogDataRef> records;
    std::vector<std::string> texts;
};

// Line i gets sort key i and the source at i modulo the number of sources, so a test can work out
// a line's source again. The list of sources must not be empty, or the modulo divides by zero.
Stored store_lines(LineStore& store, const std::vector<size_t>& lengths,
                   const std::vector<Rc<LogSource>>& sources) {
    Stored out;
    for (size_t i = 0; i < lengths.size(); ++i) {
        out.texts.push_back(line_text(i, lengths[i]));
        out.records.push_back(LogData::create(out.texts.back(), std::nullopt, int64_t(i),
                                              sources[i % sources.size()], nullptr, &store));
    }
    // Waits before anyone looks at the blocks: a full block whose compression was still under way
    // would make the compressed() checks depend on timing.
    store.wait_compressed();
    return out;
}

// The parentheses matter: repeated(3, 0) is {0, 0, 0}, while braces would build the two-element
// list {3, 0}.
std::vector<size_t> repeated(size_t count, size_t length) { return std::vector(count, length); }

std::vector<size_t> joined(std::initializer_list<std::vector<size_t>> parts) {
    std::vector<size_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(LineStore, EveryLineReadsBackWholeAcrossBlockBoundaries) {
    constexpr size_t BLOCK = LineStore::BLOCK_BYTES;
    // The cases press on the block limits from different sides: bytes, single lines too long for a
    // block, and the count of lines. A braced part inside joined() is a list of lengths too, so
    // {1, 300} adds one line of 1 byte and one of 300.
    const struct Case {
        const char* name;
        std::vector<size_t> lengths;
    } cases[] = {
        {"lines that fill a block exactly", repeated(2 * BLOCK / 256, 256)},
        {"one byte over a block", joined({repeated(BLOCK / 256, 256), {1, 300}})},
        {"a line longer than a block", {120, BLOCK + 5000, 80, 2 * BLOCK, 10}},
        {"a line of exactly a block", {BLOCK, 0, 7}},
        {"empty lines past the line limit", joined({repeated(LineStore::MAX_BLOCK_LINES + 5, 0),
                                                    {40}, repeated(3, 0)})},
        {"short lines past the line limit", repeated(3 * LineStore::MAX_BLOCK_LINES + 1, 3)},
        {"mixed lengths, some over a kilobyte",
         joined({repeated(900, 90), repeated(300, 1500), repeated(2000, 170)})},
    };
    const std::vector<Rc<LogSource>> sources{LogSource::create("web-1", "app")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineStore store;
        const Stored stored = store_lines(store, c.lengths, sources);
        // The last line stored sits in the block that still takes lines, so its block stands for
        // the open one in the checks below.
        const TextBlock* open = stored.records.back()->block();
        std::set<Uuid> ids;
        TextReader reader;
        for (size_t i = 0; i < stored.records.size(); ++i) {
            const LogData& line = *stored.records[i];
            ASSERT_EQ(testing::content_of(line), stored.texts[i]) << "line " << i;
            ASSERT_EQ(reader.view(line), stored.texts[i]) << "line " << i;
            ASSERT_EQ(line.block() == open, !line.block()->compressed()) << "line " << i;
            ids.insert(line.id());
        }
        EXPECT_EQ(ids.size(), stored.records.size()) << "ids are unique";
    }
}

TEST(LineStore, ManySourcesSpreadOverBlocks) {
    std::vector<Rc<LogSource>> sources;
    for (int i = 0; i < int(LineStore::MAX_BLOCK_SOURCES) + 500; ++i)
        sources.push_back(
            LogSource::create("pod-" + std::to_string(i), "c" + std::to_string(i % 3)));
    sources.push_back(nullptr);  // a line without a source
    LineStore store;
    // With the null entry there are MAX_BLOCK_SOURCES + 501 sources, so this stores 2 *
    // MAX_BLOCK_SOURCES + 1009 lines. Neighbouring lines differ in source, so a block takes about
    // MAX_BLOCK_SOURCES of them and two blocks cannot hold them all.
    const Stored stored = store_lines(store, repeated(2 * sources.size() + 7, 40), sources);
    std::set<const TextBlock*> blocks;
    for (size_t i = 0; i < stored.records.size(); ++i) {
        const LogData& line = *stored.records[i];
        const Rc<LogSource>& source = sources[i % sources.size()];
        ASSERT_EQ(line.source(), source.get()) << i;
        ASSERT_EQ(line.pod(), source ? source->pod() : "") << i;
        ASSERT_EQ(testing::content_of(line), stored.texts[i]) << i;
        blocks.insert(line.block());
    }
    EXPECT_GE(blocks.size(), 3u) << "a block holds at most MAX_BLOCK_SOURCES sources";
}

TEST(LineStore, RecordsKeepTheirTextAfterTheStoreAndTheLogGo) {
    const Rc<LogSource> source = LogSource::create("api-0", "main");
    std::vector<LogDataRef> kept;  // bookmarks
    std::vector<std::string> texts;
    {
        LineStore store;
        Stored stored = store_lines(store, repeated(6000, 200), {source});
        // The first, a middle and the last line: 5999 comes from the block that was still open
        // when the store went away. The texts are copied out because stored ends with this scope
        // as well.
        for (size_t i : {size_t(0), size_t(2999), size_t(5999)}) {
            kept.push_back(stored.records[i]);
            texts.push_back(stored.texts[i]);
        }
    }
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(testing::content_of(*kept[i]), texts[i]);

    // "Clear log data" drops the log's records; a bookmarked one keeps its block.
    auto svc = std::make_shared<RwLocked<SearchSvc>>(std::vector<SearchRef>{});
    auto log_data = make_log_list();
    LogDataRef bookmark;
    {
        LogProcessor processor(svc, log_data, make_log_list());
        for (int i = 0; i < 6000; ++i) {
            WorkerMsg message = LogLine(testing::stamp(0, i / 100, i % 100) + " " +
                                        line_text(size_t(i), 150));
            processor.handle(message);
        }
        bookmark = (*log_data->read())[10];
        clear_log_data(*log_data, *svc);
    }
    EXPECT_TRUE(log_data->read()->empty());
    EXPECT_EQ(testing::content_of(*bookmark), line_text(10, 150));
}

// Searches, column sets and facet filters that come after the lines read them from compressed
// blocks (over 200,000 lines, so a column set is also applied by two threads).
TEST(LineStore, LaterSearchesColumnsAndFiltersReadCompressedText) {
    constexpr int COUNT = 210'000;
    static const char* LEVELS[] = {"INFO", "WARN", "ERROR", "DEBUG"};
    const auto content = [](int i, size_t length) {
        return "level=" + std::string(LEVELS[i % 4]) + " seq=" + std::to_string(i) + " " +
               line_text(size_t(i), length);
    };
    auto svc = std::make_shared<RwLocked<SearchSvc>>(std::vector<SearchRef>{});
    auto log_data = make_log_list();
    auto filtered = make_log_list();
    LogProcessor processor(svc, log_data, filtered);
    std::vector<WorkerMsg> batch;
    for (int i = 0; i < COUNT; ++i) {
        const size_t length = i % 97 == 0 ? 1500 : 40 + size_t(i % 150);
        batch.push_back(LogLine(testing::stamp(i / 6000, (i / 100) % 60) + " " +
                                content(i, length)));
        if (batch.size() == 1000 || i + 1 == COUNT) {
            processor.handle_batch(batch);
            batch.clear();
        }
    }
    ASSERT_EQ(log_data->read()->size(), size_t(COUNT));

    // The blank after the 8 ties it to the end of the number: seq=18 matches, seq=81 does not.
    const SearchRef search = testing::make_search("seq=\\d*8 ");
    WorkerMsg add = AddSearch{search};
    processor.handle(add);
    WorkerMsg columns = ColumnConfig{Regex::compile("level=(?<level>\\w+) seq=(?<n>\\d+)").value(),
                                     {"level"}, std::nullopt};
    processor.handle(columns);
    FacetFilters filters;
    filters.set_checked("level", "ERROR", true);
    WorkerMsg filter = ApplyFacetFilters{filters};
    processor.handle(filter);

    const auto service = svc->read();
    const auto* found = service->findings_of(search->id());
    ASSERT_NE(found, nullptr);
    // Lines whose number ends in 8, among the ERROR lines the filter shows.
    EXPECT_EQ(found->size(), size_t(COUNT / 20));
    // A number n is ERROR when n % 4 is 2 and ends in 8 when n % 10 is 8. Both hold for 18, 38, 58
    // and so on: one in 20, or 10,500 of 210,000.
    for (const LogDataRef& line : *found) {
        const std::string n = *testing::column_of(*line, "n");
        ASSERT_EQ(n.back(), '8');
        ASSERT_EQ(testing::column_of(*line, "level"), "ERROR");
    }
    // The counts cover the lines the filter hides as well: WARN keeps its full 52,500 although
    // only ERROR is checked.
    EXPECT_EQ(service->facet_data.read()->counts.at("level").at("WARN"), COUNT / 4);
    EXPECT_EQ(filtered->read()->size(), size_t(COUNT / 4));
    auto list = log_data->read();
    // The step of 997 shares no factor with 4, 97 or 150, so the 211 sampled rows vary in level
    // and length; rows 0, 96,709 and 193,418 are long ones. Row i is line i because the stamps
    // never fall and equal ones keep their arrival order.
    for (int i = 0; i < COUNT; i += 997) {
        const LogData& line = *(*list)[size_t(i)];
        ASSERT_EQ(testing::column_of(line, "n"), std::to_string(i));
        // A character cut at the line's end reads as U+FFFD, as the processor repairs it.
        std::string expected;
        append_utf8_lossy(content(i, i % 97 == 0 ? 1500 : 40 + size_t(i % 150)), expected);
        ASSERT_EQ(testing::content_of(line), expected);
    }
}

// Both checks happen at compile time: the test has nothing to run, and a LogText that converted
// from a temporary would stop the build.
TEST(LineStore, TextViewsCannotOutliveTheirText) {
    // `std::string_view v = line.text();` would dangle: only a named LogText converts.
    static_assert(std::is_convertible_v<const LogText&, std::string_view>);
    static_assert(!std::is_convertible_v<LogText&&, std::string_view>);
}

}  // namespace
}  // namespace trelvik
