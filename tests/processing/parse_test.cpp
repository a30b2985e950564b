/*
 * Checks how a raw line is split into a timestamp and its text, from the bare parse function up to
 * records that went through a processor. Table tests compare the content and the presence of a
 * time. The record tests call process_raw_log_data directly and hand it the same `last` key on
 * successive calls, so that a line without a time can take the key of the one before it. The final
 * test sends equal lines with a search made before or after them and expects the same number of
 * findings.
 */
#include <gtest/gtest.h>

#include "processing/log_processor.hpp"
#include "processing_fixture.hpp"
#include "support/line_text.hpp"

namespace trelvik {
namespace {

// `parsed` tells whether a timestamp is expected. Where it is false, the tables below repeat the
// whole line as `content`, because a prefix that is not accepted as a time stays part of the text.
struct ParseCase {
    const char* name;
    std::string line;
    bool parsed;
    std::string content;
};

TEST(ParseTest, LinesAndTheirTimestamps) {
    const std::string ts = "2024-05-01T10:00:00.123456789Z";
    // The accepted rows share a dot, nine fraction digits and one whitespace character after the
    // Z. The rejected rows each break one of these or hold an impossible date, so a failure points
    // to the rule that changed.
    const std::vector<ParseCase> cases = {
        {"timestamp, blank, text", ts + " hello world", true, "hello world"},
        {"only one whitespace character is taken", ts + "  two blanks", true, " two blanks"},
        {"a tab separates too", ts + "\tx", true, "x"},
        {"empty content", ts + " ", true, ""},
        {"three fraction digits", "2024-05-01T10:00:00.123Z hello", false,
         "2024-05-01T10:00:00.123Z hello"},
        {"comma before the fraction", "2024-05-01T10:00:00,123456789Z hello", false,
         "2024-05-01T10:00:00,123456789Z hello"},
        {"text before the timestamp is dropped", "word " + ts + " msg", true, "msg"},
        {"invalid month is matched but not parsed", "2024-13-01T10:00:00.123456789Z x", false,
         "2024-13-01T10:00:00.123456789Z x"},
        {"no whitespace after the timestamp", ts + "x", false, ts + "x"},
        {"timestamp alone", ts, false, ts},
        {"no timestamp", "\tat com.example.Main(Main.java:12)", false,
         "\tat com.example.Main(Main.java:12)"},
        {"non-ASCII content", ts + " h\u00e9llo \u4e16\u754c", true, "h\u00e9llo \u4e16\u754c"},
        {"content ends at a newline, as `.` does", ts + " a\nb", true, "a"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_log_line(c.line);
        EXPECT_EQ(parsed.timestamp.has_value(), c.parsed) << c.name;
        EXPECT_EQ(parsed.content, c.content) << c.name;
    }
}

// A line keeps its text and timestamp whatever its length, whichever way it comes: as a
// LogLine made from a moved string, from a view, or in a reader's LogLines batch.
TEST(ParseTest, EveryWayInKeepsTextAndTimestamp) {
    const std::string ts = "2024-05-01T10:00:00.123456789Z";
    // The closing quote and brace come after the 200 digits, so content cut at a fixed size would
    // fail the comparison.
    const std::string json =
        "{\"sql\":\"SELECT * FROM orders WHERE id IN (" + std::string(200, '9') + ")\"}";
    const std::string big(300000, 'q');
    // The timestamp takes 30 bytes and the blank one more, so 200 - 31 = 169 letters make a line
    // of exactly 200 bytes and 200 - 30 = 170 letters one of 201. The two rows stand on either
    // side of the inline size, where storage may differ but the result must not.
    const std::vector<ParseCase> cases = {
        {"short", ts + " hello", true, "hello"},
        {"exactly the inline size", ts + " " + std::string(200 - 31, 'a'), true,
         std::string(200 - 31, 'a')},
        {"one byte longer", ts + " " + std::string(200 - 30, 'a'), true, std::string(200 - 30, 'a')},
        {"JSON over 200 bytes", ts + " " + json, true, json},
        {"300 KB", ts + " " + big, true, big},
        {"repaired, over 200 bytes", ts + " caf\xE9 " + std::string(250, 'x'), true,
         "caf\uFFFD " + std::string(250, 'x')},
        {"long line without timestamp", "\tat " + std::string(400, 'z'), false,
         "\tat " + std::string(400, 'z')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case keeps the record count at the three lines sent below.
        testing::ProcessorFixture log(true);
        // The case's line is copied here, since the fixture moves its argument on and the same
        // text is needed for the two other ways in.
        log.line("pod-1", std::string(c.line));
        log.send(LogLine(LogSource::create("pod-1", "main"), std::string_view(c.line)));
        LogLines batch(LogSource::create("pod-1", "main"));
        batch.append(c.line);
        log.send(std::move(batch));
        auto records = log.log_data->read();
        // One record for each way in. It is an ASSERT because the loop below would pass without
        // checking anything if the list were empty.
        ASSERT_EQ(records->size(), 3u);
        for (const auto& record : *records) {
            EXPECT_EQ(testing::content_of(*record), c.content);
            EXPECT_EQ(record->timestamp().has_value(), c.parsed);
            EXPECT_EQ(record->pod(), "pod-1");
        }
    }
}

// `last` is passed from call to call: a parsed line sets it, and a line without a parsed time
// takes it as its sort key while its own timestamp stays empty.
TEST(ParseTest, RecordsTakeTheirKeyFromTheLastParsedLine) {
    testing::ProcessorFixture log(false);
    std::optional<int64_t> last;
    // With no parsed line before it there is no key to take over, so both the record's key and
    // `last` stay empty.
    LogLine before_any("a line before any timestamp");
    auto first = process_raw_log_data(before_any, last, *log.search_svc);
    EXPECT_FALSE(first->sort_key());
    EXPECT_FALSE(first->timestamp());
    EXPECT_FALSE(last);

    LogLine stamped("2024-05-01T10:00:00.123456789Z hello world");
    auto second = process_raw_log_data(stamped, last, *log.search_svc);
    // The key is the time in nanoseconds, so turning it back into a DateTime must give all nine
    // digits again.
    const DateTime expected = DateTime::from_nanos(*second->sort_key());
    EXPECT_EQ(to_rfc3339(expected), "2024-05-01T10:00:00.123456789Z");
    EXPECT_EQ(second->timestamp(), expected);
    EXPECT_EQ(testing::content_of(*second), "hello world");
    EXPECT_EQ(last, second->sort_key());

    // Three fraction digits are not accepted, so the 11:00 in the text has no effect: the record
    // gets the key of the 10:00 line and keeps its full text.
    LogLine short_fraction("2024-05-01T11:00:00.123Z later, but not parsed");
    auto third = process_raw_log_data(short_fraction, last, *log.search_svc);
    EXPECT_EQ(third->sort_key(), second->sort_key());
    EXPECT_FALSE(third->timestamp());
    EXPECT_EQ(testing::content_of(*third), "2024-05-01T11:00:00.123Z later, but not parsed");
    // Two records may share a sort key, so the id is what tells them apart.
    EXPECT_NE(third->id(), second->id());
}

TEST(ParseTest, ATimestampBeyondTheNanosecondRangeKeepsItsTimeAndGetsKeyZero) {
    testing::ProcessorFixture log(false);
    std::optional<int64_t> last;
    // Signed 64-bit nanoseconds since 1970 end in the year 2262, so a time in 2300 has no key of
    // its own. The key becomes 0, while the timestamp is kept apart from it and stays exact.
    LogLine far("2300-01-01T00:00:00.000000001Z far future");
    auto line = process_raw_log_data(far, last, *log.search_svc);
    EXPECT_EQ(line->sort_key(), 0);
    ASSERT_TRUE(line->timestamp());
    EXPECT_EQ(to_rfc3339(*line->timestamp()), "2300-01-01T00:00:00.000000001Z");
    EXPECT_EQ(testing::content_of(*line), "far future");
}

TEST(ParseTest, BytesThatAreNotUtf8AreReplacedInsteadOfCuttingTheContent) {
    testing::ProcessorFixture log(false);
    std::optional<int64_t> last;
    // In UTF-8 the byte E9 opens a three-byte sequence, but a blank follows it here. That one byte
    // becomes U+FFFD and the text after it must survive.
    LogLine bad("2024-05-01T10:00:00.123456789Z caf\xE9 au lait");
    auto line = process_raw_log_data(bad, last, *log.search_svc);
    EXPECT_TRUE(line->timestamp());
    EXPECT_EQ(testing::content_of(*line), "caf\uFFFD au lait");
}

// A search matches the text a line shows, whether it was made before the line came or after:
// a pod's line without the cluster's timestamp, a file's line as written.
TEST(ParseTest, SearchesMatchTheShownTextWhenMadeBeforeOrAfterTheLines) {
    // The second line carries a date of its own after the cluster's timestamp, so a pattern
    // anchored on a year can match just there.
    const std::vector<std::string> pod_lines = {
        "2024-05-01T10:00:00.123456789Z a needle here",
        "2024-05-01T10:00:01.000000000Z 2024-05-01 a date of its own",
        "2024-05-01T10:00:02.000000000Z b",
    };
    const std::vector<std::string> file_lines = {
        "2027-01-04 10:00:00,000 INFO a needle in a file",
        "and a continuation line",
        "2027-01-04 10:00:01,000 WARN b",
    };
    struct Case {
        const char* pattern;
        size_t in_pods;
        size_t in_files;
    };
    // `^a` finds "a needle here" in the pod lines and "and a continuation line" in the file lines.
    // `Z a` occurs in the first raw pod line, across the end of its timestamp, so it would give 1
    // if that prefix were searched. `^$` gives 0 as no line shows an empty text.
    const std::vector<Case> cases = {
        {"^a", 1, 1}, {"^20[0-9][0-9]-", 1, 2}, {"needle", 1, 1}, {"Z a", 0, 0}, {"^$", 0, 0}};
    // Runs one combination in a new fixture and returns the number of findings. `before` chooses
    // whether the search is there when the processor is built or is added once the lines are
    // stored.
    const auto count = [](const std::vector<std::string>& lines, LineForm form,
                          const char* pattern, bool before) {
        const SearchRef search = testing::make_search(pattern);
        testing::ProcessorFixture log(form == LineForm::Cluster,
                                      before ? std::vector{search} : std::vector<SearchRef>{});
        // Pod lines get a source and file lines a null one; the form given to LineReading decides
        // whether a leading timestamp is taken off.
        LineBatches batches(form == LineForm::Cluster ? LogSource::create("pod-1", "main")
                                                      : Rc<LogSource>(),
                            LineReading(form));
        for (const auto& line : lines) batches.append(line);
        for (auto& batch : batches.take()) log.send(std::move(batch));
        if (!before) log.send(AddSearch{search});
        return log.findings(search).size();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(count(pod_lines, LineForm::Cluster, c.pattern, true), c.in_pods);
        EXPECT_EQ(count(pod_lines, LineForm::Cluster, c.pattern, false), c.in_pods);
        EXPECT_EQ(count(file_lines, LineForm::File, c.pattern, true), c.in_files);
        EXPECT_EQ(count(file_lines, LineForm::File, c.pattern, false), c.in_files);
    }
}

}  // namespace
}  // namespace trelvik
