/*
 * Checks the expression generated from a sample line in two ways. The table test compares pattern
 * text and column flags exactly, so a change to a group's wording, numbering or order shows up
 * there. The second test passes the generated expression through extract_columns and
 * apply_generated_flags and looks at the columns that come out. The constants at the top are the
 * group texts from which the expected patterns are pieced together.
 */
#include <gtest/gtest.h>

#include "processing/extract_custom_columns.hpp"
#include "processing/regex_generator.hpp"

namespace trelvik {
namespace {

// The trailing \S* lets a field run on to the next blank, so a joined timestamp such as
// 2024-05-01T10:00:00Z lands whole in Date.
const std::string DATE = R"((?<Date>\d{4}-\d{2}-\d{2}\S*))";
const std::string TIME = R"((?<Time>\d{2}:\d{2}:\d{2}\S*))";
const std::string LEVEL = R"((?<Level>(?i)INFO|WARN|ERROR|DEBUG|TRACE))";
// Greedy and open to blanks, so "[main worker 1]" stays one field.
const std::string BRACKETS = R"((?<Brackets>\[.*\]))";
const std::string METHOD = R"((?<HttpMethod>GET|POST|PUT|DELETE|HEAD|OPTIONS|PATCH))";
const std::string STRING = R"((?<String>\w+\S*))";
// The blanks before the message are part of this constant, so expected patterns put SEP between
// fields but not in front of MESSAGE.
const std::string MESSAGE = R"(\s+(?<Message>.*))";
const std::string SEP = R"(\s+)";

// One row of the table. infos lists the columns that get flags, which in these rows are Level and
// HttpMethod; an empty list means that no column gets any.
struct GeneratorCase {
    const char* name;
    std::string sample;
    std::string expected;
    std::vector<RegexInfo> infos;
};

TEST(RegexGeneratorTest, ExpressionsFromSamples) {
    // Fields past the fifth stay in the message: for "1 2 3 4 5 6 7" the groups Number to Number5
    // take 1 to 5 and Message is left with "6 7".
    const std::vector<GeneratorCase> cases = {
        {"empty text: only the message group, with its leading blanks", "", MESSAGE, {}},
        {"blanks only", " \t ", MESSAGE, {}},
        {"date, time, level, bracketed thread with blanks, method",
         "2024-05-01 10:00:00.123 INFO [main worker 1] GET /api/orders took 12 ms",
         DATE + SEP + TIME + SEP + LEVEL + SEP + BRACKETS + SEP + METHOD + MESSAGE,
         {{"Level", true, true}, {"HttpMethod", true, true}}},
        {"a letter before the date is still a date (unanchored)", "x2024-05-01 started",
         DATE + SEP + STRING + MESSAGE, {}},
        {"two dates of different forms share one counter", "2024-05-01 01/05/2024 done",
         DATE + SEP + R"((?<Date2>\d{2}/\d{2}/\d{4}\S*))" + SEP + STRING + MESSAGE, {}},
        {"three dates", "2024-05-01 2024-05-02 01.05.2024",
         DATE + SEP + R"((?<Date2>\d{4}-\d{2}-\d{2}\S*))" + SEP +
             R"((?<Date3>\d{2}\.\d{2}\.\d{4}\S*))" + MESSAGE,
         {}},
        {"lower-case level", "warn disk almost full",
         R"((?<Level>(?i)INFO|WARN|ERROR|DEBUG|TRACE))" + SEP + STRING + SEP +
             R"((?<String2>\w+\S*))" + SEP + R"((?<String3>\w+\S*))" + MESSAGE,
         {{"Level", true, true}}},
        {"more than five fields: five groups and the message",
         "1 2 3 4 5 6 7",
         R"((?<Number>\d+))" + SEP + R"((?<Number2>\d+))" + SEP + R"((?<Number3>\d+))" + SEP +
             R"((?<Number4>\d+))" + SEP + R"((?<Number5>\d+))" + MESSAGE,
         {}},
        {"address, hex, url, e-mail, other",
         "10.0.0.1 0xdeadbeef https://example.org:8443/a/b ops@example.org ->",
         R"((?<IpAddress>\b(?:\d{1,3}\.){3}\d{1,3}\b|\b([a-fA-F0-9]{1,4}:){7}[a-fA-F0-9]{1,4}\b))" +
             SEP + R"((?<Hex>0x[a-fA-F0-9]+|[a-fA-F0-9]{32}))" + SEP +
             R"((?<Url>https?://[a-zA-Z0-9.-]+(:\d+)?(/[a-zA-Z0-9._%+-]*)*))" + SEP +
             R"((?<Email>[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}))" + SEP +
             R"((?<Other>\S+))" + MESSAGE,
         {}},
        {"non-breaking and ideographic spaces split fields", "ünïcode\u00a0wörld\u3000end",
         R"((?<String>\w+\S*))" + SEP + R"((?<String2>\w+\S*))" + SEP + R"((?<String3>\w+\S*))" +
             MESSAGE,
         {}},
    };
    for (const auto& c : cases) {
        const auto generated = generate_regex(c.sample);
        // The checks below dereference the result, so a failure has to end the test here.
        ASSERT_TRUE(generated) << c.name;
        EXPECT_EQ(generated->regex.pattern(), c.expected) << c.name;
        EXPECT_EQ(generated->infos, c.infos) << c.name;
    }
}

// The generated expression splits the sample it came from, and the flags land on the columns
// the editor extracts from it.
TEST(RegexGeneratorTest, GeneratedSetSplitsItsSample) {
    // Five fields come before the message. Date takes the time as well, so no Time group follows,
    // and "payments" is the fifth field, which leaves "failed: ..." to Message.
    const std::string sample =
        "2024-05-01T10:00:00Z ERROR [pool-1 thread-3] POST payments failed: {\"code\":502}";
    const auto generated = generate_regex(sample);
    ASSERT_TRUE(generated);
    auto extracted = extract_columns({}, generated->regex, sample);
    // Must follow the extraction, because the flags are set on the columns it returned.
    apply_generated_flags(extracted.column_data, generated->infos);

    std::vector<std::tuple<std::string, std::string, bool, bool, bool>> customs;
    for (const auto& c : extracted.column_data) {
        if (c.ty == LogColumn::content()) {
            EXPECT_FALSE(c.visible);
        }
        // Columns without a sample are left out of the comparison, and an unset facet counts as
        // false.
        if (c.ty.is_custom() && !c.sample.empty()) {
            customs.emplace_back(c.name, c.sample, c.visible, c.facet.value_or(false), c.is_default);
        }
    }
    // After name and sample come visible, facet and default. Level and HttpMethod are visible
    // facets through the generated flags; Message is the default column.
    const decltype(customs) expected = {
        {"Date", "2024-05-01T10:00:00Z", false, false, false},
        {"Level", "ERROR", true, true, false},
        {"Brackets", "[pool-1 thread-3]", false, false, false},
        {"HttpMethod", "POST", true, true, false},
        {"String", "payments", false, false, false},
        {"Message", "failed: {\"code\":502}", true, false, true},
    };
    EXPECT_EQ(customs, expected);
}

}  // namespace
}  // namespace trelvik
