/*
 * Checks how fields are discovered in JSON log lines and how a processor fills columns and facet
 * counts from such lines. The first two tests call discovery directly on views of text, with
 * fields_of turning its result into values that can be compared. The last test drives a whole
 * processor: one line is stored, then the column set arrives, then more lines follow, so both the
 * refill of stored lines and the filling of new ones are covered. Values are expected as written
 * in the line, with escapes left undecoded.
 */
#include <gtest/gtest.h>

#include "processing/json_columns.hpp"
#include "processing_fixture.hpp"
#include "support/line_text.hpp"

namespace trelvik {
namespace {

using testing::ProcessorFixture;
using testing::stamp;

// A comparable copy of one discovered field; the defaulted equality lets whole lists be checked
// with a single EXPECT_EQ, order included.
struct Field {
    std::string path;
    // The value from the first line that has the field, as raw text: a nested object or array
    // keeps its source form.
    std::string sample;
    size_t seen;
    // Of four level values info, info, error, info, seen is 4 and distinct is 2.
    size_t distinct;
    // In the cases below it is set when values repeat (4 seen, 2 distinct) and not when each line
    // has its own value or the field occurs once.
    bool facet;
    bool content;
    friend bool operator==(const Field&, const Field&) = default;
};

// Keeps the order of discovery, so http.status must come before http.req when the line has them in
// that order.
std::vector<Field> fields_of(std::vector<std::string_view> lines) {
    std::vector<Field> out;
    for (const auto& f : discover_json_fields(lines))
        out.push_back(Field{f.path, f.sample, f.seen, f.distinct, f.facet, f.content});
    return out;
}

TEST(JsonColumnsTest, DiscoveryOfFields) {
    struct Case {
        const char* name;
        // The views point into string literals, so they stay valid for as long as the table is
        // used.
        std::vector<std::string_view> lines;
        std::vector<Field> fields;
    };
    const std::vector<Case> cases = {
        {"nested object one level deep, deeper as text, arrays as text",
         {R"({"level":"info","http":{"status":200,"req":{"path":"/a"}},"tags":["x", "y"],"msg":"ok"})"},
         {{"level", "info", 1, 1, false, false},
          {"http.status", "200", 1, 1, false, false},
          {"http.req", R"({"path":"/a"})", 1, 1, false, false},
          {"tags", R"(["x", "y"])", 1, 1, false, false},
          {"msg", "ok", 1, 1, false, true}}},
        {"non-JSON and broken lines are skipped, a field missing in some lines",
         {R"({"level":"info","message":"a"})", "plain text line", R"({"level":"warn",)",
          R"({"level":"info","message":"b","user":"\u00e9mile"})", R"({"level":"info"} trailing)",
          R"(  {"level":"error","message":"c"}  )", "\tat com.example.Main(Main.java:12)",
          R"({"level":"info","message":"d"})"},
         {{"level", "info", 4, 2, true, false},
          {"message", "a", 4, 4, false, true},
          {"user", R"(\u00e9mile)", 1, 1, false, false}}},
        {"msg is preferred over message and log; literals and escapes as written",
         {R"({"log":"l","message":"m","msg":"a \"q\"","ok":true,"n":null,"f":-1.5e3})"},
         {{"log", "l", 1, 1, false, false},
          {"message", "m", 1, 1, false, false},
          {"msg", R"(a \"q\")", 1, 1, false, true},
          {"ok", "true", 1, 1, false, false},
          {"n", "null", 1, 1, false, false},
          {"f", "-1.5e3", 1, 1, false, false}}},
        {"after a leading timestamp (a file's line); no other prefix",
         {R"(2024-05-01T10:00:00.000Z {"level":"info"})", R"(INFO {"level":"warn"})",
          R"(2024-05-01T10:00:01+02:00   {"level":"info"})", R"(noon {"level":"warn"})"},
         {{"level", "info", 2, 1, true, false}}},
        {"no JSON at all", {"2024-05-01 INFO started", "", "{", "[1,2]"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(fields_of(c.lines), c.fields) << c.name;
}

TEST(JsonColumnsTest, OnlyTheFirstThousandLinesAreSampled) {
    std::vector<std::string> texts;
    for (int i = 0; i < 1200; ++i)
        texts.push_back(i < 1000 ? R"({"a":1})" : R"({"late":1})");
    // Views are taken only once texts is complete, because growing the vector would move its
    // strings.
    std::vector<std::string_view> lines(texts.begin(), texts.end());
    const auto fields = discover_json_fields(lines);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].seen, 1000u);
    EXPECT_TRUE(fields[0].facet);
}

// Through the processor: JSON lines fill their columns and facets, other lines keep none and
// so show whole in the content column; stored lines are filled when the set arrives.
TEST(JsonColumnsTest, ProcessorFillsColumnsFromJsonLines) {
    ProcessorFixture log(false);
    log.line("", stamp(0, 1) + R"( {"level":"info","msg":"stored before","http":{"status":200}})");
    // The first list names the facets, the second the columns; "missing" is a column that no line
    // has a value for.
    log.send(ColumnConfig{Regex::compile("").value(), {"level", "http.status"},
                          std::vector<std::string>{"level", "msg", "http.status", "missing"}});
    log.line("", stamp(0, 2) + R"( {"msg":"caf\u00e9 ünïcode","level":"warn","http":{"status":503,"x":[1]}})");
    log.line("", stamp(0, 3) + " plain line, not JSON");
    // The level is readable before the cut, but a broken object fills no column at all, not even
    // from its intact part.
    log.line("", stamp(0, 4) + R"( {"level":"error","msg":"cut)");
    log.line("", stamp(0, 5) + R"( {"level":"info","msg":")" + std::string(2000, 'z') + R"("})");
    // A line whose own timestamp stays in its content, as a file's may.
    log.line("", R"(2024-05-01T10:00:06.000Z {"level":"warn","msg":"from a file"})");

    struct Expected {
        // nullopt stands for a column without a value, which differs from an empty one.
        std::optional<std::string> level, msg, status;
    };
    // The rows follow list order. The last line says 10:00:06, earlier than the 12:00 stamps, but
    // three fraction digits are not parsed as a timestamp, so it takes the key of the line before
    // it and stays last.
    const std::vector<Expected> expected = {
        {"info", "stored before", "200"},
        {"warn", R"(caf\u00e9 ünïcode)", "503"},
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {"info", std::string(2000, 'z'), std::nullopt},
        {"warn", "from a file", std::nullopt},
    };
    // Copies the list, so its read guard ends with this statement and is not held during the
    // checks.
    const auto lines = *log.log_data->read();
    // An assertion, since the loop below uses the same index for both lists.
    ASSERT_EQ(lines.size(), expected.size());
    const auto value = [](const LogDataRef& line, std::string_view name) {
        const auto v = testing::column_of(*line, name);
        return v ? std::optional<std::string>(*v) : std::nullopt;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(value(lines[i], "level"), expected[i].level) << i;
        EXPECT_EQ(value(lines[i], "msg"), expected[i].msg) << i;
        EXPECT_EQ(value(lines[i], "http.status"), expected[i].status) << i;
        EXPECT_FALSE(testing::column_of(*lines[i], "missing")) << i;
    }
    // The guard is kept in a variable because the counts are read through it. Info counts the
    // first and fifth lines, warn the second and last; the cut error line adds nothing.
    auto svc = log.search_svc->read();
    EXPECT_EQ(svc->facet_data.read()->counts.at("level"),
              (std::map<std::string, int32_t, std::less<>>{{"info", 2}, {"warn", 2}}));
}

}  // namespace
}  // namespace trelvik
