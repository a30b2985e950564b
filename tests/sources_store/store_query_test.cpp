/*
 * Pins the exact SQL text built for a log table, and the decisions that shape it. A TableLayout
 * says where time, body and labels are found, a StoreSelection says which rows are wanted, and the
 * query functions combine the two into one statement that is compared as a whole string. Server
 * versions lead to features, which decide whether a table layout is accepted and which body
 * filters go into the SQL rather than to the viewer. Because whole strings are compared, a changed
 * space or condition order in the builder breaks these tests as well.
 */
#include <gtest/gtest.h>

#include "sources/store/store_query.hpp"

namespace trelvik::store {
namespace {

// The layouts differ in how a row's time is stored: seconds plus a nanosecond column, one
// nanosecond column, a DateTime64, or a DateTime64 with an extra column in whole seconds. The last
// two braces are the server features and the column mapping, both left at their defaults here.
const TableLayout PLAIN{{"logs", "app_logs"}, LayoutKind::PlainSecondsNanos, {}, {}};
const TableLayout NANOS{{"logs", "app_logs"}, LayoutKind::PlainNanos, {}, {}};
const TableLayout OTEL{{"otel", "otel_logs"}, LayoutKind::OtelTimestamp, {}, {}};
const TableLayout OTEL_OLD{{"otel", "otel_logs"}, LayoutKind::OtelTimestampTime, {}, {}};

// Everything up to the WHERE clause, shared by the expected texts below. The hash covers
// namespace, pod, container and body but not node, severity or labels, so rows that differ only in
// those get the same key.
const std::string PLAIN_COLUMNS =
    "SELECT (toUInt64(`ts`) * 1000000000 + `ts_nsec`) AS _trelvik_ts, cityHash64(`namespace`, "
    "`pod`, `container`, `body`) AS _trelvik_key, `namespace`, `pod`, `container`, `node`, "
    "`severity`, `body`, `labels.key`, `labels.value` FROM `logs`.`app_logs`";
// Gives the same ten columns in the same order as the plain layout, so one row format serves both.
// Labels come out as two parallel arrays, here the keys and values of the whole attribute map.
const std::string OTEL_COLUMNS =
    "SELECT toUnixTimestamp64Nano(`Timestamp`) AS _trelvik_ts, "
    "cityHash64(`ResourceAttributes`['k8s.namespace.name'], `ResourceAttributes`['k8s.pod.name'], "
    "`ResourceAttributes`['k8s.container.name'], `Body`) AS _trelvik_key, "
    "`ResourceAttributes`['k8s.namespace.name'], `ResourceAttributes`['k8s.pod.name'], "
    "`ResourceAttributes`['k8s.container.name'], `ResourceAttributes`['k8s.node.name'], "
    "`SeverityText`, `Body`, mapKeys(`ResourceAttributes`), mapValues(`ResourceAttributes`) FROM "
    "`otel`.`otel_logs`";
// Time alone does not order rows that share a nanosecond, so the key breaks the tie. The page
// cursor compares the same pair of values, so both must keep this order.
const std::string NEWEST = " ORDER BY _trelvik_ts DESC, _trelvik_key DESC LIMIT ";
const std::string TSV = " FORMAT TabSeparated";

TEST(StoreQueryTest, LiteralsAndNamesAreEscaped) {
    struct Case {
        const char* name;
        std::string text;
        std::string literal;
        std::string identifier;
    };
    // The NUL case passes the length 9 explicitly, because a std::string built from the bare
    // literal would end at the NUL and test only "a".
    const std::vector<Case> cases = {
        {"plain", "shop", "'shop'", "`shop`"},
        {"quote", "o'brien", "'o\\'brien'", "`o'brien`"},
        {"backslash", "a\\b", "'a\\\\b'", "`a\\\\b`"},
        {"backtick", "we`ird", "'we`ird'", "`we\\`ird`"},
        {"injection", "'; DROP TABLE x; --", "'\\'; DROP TABLE x; --'", "`'; DROP TABLE x; --`"},
        {"escape at the end", "x\\", "'x\\\\'", "`x\\\\`"},
        {"NUL, newline, tab, CR", std::string("a\0b\nc\td\re", 9), "'a\\0b\\nc\\td\\re'",
         "`a\\0b\\nc\\td\\re`"},
        {"other controls", "\x1b[31m\x7f", "'\\x1b[31m\\x7f'", "`\\x1b[31m\\x7f`"},
        {"UTF-8 stays", "Grüße 世界", "'Grüße 世界'", "`Grüße 世界`"},
        {"empty", "", "''", "``"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sql_string(c.text), c.literal) << c.name;
        EXPECT_EQ(sql_identifier(c.text), c.identifier) << c.name;
    }
}

// One selection that uses every kind of condition, rendered for a plain and for an OpenTelemetry
// table. Conditions are joined with AND in a fixed order: time, namespace, pod, container, labels,
// body filters.
TEST(StoreQueryTest, LinesOfASelectionNewestFirst) {
    StoreSelection sel;
    sel.namespaces = {"shop"};
    sel.pods = {"cart-7d9f", "web-1"};
    sel.containers = {"app"};
    sel.labels = {{"app", "cart"}};
    sel.from_ns = 1799078400'000000000;
    // The end lies half a second into second 1799082000. The bound on the seconds column must
    // therefore still admit that second (<= 1799082000), and the nanosecond bound then cuts off
    // its second half.
    sel.to_ns = 1799082000'500000000;
    // The flags after the pattern are, in order: regex, any case, exclude. The first filter
    // becomes match(), the second a case-insensitive text search wrapped in NOT.
    sel.filters = {{"time(out|d)", true, false, false}, {"healthz", false, true, true}};
    const std::string plain_ns = "(toUInt64(`ts`) * 1000000000 + `ts_nsec`)";
    // Each time limit appears twice, once on the bare seconds column as a coarse bound and once on
    // the computed nanoseconds for the exact cut. has() comes before the label comparison because
    // indexOf gives 0 for an absent label, which is no valid position in an array counted from 1.
    EXPECT_EQ(lines_query(PLAIN, sel, 500),
              PLAIN_COLUMNS + " WHERE `ts` >= toDateTime(1799078400) AND " + plain_ns +
                  " >= 1799078400000000000 AND `ts` <= toDateTime(1799082000) AND " + plain_ns +
                  " < 1799082000500000000 AND `namespace` IN ('shop') AND `pod` IN "
                  "('cart-7d9f', 'web-1') AND `container` IN ('app') AND has(`labels.key`, "
                  "'app') AND `labels.value`[indexOf(`labels.key`, 'app')] = 'cart' AND "
                  "match(`body`, 'time(out|d)') AND NOT (positionCaseInsensitiveUTF8(`body`, "
                  "'healthz') > 0)" +
                  NEWEST + "500" + TSV);
    // A label is looked up in the attribute map under the prefix k8s.pod.labels., so app becomes
    // k8s.pod.labels.app. mapContains is needed because reading an absent key yields an empty
    // string, which could not be told from a label that is set but empty.
    EXPECT_EQ(lines_query(OTEL, sel, 500),
              OTEL_COLUMNS +
                  " WHERE `Timestamp` >= toDateTime(1799078400) AND "
                  "toUnixTimestamp64Nano(`Timestamp`) >= 1799078400000000000 AND `Timestamp` <= "
                  "toDateTime(1799082000) AND toUnixTimestamp64Nano(`Timestamp`) < "
                  "1799082000500000000 AND `ResourceAttributes`['k8s.namespace.name'] IN ('shop') "
                  "AND `ResourceAttributes`['k8s.pod.name'] IN ('cart-7d9f', 'web-1') AND "
                  "`ResourceAttributes`['k8s.container.name'] IN ('app') AND "
                  "mapContains(`ResourceAttributes`, 'k8s.pod.labels.app') AND "
                  "`ResourceAttributes`['k8s.pod.labels.app'] = 'cart' AND match(`Body`, "
                  "'time(out|d)') AND NOT (positionCaseInsensitiveUTF8(`Body`, 'healthz') > 0)" +
                  NEWEST + "500" + TSV);
}

// Follows the time bounds through the layouts, since each has a different column on which a coarse
// bound can be put, or needs none.
TEST(StoreQueryTest, PagesAndBoundsPerLayout) {
    // Timestamp, key and skip count of a position in the results. Rows are asked for up to and
    // including this pair, so rows equal to it come back again, and the skip count widens the
    // limit to make room for them: 500 becomes 502 and 100 becomes 102.
    const PageCursor cursor{1799081234'000000123, 42, 2};
    StoreSelection range;
    range.from_ns = -5;  // before the epoch: clamped, the columns are unsigned
    // The end is exclusive and falls on a whole second, so the last nanosecond wanted is
    // 1799081999999999999. Divided by 1000000000 that gives 1799081999, the bound expected on the
    // seconds column; 1799082000 would only admit a second without a matching row.
    range.to_ns = 1799082000'000000000;
    struct Case {
        const char* name;
        std::string sql;
        std::string expected;
    };
    // The pair (time, key) is compared as a tuple: an earlier time is enough, and the key counts
    // only when the times are equal. A table whose `ts` already holds nanoseconds needs just one
    // condition per limit. With TimestampTime present, the coarse bound moves to that column while
    // the exact value still comes from Timestamp.
    const std::vector<Case> cases = {
        {"plain page: key column bound, key set up to the cursor, skip added",
         lines_query(PLAIN, {}, 500, cursor),
         PLAIN_COLUMNS +
             " WHERE `ts` <= toDateTime(1799081234) AND ((toUInt64(`ts`) * 1000000000 + "
             "`ts_nsec`), cityHash64(`namespace`, `pod`, `container`, `body`)) <= "
             "(1799081234000000123, 42)" +
             NEWEST + "502" + TSV},
        {"nanosecond column: no separate key bound", lines_query(NANOS, range, 10),
         "SELECT `ts` AS _trelvik_ts, cityHash64(`namespace`, `pod`, `container`, `body`) AS "
         "_trelvik_key, `namespace`, `pod`, `container`, `node`, `severity`, `body`, "
         "`labels.key`, `labels.value` FROM `logs`.`app_logs` WHERE `ts` >= 0 AND `ts` < "
         "1799082000000000000" +
             NEWEST + "10" + TSV},
        {"older exporter: TimestampTime is the key column", lines_query(OTEL_OLD, {}, 100, cursor),
         OTEL_COLUMNS +
             " WHERE `TimestampTime` <= toDateTime(1799081234) AND "
             "(toUnixTimestamp64Nano(`Timestamp`), "
             "cityHash64(`ResourceAttributes`['k8s.namespace.name'], "
             "`ResourceAttributes`['k8s.pod.name'], `ResourceAttributes`['k8s.container.name'], "
             "`Body`)) <= (1799081234000000123, 42)" +
             NEWEST + "102" + TSV},
        {"an exclusive end on a whole second bounds the key column a second earlier",
         lines_query(PLAIN, range, 1),
         PLAIN_COLUMNS +
             " WHERE `ts` >= toDateTime(0) AND (toUInt64(`ts`) * 1000000000 + `ts_nsec`) >= 0 "
             "AND `ts` <= toDateTime(1799081999) AND (toUInt64(`ts`) * 1000000000 + `ts_nsec`) "
             "< 1799082000000000000" +
             NEWEST + "1" + TSV},
    };
    for (const auto& c : cases) EXPECT_EQ(c.sql, c.expected) << c.name;
}

// Covers the statements that count or administer rather than list lines. They share the WHERE
// clause of the line queries, but group by a computed alias.
TEST(StoreQueryTest, CountsPerMinuteAndPerValue) {
    StoreSelection sel;
    // No time range is set, and the expected texts accordingly hold no time condition.
    sel.pods = {"web-1"};
    struct Case {
        const char* name;
        std::string sql;
        std::string expected;
    };
    // A bucket is named by its first second: with 60 seconds, second 125 gives intDiv(125, 60) *
    // 60 = 120. A width of 0 is raised to 1, as the server would otherwise divide by zero. An
    // empty selection yields WHERE 1, which keeps the statement valid. A label facet adds a test
    // that the label exists, so rows without it are not counted under an empty value; equal counts
    // are ordered by value, which keeps the result stable.
    const std::vector<Case> cases = {
        {"timeline, plain", timeline_query(PLAIN, sel),
         "SELECT intDiv(toUInt64(`ts`), 60) * 60 AS _trelvik_bucket, count() FROM "
         "`logs`.`app_logs` WHERE `pod` IN ('web-1') GROUP BY _trelvik_bucket ORDER BY "
         "_trelvik_bucket" +
             TSV},
        {"timeline, nanoseconds, a zero bucket is one second", timeline_query(NANOS, {}, 0),
         "SELECT intDiv(intDiv(`ts`, 1000000000), 1) * 1 AS _trelvik_bucket, count() FROM "
         "`logs`.`app_logs` WHERE 1 GROUP BY _trelvik_bucket ORDER BY _trelvik_bucket" +
             TSV},
        {"timeline, older exporter", timeline_query(OTEL_OLD, {}),
         "SELECT intDiv(toUInt64(`TimestampTime`), 60) * 60 AS _trelvik_bucket, count() FROM "
         "`otel`.`otel_logs` WHERE 1 GROUP BY _trelvik_bucket ORDER BY _trelvik_bucket" +
             TSV},
        {"facet of a label, plain", facet_query(PLAIN, sel, {FacetField::Kind::Label, "tier"}, 20),
         "SELECT count() AS _trelvik_n, `labels.value`[indexOf(`labels.key`, 'tier')] AS "
         "_trelvik_v FROM `logs`.`app_logs` WHERE `pod` IN ('web-1') AND has(`labels.key`, "
         "'tier') GROUP BY _trelvik_v ORDER BY _trelvik_n DESC, _trelvik_v LIMIT 20" +
             TSV},
        {"facet of severity, otel", facet_query(OTEL, {}, {FacetField::Kind::Severity, ""}),
         "SELECT count() AS _trelvik_n, `SeverityText` AS _trelvik_v FROM `otel`.`otel_logs` "
         "WHERE 1 GROUP BY _trelvik_v ORDER BY _trelvik_n DESC, _trelvik_v LIMIT 1000" +
             TSV},
        {"facet of a label, otel", facet_query(OTEL, {}, {FacetField::Kind::Label, "app"}, 5),
         "SELECT count() AS _trelvik_n, `ResourceAttributes`['k8s.pod.labels.app'] AS "
         "_trelvik_v FROM `otel`.`otel_logs` WHERE mapContains(`ResourceAttributes`, "
         "'k8s.pod.labels.app') GROUP BY _trelvik_v ORDER BY _trelvik_n DESC, _trelvik_v LIMIT "
         "5" +
             TSV},
        {"columns", columns_query({"lo'gs", "app_logs"}),
         "SELECT 1, name, type FROM system.columns WHERE database = 'lo\\'gs' AND table = "
         "'app_logs'" +
             TSV},
        {"kill", kill_query("x'; KILL QUERY WHERE 1 --"),
         "KILL QUERY WHERE query_id = 'x\\'; KILL QUERY WHERE 1 --' ASYNC" + TSV},
    };
    for (const auto& c : cases) EXPECT_EQ(c.sql, c.expected) << c.name;
}

// Hostile names and patterns reach the SQL only inside literals and quoted names.
TEST(StoreQueryTest, HostileSelectionStaysInsideLiterals) {
    // Both names contain a backtick, the one character that could end a quoted name early. The
    // semicolon and the dashes need no escape as long as the quotes around them hold.
    const TableLayout hostile{{"d`b", "t`; DROP TABLE x; --"}, LayoutKind::PlainNanos, {}, {}};
    StoreSelection sel;
    sel.pods = {"'; DROP TABLE x; --"};
    // The key is k, backslash, quote. The backslash is doubled and the quote gets its own, so the
    // literal holds three backslashes before the quote; escaping the quote alone would leave it
    // closing the string.
    sel.labels = {{"k\\'", "v\n'"}};
    // The regex is escaped as an SQL literal, not as a pattern: once the server has read the
    // literal, match() receives the original pattern with its single backslash.
    sel.filters = {{"\\'); SELECT 1 --", true, false, false}, {"`x`", false, false, true}};
    EXPECT_EQ(lines_query(hostile, sel, 1),
              "SELECT `ts` AS _trelvik_ts, cityHash64(`namespace`, `pod`, `container`, `body`) AS "
              "_trelvik_key, `namespace`, `pod`, `container`, `node`, `severity`, `body`, "
              "`labels.key`, `labels.value` FROM `d\\`b`.`t\\`; DROP TABLE x; --` WHERE `pod` IN "
              "('\\'; DROP TABLE x; --') AND has(`labels.key`, 'k\\\\\\'') AND "
              "`labels.value`[indexOf(`labels.key`, 'k\\\\\\'')] = 'v\\n\\'' AND match(`body`, "
              "'\\\\\\'); SELECT 1 --') AND NOT (position(`body`, '`x`') > 0)" +
                  NEWEST + "1" + TSV);
}

// Ties version texts to the features derived from them. A fourth number and a trailing newline are
// accepted and dropped, and absent parts count as 0, so "24" is 24.0.0. Empty parts and a leading
// letter are rejected.
TEST(StoreQueryTest, VersionsAndWhatTheyAllow) {
    struct Case {
        const char* text;
        bool valid;
        ServerVersion version;
        bool datetime64;
        bool map_type;
        bool case_insensitive_regex;
    };
    const std::vector<Case> cases = {
        {"18.16.1", true, {18, 16, 1}, false, false, false},
        {"20.5.2.7\n", true, {20, 5, 2}, true, false, false},
        {"23.8.2.7", true, {23, 8, 2}, true, true, true},
        {"24", true, {24, 0, 0}, true, true, true},
        {"", false, {}, false, false, false},
        {"v23.8", false, {}, false, false, false},
        {"23..8", false, {}, false, false, false},
    };
    for (const auto& c : cases) {
        const auto parsed = ServerVersion::parse(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
        // A rejected text has no version to look at, so the feature columns of those cases are
        // mere fillers.
        if (!parsed) continue;
        EXPECT_EQ(*parsed, c.version) << c.text;
        const auto features = ServerFeatures::of(*parsed);
        EXPECT_EQ(features.datetime64, c.datetime64) << c.text;
        EXPECT_EQ(features.map_type, c.map_type) << c.text;
        EXPECT_EQ(features.case_insensitive_regex, c.case_insensitive_regex) << c.text;
    }
}

// Old servers pre-filter a regex on its literal text with case, so any-case regexes are left
// to the viewer there; literals any case and other regexes run on every server.
TEST(StoreQueryTest, AnyCaseRegexesRunOnNewServersOnly) {
    struct Case {
        BodyFilter filter;
        bool on_old;
    };
    // A regex is held back from the old server either by its any-case flag or by an i in an inline
    // flag group. (?s)a.b has such a group without an i and runs. Whether the filter excludes
    // lines makes no difference, as the (?i)timeout case shows.
    const std::vector<Case> cases = {
        {{"timeout", true, false, false}, true},
        {{"timeout", false, true, false}, true},
        {{"timeout", true, true, false}, false},
        {{"(?i)timeout", true, false, true}, false},
        {{"(?s-i:a.b)|(?mi)c", true, false, false}, false},
        {{"\\(?i)", true, false, false}, false},  // conservative: an escaped "(" counts too
        {{"(?s)a.b", true, false, false}, true},
        {{"(?i)", false, false, false}, true},  // literal text
    };
    // These two releases lie on either side of the change: by the version table above, 18.16.1 has
    // no case_insensitive_regex and 23.8.2 has it.
    const auto old_server = ServerFeatures::of({18, 16, 1});
    const auto new_server = ServerFeatures::of({23, 8, 2});
    for (const auto& c : cases) {
        EXPECT_EQ(server_runs(c.filter, old_server), c.on_old) << c.filter.pattern;
        EXPECT_TRUE(server_runs(c.filter, new_server)) << c.filter.pattern;
    }
    StoreSelection sel;
    sel.filters = {{"Timeout", true, true, false}, {"retry", false, false, true}};
    TableLayout old_layout = NANOS;
    old_layout.features = old_server;
    // The any-case regex is missing from the SQL while the excluded text stays. What is left out
    // here has to turn up in viewer_filters below; a filter found in neither place would silently
    // let unwanted lines through.
    EXPECT_EQ(lines_query(old_layout, sel, 5),
              "SELECT `ts` AS _trelvik_ts, cityHash64(`namespace`, `pod`, `container`, `body`) AS "
              "_trelvik_key, `namespace`, `pod`, `container`, `node`, `severity`, `body`, "
              "`labels.key`, `labels.value` FROM `logs`.`app_logs` WHERE NOT (position(`body`, "
              "'retry') > 0)" +
                  NEWEST + "5" + TSV);
    const auto left = viewer_filters(old_layout, sel);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].pattern, "Timeout");
    // Only the features change between the two layouts, so the different SQL comes from the
    // server's release alone. On the newer server the any-case flag turns into the prefix (?i) on
    // the pattern, and nothing is left for the viewer.
    TableLayout new_layout = old_layout;
    new_layout.features = new_server;
    EXPECT_NE(lines_query(new_layout, sel, 5).find("match(`body`, '(?i)Timeout')"),
              std::string::npos);
    EXPECT_TRUE(viewer_filters(new_layout, sel).empty());
}

// Detection works from column names and types as the server reports them, then checks whether the
// server's features suffice for the layout found.
TEST(StoreQueryTest, LayoutFromColumns) {
    const std::vector<ColumnInfo> plain = {{"ts", "DateTime"},
                                           {"ts_nsec", "UInt32"},
                                           {"namespace", "String"},
                                           {"pod", "String"},
                                           {"container", "String"},
                                           {"node", "String"},
                                           {"severity", "LowCardinality(String)"},
                                           {"body", "String"},
                                           {"labels.key", "Array(String)"},
                                           {"labels.value", "Array(String)"}};
    auto zoned = plain;
    // The type carries its time zone as an argument, so comparing it with the bare word DateTime
    // would miss this table.
    zoned[0].type = "DateTime('Europe/Berlin')";
    auto nanos = plain;
    nanos[0].type = "UInt64";
    // Removes ts_nsec. A UInt64 `ts` already holds the nanoseconds, which is what sets this layout
    // apart from the one in seconds.
    nanos.erase(nanos.begin() + 1);
    auto broken = plain;
    // Index 5 counts from the untouched copy, so this must stay in step with the order of `plain`.
    // With `ts` a String as well, neither way of storing time fits, and the error has to offer
    // both.
    broken.erase(broken.begin() + 5);  // node
    broken[0].type = "String";
    const std::vector<ColumnInfo> otel = {
        {"Timestamp", "DateTime64(9)"},
        {"Body", "String"},
        {"SeverityText", "LowCardinality(String)"},
        {"ResourceAttributes", "Map(LowCardinality(String), String)"}};
    // This one extra column is all that separates the older exporter's layout from the current
    // one.
    auto otel_old = otel;
    otel_old.push_back({"TimestampTime", "DateTime"});
    const auto new_server = ServerFeatures::of({23, 8, 2});
    const auto old_server = ServerFeatures::of({18, 16, 1});
    struct Case {
        const char* name;
        std::vector<ColumnInfo> columns;
        ServerFeatures features;
        std::optional<LayoutKind> kind;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"plain, seconds and nanoseconds", plain, old_server, LayoutKind::PlainSecondsNanos, ""},
        {"plain, nanoseconds", nanos, old_server, LayoutKind::PlainNanos, ""},
        {"plain, seconds in a time zone", zoned, old_server, LayoutKind::PlainSecondsNanos, ""},
        {"otel", otel, new_server, LayoutKind::OtelTimestamp, ""},
        {"otel, older exporter", otel_old, new_server, LayoutKind::OtelTimestampTime, ""},
        {"otel on an old server", otel, old_server, std::nullopt,
         "table logs.t has the OpenTelemetry layout, which needs a server with DateTime64 and "
         "Map columns (release 21.1 or later)"},
        {"missing columns are named", broken, old_server, std::nullopt,
         "table logs.t has neither the OpenTelemetry nor the plain log layout; missing: node "
         "String, ts DateTime with ts_nsec UInt32, or ts UInt64"},
        {"no columns: no such table",
         {},
         old_server,
         std::nullopt,
         "table logs.t does not exist or has no columns"},
    };
    for (const auto& c : cases) {
        const auto layout = detect_layout({"logs", "t"}, c.columns, c.features);
        // Asserts first that both sides agree on success, so that *c.kind below is read only when
        // it holds a value.
        ASSERT_EQ(layout.has_value(), c.kind.has_value()) << c.name;
        if (layout) {
            EXPECT_EQ(layout->kind, *c.kind) << c.name;
        } else {
            EXPECT_EQ(layout.error().to_string(), c.error) << c.name;
        }
    }
}

// A corrected mapping renames columns everywhere they appear, quoted like any other name, and
// detection looks the columns up under their new names.
TEST(StoreQueryTest, AMappingRenamesColumns) {
    // Maps the name the layout uses to the name the table really has. Names not listed, such as
    // node and labels.value, keep their own.
    const ColumnMapping mapping = {
        {"ts", "event_time"}, {"body", "message"}, {"pod", "po`d"}, {"labels.key", "tags.name"}};
    StoreSelection sel;
    sel.pods = {"web-1"};
    sel.labels = {{"app", "cart"}};
    sel.filters = {{"timeout", false, false, false}};
    EXPECT_EQ(lines_query({{"logs", "app_logs"}, LayoutKind::PlainNanos, {}, mapping}, sel, 3),
              "SELECT `event_time` AS _trelvik_ts, cityHash64(`namespace`, `po\\`d`, "
              "`container`, `message`) AS _trelvik_key, `namespace`, `po\\`d`, `container`, "
              "`node`, `severity`, `message`, `tags.name`, `labels.value` FROM `logs`.`app_logs` "
              "WHERE `po\\`d` IN ('web-1') AND has(`tags.name`, 'app') AND "
              "`labels.value`[indexOf(`tags.name`, 'app')] = 'cart' AND position(`message`, "
              "'timeout') > 0" +
                  NEWEST + "3" + TSV);
    // Only the columns are renamed. The attribute keys inside the map, such as 'k8s.pod.name', are
    // data and stay as they are.
    const std::string otel =
        lines_query({{"otel", "otel_logs"}, LayoutKind::OtelTimestamp, {},
                     {{"Body", "Message"}, {"ResourceAttributes", "Resource"}}},
                    {}, 1);
    EXPECT_EQ(otel,
              "SELECT toUnixTimestamp64Nano(`Timestamp`) AS _trelvik_ts, "
              "cityHash64(`Resource`['k8s.namespace.name'], `Resource`['k8s.pod.name'], "
              "`Resource`['k8s.container.name'], `Message`) AS _trelvik_key, "
              "`Resource`['k8s.namespace.name'], `Resource`['k8s.pod.name'], "
              "`Resource`['k8s.container.name'], `Resource`['k8s.node.name'], `SeverityText`, "
              "`Message`, mapKeys(`Resource`), mapValues(`Resource`) FROM `otel`.`otel_logs` "
              "WHERE 1" +
                  NEWEST + "1" + TSV);

    // Names stand here as the server would list them, with a raw backtick in po`d. Detection
    // compares these raw names; quoting happens only when SQL is built.
    const std::vector<ColumnInfo> renamed = {
        {"event_time", "UInt64"},         {"namespace", "String"},
        {"po`d", "String"},               {"container", "String"},
        {"node", "String"},               {"severity", "String"},
        {"message", "String"},            {"tags.name", "Array(String)"},
        {"labels.value", "Array(String)"}};
    // Default features are enough, because the plain layouts ask nothing special of the server.
    const auto found = detect_layout({"logs", "t"}, renamed, {}, mapping);
    ASSERT_TRUE(found.has_value()) << found.error().to_string();
    EXPECT_EQ(found->kind, LayoutKind::PlainNanos);
    EXPECT_EQ(found->column("body"), "message");
    EXPECT_EQ(found->column("node"), "node");

    struct Case {
        const char* name;
        ColumnMapping mapping;
        std::string error;
    };
    // The same columns are used for each case, so only the mapping can cause the error. A column
    // that is absent under its new name is reported with both names, and a mapping that names an
    // unknown layout column or gives an empty name is refused too.
    const std::vector<Case> cases = {
        {"a renamed column that is not there is named by both names",
         {{"ts", "event_time"}, {"body", "msg"}, {"pod", "po`d"}, {"labels.key", "tags.name"}},
         "table logs.t has neither the OpenTelemetry nor the plain log layout; missing: body (as "
         "msg) String"},
        {"no such layout column", {{"Body; DROP", "x"}},
         "the column mapping names \"Body; DROP\", which is no column of a log table layout"},
        {"an empty name", {{"body", ""}}, "the column mapping gives \"body\" no column name"},
    };
    for (const auto& c : cases) {
        const auto layout = detect_layout({"logs", "t"}, renamed, {}, c.mapping);
        ASSERT_FALSE(layout.has_value()) << c.name;
        EXPECT_EQ(layout.error().to_string(), c.error) << c.name;
    }
}

}  // namespace
}  // namespace trelvik::store
