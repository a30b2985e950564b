// The log store client against a real server: a plain-layout table of log lines from three
// pods over three hours, read by an account limited to reading.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "base/regex.hpp"
#include "base/text.hpp"
#include "runtime/runtime.hpp"
#include "sources/store/store_client.hpp"
#include "sources/store/store_row.hpp"
#include "sources/store_log.hpp"
#include "store_server.hpp"
#include "support/wait.hpp"

namespace trelvik::store {
namespace {

constexpr int64_t NS = 1'000'000'000;
// Being a multiple of 3600, it makes the hour and minute bounds in the tests fall on round values:
// START_S + 600 is itself the start of a minute.
constexpr int64_t START_S = 1799078400;  // a whole hour, UTC
const TableRef LINES{"logs", "app_logs"};
const TableRef HOSTILE{"logs", "hostile"};

// One source of lines. The order of labels matters: tests read labels[1] as the tier, so a new
// label has to go after the first two.
struct Pod {
    std::string ns, pod, container, node;
    std::vector<std::pair<std::string, std::string>> labels;
};

// Two pods share a namespace and two share the tier "backend", so a selection by namespace and one
// by label pick different sets of lines.
const std::vector<Pod> PODS = {
    {"shop", "cart-7d9f8b6c4-x2k4p", "app", "node-a", {{"app", "cart"}, {"tier", "backend"}}},
    {"shop", "web-5c6b7d9f-9qz7m", "nginx", "node-b", {{"app", "web"}, {"tier", "frontend"}}},
    {"payments", "ledger-0", "ledger", "node-a", {{"app", "ledger"}, {"tier", "backend"}}},
};

// Gives severity and text for line i, in a cycle of seven kinds, so that one table holds JSON, a
// stack trace with line breaks and tabs, multi-byte text, a long body and plain text. The filter
// cases look for parts of these texts and must change together with them.
std::pair<std::string, std::string> body_of(int i) {
    switch (i % 7) {
        case 0:
            return {"INFO", fmt::format("{{\"level\":\"info\",\"msg\":\"request served\",\"path\":"
                                        "\"/api/cart/{}\",\"status\":200,\"duration_ms\":{}}}",
                                        i, i % 300)};
        case 1:
            return {"ERROR", fmt::format("{{\"level\":\"error\",\"msg\":\"upstream timeout after "
                                         "{} ms\",\"status\":503}}",
                                         1000 + i % 900)};
        case 2:
            return {"ERROR",
                    fmt::format("java.lang.IllegalStateException: cart {} is locked\n"
                                "\tat com.shop.cart.CartService.checkout(CartService.java:"
                                "118)\n\tat com.shop.api.CartController.post(CartController"
                                ".java:52)\n\tat java.base/java.lang.Thread.run(Thread.java"
                                ":833)",
                                i)};
        case 3:
            return {"INFO", fmt::format("Bestellung bestätigt für Jürgen – 注文確認 ✓ id={}", i)};
        // The body is 8 + 1200 + 4 = 1212 bytes long, and its letter goes through the alphabet
        // with i.
        case 4: return {"DEBUG", "payload=" + std::string(1200, char('a' + i % 26)) + " end"};
        case 5: return {"INFO", "GET /healthz 200 0.4ms"};
        default: return {"WARN", "retrying connection to postgres:5432 (attempt 3)"};
    }
}

// Builds the fixture that all expectations are computed from: 3 pods with 1200 lines each plus a
// burst of 250, 3850 in all. The rows stand pod after pod, not in order of time, so a test that
// compares order must sort them first.
std::vector<StoreRow> make_lines() {
    std::vector<StoreRow> lines;
    for (size_t p = 0; p < PODS.size(); ++p) {
        for (int i = 0; i < 1200; ++i) {
            StoreRow row;
            // Lines of a pod are a little over 9 s apart, so 1200 of them fill three hours. Pods
            // are shifted by 1.3 s each, so outside the burst no two lines share a timestamp. For
            // p = 1 and i = 1 this gives START_S + 10 s and 300,007,919 ns. The i * 7919 part
            // fills the low digits, which shows up a lost or rounded nanosecond.
            row.ts_ns = (START_S + i * 9) * NS + int64_t(p) * 1'300'000'000 + (i * 7919) % NS;
            row.namespace_name = PODS[p].ns;
            row.pod = PODS[p].pod;
            row.container = PODS[p].container;
            row.node = PODS[p].node;
            std::tie(row.severity, row.body) = body_of(i);
            row.labels = PODS[p].labels;
            lines.push_back(std::move(row));
        }
    }
    // A burst of identical lines in one nanosecond, so pages must split inside it.
    StoreRow burst = lines.back();
    // The copied row is the last one made, so the burst belongs to ledger-0 in "payments", which
    // then has 1450 lines. The time lies 123 ns into a second in which no other line falls.
    burst.ts_ns = (START_S + 5000) * NS + 123;
    burst.severity = "WARN";
    burst.body = "retrying connection to postgres:5432 (attempt 3)";
    // 250 is more than two pages of the 97 lines used in the paging test, so at least one page has
    // to end inside the burst.
    for (int i = 0; i < 250; ++i) lines.push_back(burst);
    return lines;
}

// Escapes text for one TabSeparated field. A raw tab or line break would end the field or the row,
// and a raw backslash would start an escape. Bytes of multi-byte characters take the default
// branch and pass unchanged. The quote matters for array items, which stand in single quotes.
std::string tsv(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\0': out += "\\0"; break;
            case '\'': out += "\\'"; break;
            default: out += c;
        }
    }
    return out;
}

// Writes an array field, for example ['app','tier'], or [] for no items.
std::string tsv_array(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const auto& item : items) {
        // Past the opening bracket something has been written, so a comma is due. An empty first
        // item still adds its two quotes, so the size test holds for it too.
        if (out.size() > 1) out += ',';
        // Array items are quoted strings, escaped once (not again as a field).
        out += "'" + tsv(item) + "'";
    }
    return out + "]";
}

// Builds one INSERT statement with the data after the header line. The fields follow the column
// order of create_table, because the statement names no columns: a change of order in one function
// needs the same change in the other. nanos must have the value the table was created with, since
// it decides between one time field and two.
std::string insert_rows(const TableRef& table, const std::vector<StoreRow>& rows, bool nanos) {
    std::string sql = "INSERT INTO " + sql_identifier(table.database) + "." +
                      sql_identifier(table.table) + " FORMAT TabSeparated\n";
    for (const auto& row : rows) {
        if (nanos) {
            sql += std::to_string(row.ts_ns);
        } else {
            // The time is split into whole seconds and the rest in nanoseconds, for the columns ts
            // and ts_nsec. Division truncates towards zero, so this holds for times from 1970 on.
            // START_S * NS + 123 becomes a text ending in 16:00:00 and the number 123.
            const time_t secs = row.ts_ns / NS;
            std::tm civil{};
            gmtime_r(&secs, &civil);
            // The formatted time takes 19 characters and the terminating zero, so 32 bytes are
            // enough.
            char text[32];
            std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &civil);
            sql += fmt::format("{}\t{}", text, row.ts_ns % NS);
        }
        // A Nested column is filled as parallel arrays of the same length, where key n belongs to
        // value n. Both are filled in one loop, which keeps them aligned and in the order of
        // row.labels.
        std::vector<std::string> keys, values;
        for (const auto& [key, value] : row.labels) {
            keys.push_back(key);
            values.push_back(value);
        }
        sql += "\t" + tsv(row.namespace_name) + "\t" + tsv(row.pod) + "\t" + tsv(row.container) +
               "\t" + tsv(row.node) + "\t" + tsv(row.severity) + "\t" + tsv(row.body) + "\t" +
               tsv_array(keys) + "\t" + tsv_array(values) + "\n";
    }
    return sql;
}

// Gives the two plain layouts the client has to tell apart: with nanos, one UInt64 holds the whole
// time; without it, a DateTime holds the seconds and ts_nsec the rest. The remaining columns are
// the same in both, in the order insert_rows writes them.
std::string create_table(const TableRef& table, bool nanos) {
    return "CREATE TABLE " + sql_identifier(table.database) + "." + sql_identifier(table.table) +
           (nanos ? " (ts UInt64" : " (ts DateTime, ts_nsec UInt32") +
           ", namespace String, pod String, container String, node String, severity String, body "
           "String, labels Nested(key String, value String)) ENGINE = MergeTree " +
           (nanos ? "ORDER BY (namespace, pod, ts)"
                  : "PARTITION BY toDate(ts) ORDER BY (namespace, pod, ts, ts_nsec)");
}

// What a comparison of lines looks at, in a fixed order for lines of one timestamp.
using LineKey = std::tuple<int64_t, std::string, std::string, std::string, std::string, std::string,
                           std::string, std::vector<std::pair<std::string, std::string>>>;

// The tiebreak of a row is left out: the rows made here never set it, so including it would make
// rows read back differ from the rows inserted.
LineKey key_of(const StoreRow& row) {
    return {row.ts_ns, row.namespace_name, row.pod,  row.container,
            row.node,  row.severity,       row.body, row.labels};
}

// Makes two lists comparable when their order does not matter. Duplicates stay, so a burst line
// that comes back 249 times instead of 250 still makes the lists differ.
std::vector<LineKey> sorted_keys(const std::vector<StoreRow>& rows) {
    std::vector<LineKey> keys;
    for (const auto& row : rows) keys.push_back(key_of(row));
    std::sort(keys.begin(), keys.end());
    return keys;
}

// One server and one set of rows serve all tests of the suite, as starting and filling a server
// for each would be slow. Tests must therefore leave the rows of LINES as they are; those that
// need other data use tables of their own or HOSTILE.
class StoreClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        http_ = net::HttpClient::create().value();
        auto server = testing::StoreServer::start(http_);
        // A failed ASSERT returns from this function at once. If the server did not start, server_
        // stays null, and SetUp uses that to skip the tests.
        ASSERT_TRUE(server) << server.error().to_string();
        server_ = std::move(*server);
        lines_ = make_lines();
        // The order is required: the database before its tables, and a table before its rows.
        // HOSTILE is created empty and filled by the test that uses it. The loop variable is a
        // copy because the items of a braced list are const and exec is given the string by move.
        for (auto sql : {std::string("CREATE DATABASE logs"), create_table(LINES, false),
                         insert_rows(LINES, lines_, false), create_table(HOSTILE, true)}) {
            const auto done = server_->exec(std::move(sql));
            ASSERT_TRUE(done) << done.error().to_string();
        }
        // The layout is detected with the reading account, so this also needs that account to be
        // able to look up the table's columns.
        auto layout = StoreClient(http_, server_->reader()).detect_layout(LINES);
        ASSERT_TRUE(layout) << layout.error().to_string();
        layout_ = *layout;
    }
    // Static members would otherwise live until the process exits, so the server object is
    // released here, while the test program is still running normally.
    static void TearDownTestSuite() {
        http_.reset();
        server_.reset();
    }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << "no server";
    }

    // Makes a new client for each call, all over the shared HTTP client and with the reading
    // account's credentials.
    StoreClient reader() const { return StoreClient(http_, server_->reader()); }

    // Runs a query and parses each row of text it returns. The result is either all rows or the
    // first error, from the query or from parsing, never a partial list.
    Result<std::vector<StoreRow>> read(const std::string& sql) const {
        auto rows = reader().fetch_rows(sql);
        if (!rows) return std::unexpected(rows.error());
        std::vector<StoreRow> out;
        for (const auto& text : *rows) {
            auto row = parse_store_row(text);
            if (!row) return std::unexpected(row.error());
            out.push_back(std::move(*row));
        }
        return out;
    }

    // Computes the answer a query should give by applying the same condition in C++ to the
    // inserted rows. The result has the order of insertion, while queries answer newest first, so
    // compare through sorted_keys or sort it by time.
    std::vector<StoreRow> expected(const std::function<bool(const StoreRow&)>& keep) const {
        std::vector<StoreRow> out;
        for (const auto& row : lines_) {
            if (keep(row)) out.push_back(row);
        }
        return out;
    }

    static const TableLayout& plain() { return layout_; }

    static inline std::shared_ptr<net::HttpClient> http_;
    static inline std::unique_ptr<testing::StoreServer> server_;
    static inline std::vector<StoreRow> lines_;
    static inline TableLayout layout_;
};

// The rows that pass the filters the server left to the viewer.
std::vector<StoreRow> viewer_applied(std::vector<StoreRow> rows,
                                     const std::vector<BodyFilter>& filters) {
    // Filters are applied one after another, so a row has to pass them all. Only patterns the
    // server could not take on may arrive here, hence the check that the filter is a regex.
    for (const auto& filter : filters) {
        const auto regex = Regex::compile((filter.ignore_case ? "(?i)" : "") + filter.pattern);
        EXPECT_TRUE(filter.regex && regex) << "only regexes are left to the viewer";
        // With a pattern that does not compile nothing is kept, so the caller's comparison fails
        // as well instead of passing on unfiltered rows.
        if (!regex) return {};
        // A row goes when matching and excluding agree: it matches an excluding filter, or it does
        // not match an including one.
        std::erase_if(rows,
                      [&](const StoreRow& r) { return regex->is_match(r.body) == filter.exclude; });
    }
    return rows;
}

// Compares neighbours by time and then by tiebreak. Equal pairs are allowed, and a list of no rows
// or one row counts as ordered.
bool newest_first(const std::vector<StoreRow>& rows) {
    for (size_t i = 1; i < rows.size(); ++i) {
        if (std::pair(rows[i].ts_ns, rows[i].tiebreak) >
            std::pair(rows[i - 1].ts_ns, rows[i - 1].tiebreak)) {
            return false;
        }
    }
    return true;
}

// LINES has ts and ts_nsec while HOSTILE has a single UInt64 ts, so the two must be recognised as
// different kinds from their columns alone.
TEST_F(StoreClientTest, VersionAndLayouts) {
    const auto version = reader().version();
    ASSERT_TRUE(version) << version.error().to_string();
    EXPECT_GE(version->major, 18);
    const auto plain_layout = reader().detect_layout(LINES);
    ASSERT_TRUE(plain_layout) << plain_layout.error().to_string();
    EXPECT_EQ(plain_layout->kind, LayoutKind::PlainSecondsNanos);
    const auto nanos_layout = reader().detect_layout(HOSTILE);
    ASSERT_TRUE(nanos_layout) << nanos_layout.error().to_string();
    EXPECT_EQ(nanos_layout->kind, LayoutKind::PlainNanos);
}

// The exporter's names in the types this server has, read through a corrected mapping: every
// line comes back as it went in.
TEST_F(StoreClientTest, AMappingReadsATableOfOtherNames) {
    const TableRef otel{"logs", "otel_named"};
    // On the left is the name the client works with, on the right the column of this table. The
    // two halves of the nested labels are mapped one by one.
    const ColumnMapping mapping = {{"ts", "Timestamp"},
                                   {"namespace", "K8sNamespaceName"},
                                   {"pod", "K8sPodName"},
                                   {"container", "K8sContainerName"},
                                   {"node", "K8sNodeName"},
                                   {"severity", "SeverityText"},
                                   {"body", "Body"},
                                   {"labels.key", "ResourceAttributes.key"},
                                   {"labels.value", "ResourceAttributes.value"}};
    // The rows are stored pod after pod, so the first 400 are all from the cart pod, whose tier is
    // "backend". The label filter below must therefore return all 400.
    const std::vector<StoreRow> rows(lines_.begin(), lines_.begin() + 400);
    std::string insert = insert_rows(otel, rows, true);
    // The header insert_rows wrote, up to " FORMAT", is exchanged for one that names the columns.
    // This table has them in another order and has two more, so the list ties the fields to the
    // right columns, and the columns not named get their defaults. The first " FORMAT" is the one
    // in the header, as the rows come after it.
    insert.replace(0, insert.find(" FORMAT"),
                   "INSERT INTO logs.otel_named (Timestamp, K8sNamespaceName, K8sPodName, "
                   "K8sContainerName, K8sNodeName, SeverityText, Body, ResourceAttributes.key, "
                   "ResourceAttributes.value)");
    for (auto sql : {std::string("CREATE TABLE logs.otel_named (Timestamp UInt64, SeverityText "
                                 "String, SeverityNumber UInt8, ServiceName String, Body String, "
                                 "K8sNamespaceName String, K8sPodName String, K8sContainerName "
                                 "String, K8sNodeName String, ResourceAttributes Nested(key "
                                 "String, value String)) ENGINE = MergeTree ORDER BY Timestamp"),
                     insert}) {
        const auto done = server_->exec(std::move(sql));
        ASSERT_TRUE(done) << done.error().to_string();
    }
    // Without the mapping, detection has to fail and name a column it looked for, which tells a
    // user what to map.
    const auto unmapped = reader().detect_layout(otel);
    ASSERT_FALSE(unmapped);
    EXPECT_NE(unmapped.error().to_string().find("missing: namespace String"), std::string::npos)
        << unmapped.error().to_string();
    const auto layout = reader().detect_layout(otel, mapping);
    ASSERT_TRUE(layout) << layout.error().to_string();
    EXPECT_EQ(layout->kind, LayoutKind::PlainNanos);
    StoreSelection sel;
    sel.labels = {{"tier", "backend"}};
    // The limit is far above the 400 rows, so a missing row cannot be blamed on it.
    const auto got = read(lines_query(*layout, sel, 10'000));
    ASSERT_TRUE(got) << got.error().to_string();
    std::vector<StoreRow> want;
    for (const auto& row : rows)
        if (row.labels[1].second == "backend") want.push_back(row);
    EXPECT_EQ(sorted_keys(*got), sorted_keys(want));
}

// A log over the store: every line of the range once, oldest first, with its pod; a range
// larger than the log takes says so after the lines it kept; a fault is the row's one line.
TEST_F(StoreClientTest, AStoreLogTakesTheRangeInOrder) {
    // Declared before the logs, so it is destroyed after them and outlives each log opened on it.
    auto runtime = Runtime::create().value();
    // Collects what a log stores. The callback may run on another thread, so it appends under the
    // mutex. The checks below read without it, which relies on until_done having waited for the
    // checkpoint first.
    struct Seen {
        std::mutex mutex;
        std::vector<std::tuple<int64_t, std::string, std::string>> lines;
    };
    // Opens a log whose lines go to seen. The callback holds its own shared_ptr, so the list stays
    // alive for as long as either the log or the test needs it.
    const auto open = [&](StoreSelection selection, uint64_t cap, StoreConnection connection,
                          TableRef table, std::shared_ptr<Seen> seen) {
        StoreLogRequest request;
        request.http = http_;
        request.connection = std::move(connection);
        request.name = "test store";
        request.table = std::move(table);
        request.selection = std::move(selection);
        request.max_lines = cap;
        LogSetup setup;
        setup.keep_lines = false;
        setup.on_stored = [seen](std::span<const LogDataRef> lines) {
            std::lock_guard lock(seen->mutex);
            for (const auto& line : lines) {
                const auto ts = line->timestamp();
                const LogText text = line->text();
                // Pod and text are copied into strings because they are views into the line. A
                // line without a usable time is recorded as 0, which no inserted row has, so it
                // fails the comparison of times.
                seen->lines.emplace_back(ts ? ts->timestamp_nanos().value_or(0) : 0,
                                         std::string(line->pod()), std::string(text.view()));
            }
        };
        return open_store_log(*runtime, std::move(request), std::move(setup));
    };
    // Failed counts as finished as well, so the case with the wrong password does not wait until
    // the timeout.
    const auto finished = [](const OpenLog& log) {
        const auto rows = log.source_status().streams;
        return rows.size() == 1 && (rows[0].state == StreamState::Ended ||
                                    rows[0].state == StreamState::Failed);
    };
    const auto until_done = [&](OpenLog& log) {
        EXPECT_TRUE(testing::wait_until([&] { return finished(log); }));
        // Everything sent before the end is stored once the processor passes a checkpoint.
        std::promise<void> reached;
        // The callback refers to the local promise, so the wait below must come before this
        // function returns. The status is read again afterwards, to get the final counts.
        EXPECT_TRUE(log.commands().checkpoint([&] { reached.set_value(); }));
        reached.get_future().wait();
        return log.source_status().streams.at(0);
    };

    StoreSelection shop;
    shop.namespaces = {"shop"};
    auto seen = std::make_shared<Seen>();
    auto log = open(shop, 100'000, server_->reader(), LINES, seen);
    const auto row = until_done(*log);
    EXPECT_EQ(row.state, StreamState::Ended) << row.last_error;
    auto want = expected([](const StoreRow& r) { return r.namespace_name == "shop"; });
    // The rows of the two shop pods stand one after the other in lines_ and have to be interleaved
    // by time. No two of them share a timestamp, as the burst belongs to "payments", so the time
    // alone fixes the order.
    std::stable_sort(want.begin(), want.end(),
                     [](const auto& a, const auto& b) { return a.ts_ns < b.ts_ns; });
    // Stops the test on a different count, because the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(seen->lines.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(std::get<0>(seen->lines[i]), want[i].ts_ns) << i;
        EXPECT_EQ(std::get<1>(seen->lines[i]), want[i].pod) << i;
        EXPECT_EQ(std::get<2>(seen->lines[i]), want[i].body) << i;
    }
    // The seconds in the brackets vary from run to run, so the text is checked at both ends: "all
    // 2400 lines of the range (" and " s)".
    EXPECT_TRUE(row.reason.starts_with(fmt::format("all {} lines of the range (", want.size())) &&
                row.reason.ends_with(" s)"))
        << row.reason;
    EXPECT_EQ(row.lines, want.size());
    // The status model tells of the query: rows, bytes, time, complete.
    const auto status = log->source_status();
    ASSERT_EQ(status.rows.size(), 1u);
    EXPECT_TRUE(status.ended);
    EXPECT_EQ(status.rows[0].state, "complete");
    EXPECT_TRUE(status.rows[0].complete);
    EXPECT_EQ(status.rows[0].lines, want.size());
    // A loose lower bound, 48,000 bytes for 2400 lines. A missing value counts as 0 and fails.
    EXPECT_GT(status.rows[0].bytes.value_or(0), want.size() * 20);
    EXPECT_TRUE(status.rows[0].spent.has_value());

    auto cut_seen = std::make_shared<Seen>();
    // An empty selection covers all 3850 lines, so a cap of 1000 has to cut it. The stream still
    // ends normally; that lines are missing is told by the reason, the state "stopped" and the
    // complete flag.
    auto cut = open({}, 1000, server_->reader(), LINES, cut_seen);
    const auto cut_row = until_done(*cut);
    EXPECT_EQ(cut_row.state, StreamState::Ended);
    EXPECT_EQ(cut_row.reason, "stopped after the first 1000 lines: the range holds more; narrow "
                              "it to see the rest");
    EXPECT_EQ(cut_seen->lines.size(), 1000u);
    EXPECT_EQ(cut->source_status().rows.at(0).state, "stopped");
    EXPECT_FALSE(cut->source_status().rows.at(0).complete);

    // A body of 10 MB comes whole, in pieces of a record's size, between the lines around it.
    const TableRef huge{"logs", "huge"};
    // Three neighbouring lines of one pod, of which the middle one gets the huge body. The outer
    // two show that the pieces arrive in their place and that reading goes on after them.
    std::vector<StoreRow> big = {lines_[0], lines_[1], lines_[2]};
    big[1].body.clear();
    for (int i = 0; big[1].body.size() < (size_t(10) << 20); ++i)
        big[1].body += fmt::format("{{\"chunk\":{},\"text\":\"Grüße aus Köln – 世界\"}} ", i);
    ASSERT_TRUE(server_->exec(create_table(huge, false)));
    ASSERT_TRUE(server_->exec(insert_rows(huge, big, false)));
    auto huge_seen = std::make_shared<Seen>();
    auto huge_log = open({}, 100, server_->reader(), huge, huge_seen);
    EXPECT_EQ(until_done(*huge_log).state, StreamState::Ended);
    std::string joined;
    // Joins everything between the first and the last line. Writing i + 1 < size() avoids size() -
    // 1, which would wrap round to a huge number for an empty list.
    for (size_t i = 1; i + 1 < huge_seen->lines.size(); ++i) joined += std::get<2>(huge_seen->lines[i]);
    // The two outer lines, the full pieces, and one more for the remainder. A body of ten and a
    // half records would make 11 pieces and so 13 lines.
    EXPECT_EQ(huge_seen->lines.size(), 2 + big[1].body.size() / MAX_RECORD_BYTES + 1);
    EXPECT_EQ(joined.size(), big[1].body.size());
    // Compared inside EXPECT_TRUE so that a failure does not print two texts of 10 MB.
    EXPECT_TRUE(joined == big[1].body);
    EXPECT_EQ(std::get<2>(huge_seen->lines.back()), big[2].body);

    auto wrong = server_->reader();
    wrong.password = "not-it";
    auto failed = open({}, 10, wrong, LINES, std::make_shared<Seen>());
    const auto failed_row = until_done(*failed);
    EXPECT_EQ(failed_row.state, StreamState::Failed);
    EXPECT_TRUE(failed->source_status().rows.at(0).trouble);
    EXPECT_NE(failed_row.last_error.find("Wrong password for user reader"), std::string::npos)
        << failed_row.last_error;
    EXPECT_EQ(failed_row.last_error.find('\n'), std::string::npos);
    EXPECT_EQ(failed_row.last_error.find(server_->reader_password()), std::string::npos);
}

TEST_F(StoreClientTest, RangeAndSelection) {
    const int64_t hour2 = (START_S + 3600) * NS;
    // The bound lies half a second after the burst at START_S + 5000 s and 123 ns. A query that
    // compared whole seconds only would drop the 250 burst lines, so ts and ts_nsec have to be
    // compared together.
    const int64_t mid_second = (START_S + 5000) * NS + 500'000'000;
    struct Case {
        const char* name;
        StoreSelection selection;
        std::function<bool(const StoreRow&)> keep;
    };
    StoreSelection cart_hour2;
    cart_hour2.pods = {"cart-7d9f8b6c4-x2k4p"};
    cart_hour2.from_ns = hour2;
    // The start of a range belongs to it and the end does not, as the conditions with >= and <
    // below spell out, so ranges that follow each other share no line.
    cart_hour2.to_ns = hour2 + 3600 * NS;
    StoreSelection payments;
    payments.namespaces = {"payments"};
    StoreSelection frontend;
    frontend.labels = {{"tier", "frontend"}};
    StoreSelection containers_until;
    containers_until.containers = {"app", "ledger"};
    containers_until.to_ns = mid_second;
    StoreSelection nothing;
    nothing.labels = {{"tier", ""}};  // a value no line has; a missing key is not an empty value
    const std::vector<Case> cases = {
        {"one pod in one hour", cart_hour2,
         [&](const StoreRow& r) {
             return r.pod == "cart-7d9f8b6c4-x2k4p" && r.ts_ns >= hour2 &&
                    r.ts_ns < hour2 + 3600 * NS;
         }},
        {"a namespace", payments, [](const StoreRow& r) { return r.namespace_name == "payments"; }},
        {"a label", frontend, [](const StoreRow& r) { return r.pod.starts_with("web-"); }},
        {"containers up to the middle of a second", containers_until,
         [&](const StoreRow& r) {
             return (r.container == "app" || r.container == "ledger") && r.ts_ns < mid_second;
         }},
        {"an empty label value", nothing, [](const StoreRow&) { return false; }},
    };
    for (const auto& c : cases) {
        const auto rows = read(lines_query(plain(), c.selection, 100'000));
        ASSERT_TRUE(rows) << c.name << ": " << rows.error().to_string();
        EXPECT_TRUE(newest_first(*rows)) << c.name;
        const auto want = expected(c.keep);
        // Checked apart from the contents, since this failure prints the two counts while the next
        // one says only that the lists differ.
        EXPECT_EQ(rows->size(), want.size()) << c.name;
        EXPECT_TRUE(sorted_keys(*rows) == sorted_keys(want)) << c.name;
    }
}

// Reading page by page gives every line once, in the order of one query for all, also where
// a page ends inside a burst of identical lines.
TEST_F(StoreClientTest, PagesGiveEveryLineOnceInOrder) {
    StoreSelection sel;
    sel.namespaces = {"payments"};
    // One query with a limit above the number of lines gives the reference order that the pages
    // must reproduce.
    const auto all = read(lines_query(plain(), sel, 100'000));
    ASSERT_TRUE(all) << all.error().to_string();
    ASSERT_EQ(all->size(), 1200u + 250u);

    PageTracker pager;
    std::vector<StoreRow> paged;
    // 1450 lines need at least 15 pages of 97. The bound of 100 keeps the test from running
    // forever if the cursor stops moving.
    for (int page = 0; page < 100; ++page) {
        // The cursor comes from the rows accepted so far, so it is read before start_page and
        // before the new rows are offered.
        const auto rows = read(lines_query(plain(), sel, 97, pager.cursor()));
        ASSERT_TRUE(rows) << rows.error().to_string();
        pager.start_page();
        size_t fresh = 0;
        for (const auto& row : *rows) {
            // A page may repeat rows of the one before, where it ended among lines of the same
            // time. The tracker refuses those, so they are neither stored nor counted as fresh.
            if (!pager.accept(row)) continue;
            paged.push_back(row);
            ++fresh;
        }
        // A page without a fresh row means the end. Its size would not tell, because repeated rows
        // count towards the limit too.
        if (fresh == 0) break;
        EXPECT_LE(fresh, 97u);
    }
    ASSERT_EQ(paged.size(), all->size());
    for (size_t i = 0; i < paged.size(); ++i) {
        // Stops at the first difference, since one lost line would shift all that follow.
        ASSERT_EQ(key_of(paged[i]), key_of((*all)[i])) << "line " << i;
    }
}

TEST_F(StoreClientTest, FiltersRunOnTheServer) {
    const auto timeout = Regex::compile("upstream timeout after \\d+ ms").value();
    struct Case {
        const char* name;
        BodyFilter filter;
        std::function<bool(const StoreRow&)> keep;
    };
    const std::vector<Case> cases = {
        {"regex",
         {"upstream timeout after \\d+ ms", true, false, false},
         [&](const StoreRow& r) { return timeout.is_match(r.body); }},
        {"literal with regex characters",
         {"\"status\":503}", false, false, false},
         [](const StoreRow& r) { return r.body.find("\"status\":503}") != std::string::npos; }},
        {"literal, any case",
         {"HEALTHZ", false, true, false},
         [](const StoreRow& r) { return r.body.find("healthz") != std::string::npos; }},
        {"regex, any case, excluded",
         {"^JAVA\\.", true, true, true},
         [](const StoreRow& r) { return !r.body.starts_with("java."); }},
        {"regex with an any-case group",
         {"(?i:CART) \\d+ is locked", true, false, false},
         [](const StoreRow& r) { return r.body.find(" is locked") != std::string::npos; }},
        {"non-ASCII literal",
         {"注文確認 ✓ id=42", false, false, false},
         [](const StoreRow& r) { return r.body.find("注文確認 ✓ id=42") != std::string::npos; }},
    };
    for (const auto& c : cases) {
        StoreSelection sel;
        sel.namespaces = {"shop"};
        sel.filters = {c.filter};
        const auto rows = read(lines_query(plain(), sel, 100'000));
        ASSERT_TRUE(rows) << c.name << ": " << rows.error().to_string();
        // How much of a filter the server takes on may depend on the pattern. What it leaves over
        // is applied here, so the result must be the same either way.
        const auto kept = viewer_applied(*rows, viewer_filters(plain(), sel));
        const auto want =
            expected([&](const StoreRow& r) { return r.namespace_name == "shop" && c.keep(r); });
        // A case that expects no rows would pass with a filter that drops everything.
        EXPECT_FALSE(want.empty()) << c.name;
        EXPECT_TRUE(sorted_keys(kept) == sorted_keys(want)) << c.name;
    }
}

TEST_F(StoreClientTest, CountsPerValueAndPerMinute) {
    // Reads rows of two fields into a map from value to count. If the query fails the map stays
    // empty, so the comparison by the caller fails too.
    const auto count_rows = [&](const std::string& sql) {
        std::map<std::string, uint64_t> counts;
        const auto rows = reader().fetch_rows(sql);
        EXPECT_TRUE(rows) << rows.error().to_string();
        for (const auto& row : rows.value_or(std::vector<std::string>{})) {
            const auto fields = split_tsv_row(row);
            EXPECT_EQ(fields.size(), 2u);
            if (fields.size() == 2) {
                // The two kinds of query return their fields in opposite order: a facet query
                // gives the count first, a timeline the minute first. The column name in the SQL
                // tells them apart.
                const bool facet = sql.find("_trelvik_n") != std::string::npos;
                counts[unescape_tsv(fields[facet ? 1 : 0])] =
                    std::stoull(std::string(fields[facet ? 0 : 1]));
            }
        }
        return counts;
    };
    std::map<std::string, uint64_t> pods, tiers, minutes;
    const int64_t from = (START_S + 600) * NS, to = (START_S + 2400) * NS;
    for (const auto& row : lines_) {
        ++pods[row.pod];
        ++tiers[row.labels[1].second];
        if (row.namespace_name == "shop" && row.ts_ns >= from && row.ts_ns < to) {
            // Integer division and multiplication round down to the minute, in seconds since 1970:
            // a line at START_S + 603 s counts for START_S + 600, written as 1799079000.
            ++minutes[std::to_string(row.ts_ns / NS / 60 * 60)];
        }
    }
    // With no selection the burst counts too: 1450 for ledger-0 and 1200 for each other pod. By
    // tier that makes 2650 for "backend" and 1200 for "frontend".
    EXPECT_EQ(count_rows(facet_query(plain(), {}, {FacetField::Kind::Pod, ""})), pods);
    EXPECT_EQ(count_rows(facet_query(plain(), {}, {FacetField::Kind::Label, "tier"})), tiers);
    StoreSelection shop;
    shop.namespaces = {"shop"};
    shop.from_ns = from;
    shop.to_ns = to;
    EXPECT_EQ(count_rows(timeline_query(plain(), shop)), minutes);
}

TEST_F(StoreClientTest, FaultsAreOneClearLine) {
    auto wrong = server_->reader();
    // The password sent contains the real one, so an error text that repeated it would be caught
    // by the search for the real password at the end.
    wrong.password = "not-the-password-" + server_->reader_password();
    auto unreachable = server_->reader();
    unreachable.url = "http://127.0.0.1:1";
    const auto missing_column = create_table({"logs", "no_node"}, false);
    // Cuts the 13 characters of " node String," out of the statement, which leaves a table with
    // all columns but that one.
    ASSERT_TRUE(server_->exec(
        std::string(missing_column).replace(missing_column.find(" node String,"), 13, "")));
    // A server that takes the connection and never says a word.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Nothing ever calls accept: the kernel completes the connection from the backlog, so the
    // client connects and then waits for an answer that does not come.
    ASSERT_EQ(::listen(silent, 4), 0);
    // The port was left at 0 in bind, so the system picked a free one, which is read back here for
    // the URL.
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    auto silent_connection = server_->reader();
    silent_connection.url = fmt::format("http://127.0.0.1:{}", ntohs(address.sin_port));
    // The read timeout is what ends this case, so it is kept short.
    silent_connection.read_timeout = std::chrono::milliseconds(300);
    struct Case {
        const char* name;
        StoreConnection connection;
        std::function<Status(const StoreClient&)> run;
        std::vector<std::string> says;
    };
    // The layout is written out by hand instead of detected, so the query reaches the server and
    // the server's own error is what comes back. detect below covers the errors the client words
    // itself. Both capture the table by value, as the returned function outlives the call.
    const auto lines = [](TableRef table) {
        return [table](const StoreClient& client) -> Status {
            auto rows =
                client.fetch_rows(lines_query({table, LayoutKind::PlainSecondsNanos, {}, {}}, {}, 1));
            if (!rows) return std::unexpected(rows.error());
            return {};
        };
    };
    const auto detect = [](TableRef table) {
        return [table](const StoreClient& client) -> Status {
            auto layout = client.detect_layout(table);
            if (!layout) return std::unexpected(layout.error());
            return {};
        };
    };
    const std::vector<Case> cases = {
        {"wrong password", wrong, lines(LINES), {"HTTP 401", "Wrong password for user reader"}},
        {"unknown table",
         server_->reader(),
         lines({"logs", "nosuch"}),
         {"HTTP 404", "Code: 60", "logs.nosuch doesn't exist"}},
        {"unknown table's layout",
         server_->reader(),
         detect({"logs", "nosuch"}),
         {"table logs.nosuch does not exist"}},
        {"missing column",
         server_->reader(),
         lines({"logs", "no_node"}),
         {"Unknown identifier: node"}},
        {"missing column's layout",
         server_->reader(),
         detect({"logs", "no_node"}),
         {"missing: node String"}},
        {"nobody listening",
         unreachable,
         lines(LINES),
         {"no answer from the log store at http://127.0.0.1:1"}},
        {"a server that never answers",
         silent_connection,
         lines(LINES),
         {"no answer from the log store at " + silent_connection.url}},
        {"an error in the middle of the answer",
         server_->reader(),
         [](const StoreClient& client) -> Status {
             size_t rows = 0;
             std::promise<Status> end;
             // Rows are already on their way when number 300000 raises the error, so the HTTP
             // status can no longer report it, and the client has to find it in the answer itself.
             auto query = client.run(
                 "SELECT number, throwIf(number = 300000) FROM system.numbers "
                 "LIMIT 400000 FORMAT TabSeparated",
                 {.on_row =
                      [&](std::string_view) {
                          ++rows;
                          return true;
                      },
                  .on_end = [&](Status s) { end.set_value(std::move(s)); }});
             // Blocks until on_end has run. The callbacks refer to locals of this function, so it
             // must not return earlier.
             auto status = end.get_future().get();
             EXPECT_GT(rows, 0u) << "the rows before the error arrive";
             return status;
         },
         {"the log store failed the query: Code: 395, Value passed to 'throwIf' function is "
          "non zero"}},
    };
    for (const auto& c : cases) {
        const auto status = c.run(StoreClient(http_, c.connection));
        ASSERT_FALSE(status) << c.name;
        const std::string text = status.error().to_string();
        for (const auto& part : c.says)
            EXPECT_NE(text.find(part), std::string::npos) << c.name << ": " << text;
        // The message is shown as a single line, so a multi-line answer of the server has to be
        // reduced to one.
        EXPECT_EQ(text.find('\n'), std::string::npos) << c.name << ": " << text;
        EXPECT_EQ(text.find(server_->reader_password()), std::string::npos) << c.name;
    }
    ::close(silent);
}

// A reader that has what it wants stops an endless answer; the server ends the query too.
TEST_F(StoreClientTest, AReceiverThatStopsEndsTheQuery) {
    const StoreClient admin(http_, server_->admin());
    std::promise<Status> end;
    size_t rows = 0;
    StoreQuery query =
        reader().run("SELECT number FROM system.numbers FORMAT TabSeparated",
                     {.on_row = [&](std::string_view) { return ++rows < 100'000; },
                      .on_end = [&](Status status) { end.set_value(std::move(status)); }});
    // Stopping from on_row is a normal end: on_end is called, and with success. This differs from
    // cancel, after which the next test expects no call.
    const Status status = end.get_future().get();
    EXPECT_TRUE(status) << status.error().to_string();
    EXPECT_EQ(rows, 100'000u);
    // Counts running queries by id. The counting query has an id of its own, so it does not count
    // itself.
    const std::string running =
        "SELECT count() FROM system.processes WHERE query_id = " + sql_string(query.id()) +
        " FORMAT TabSeparated";
    EXPECT_TRUE(testing::wait_until([&] {
        auto left = admin.fetch_rows(running);
        return left && left->size() == 1 && left->front() == "0";
    }));
}

// A query the server would run on for minutes ends on the server when it is cancelled.
TEST_F(StoreClientTest, CancelKillsTheQueryOnTheServer) {
    const StoreClient admin(http_, server_->admin());
    bool ended = false;
    // The count is known only when all numbers are read, so no row arrives and on_row gets no
    // chance to stop the query. Cancelling is the way out.
    StoreQuery query = reader().run(
        "SELECT count() FROM system.numbers WHERE cityHash64(number) = 0 FORMAT TabSeparated",
        {.on_row = [](std::string_view) { return true; }, .on_end = [&](Status) { ended = true; }});
    const std::string running =
        "SELECT count() FROM system.processes WHERE query_id = " + sql_string(query.id()) +
        " FORMAT TabSeparated";
    // A failed lookup gives "?", which is neither "0" nor "1", so the waits below try again
    // instead of taking it for an answer.
    const auto count = [&] {
        auto rows = admin.fetch_rows(running);
        return rows && rows->size() == 1 ? rows->front() : std::string("?");
    };
    // The query must be seen running first, or a count of 0 after the cancel would prove nothing.
    ASSERT_TRUE(testing::wait_until([&] { return count() == "1"; })) << "never ran";
    query.cancel();
    EXPECT_TRUE(testing::wait_until([&] { return count() == "0"; })) << "still running";
    EXPECT_FALSE(ended);
}

// Names, labels and patterns that would break SQL built by pasting come back as they went in.
TEST_F(StoreClientTest, HostileValuesRoundTrip) {
    StoreRow row;
    row.ts_ns = (START_S + 42) * NS + 7;
    row.namespace_name = "ns`x";
    row.pod = "'; DROP TABLE x; --";
    row.container = "c\\'\"";
    row.node = std::string("n\0de", 4);
    // The length is given because the text contains a zero byte, at which a string built from the
    // bare literal would end.
    row.severity = "ERROR\r";
    row.body = std::string("tab\there\nnew line back\\slash quote' \0 nul é `tick` ]', '[", 51);
    row.labels = {{"k\\'", "v\n'"}, {"a,b", "]x["}};
    StoreRow other = row;
    // Differs from the first row by one space at the end of the pod name, so a lookup that trims
    // or matches by prefix would return two rows.
    other.pod = "'; DROP TABLE x; -- ";
    const auto inserted = server_->exec(insert_rows(HOSTILE, {row, other}, true));
    ASSERT_TRUE(inserted) << inserted.error().to_string();

    StoreSelection sel;
    sel.namespaces = {row.namespace_name};
    sel.pods = {row.pod};
    sel.containers = {row.container};
    sel.labels = {{"k\\'", "v\n'"}};
    // A literal with a quote and a zero byte, and a regex in which the escaped backslash stands
    // for one backslash. Both have to hold for the row.
    sel.filters = {{std::string("quote' \0 nul", 12), false, false, false},
                   {"back\\\\slash quote' ", true, false, false}};
    const auto rows = read(lines_query({HOSTILE, LayoutKind::PlainNanos, {}, {}}, sel, 10));
    ASSERT_TRUE(rows) << rows.error().to_string();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(key_of(rows->front()), key_of(row));
    // The count of the main table shows that nothing in the values was run as SQL against it.
    const auto still =
        reader().fetch_rows("SELECT count() FROM `logs`.`app_logs` FORMAT TabSeparated");
    ASSERT_TRUE(still) << still.error().to_string();
    EXPECT_EQ(still->front(), std::to_string(lines_.size()));
}

}  // namespace
}  // namespace trelvik::store
