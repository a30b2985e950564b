// The log store client against a real server (the system's clickhouse-server, started as the
// tests start it): `rows` log lines of 20 pods in 4 namespaces over a day are loaded once into
// a plain-layout table, then each query runs through StoreClient with every row parsed into a
// record, as a reader would. For each query: rows, the viewer's wall time, the server's own
// time (system.query_log, whole milliseconds) and their ratio, judged against the goal that the
// viewer adds at most 20 % to the server's time. `SELECT 1` first shows what every query costs
// around the server's work (connection, request, the engine's wake-up). The last query streams
// every row, so its rows/s is the client's reading rate. Then a log over the store takes every
// row oldest first into its table (the processor stores and indexes them, as a tab does):
// rows/s into the table, judged against 500 k rows/s, beside the server's time for that query.
//
//   trelvik_bench_store [--rows 10000000]
//
// 10 M rows load in well under a minute; the table then holds them all (a few GB).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "processing/record_arena.hpp"
#include "runtime/runtime.hpp"
#include "sources/store/store_client.hpp"
#include "sources/store/store_row.hpp"
#include "sources/store_log.hpp"
#include "store_server.hpp"
#include "support/wait.hpp"

namespace trelvik::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace store;

constexpr int64_t START_S = 1799078400;
constexpr int PODS = 20;
constexpr int DAY_S = 86'400;
// The goals: the viewer's time over the server's, and rows per second into the table.
constexpr double GOAL_RATIO = 1.2;
constexpr double GOAL_TABLE_ROWS_PER_S = 500'000;
const TableRef TABLE{"logs", "app_logs"};

std::string namespace_of(int pod) { return fmt::format("team-{}", pod % 4); }
std::string pod_of(int pod) { return fmt::format("svc-{}-7d9f8b6c4-x{:02}k4p", pod % 4, pod); }

std::string body_of(int64_t i) {
    switch (i % 6) {
        case 0:
            return fmt::format("{{\"level\":\"info\",\"msg\":\"request served\",\"path\":"
                               "\"/api/cart/{}\",\"status\":200,\"duration_ms\":{}}}",
                               i, i % 300);
        case 1:
            return fmt::format("{{\"level\":\"error\",\"msg\":\"upstream timeout after {} ms\"}}",
                               1000 + i % 900);
        case 2:
            return fmt::format("java.lang.IllegalStateException: cart {} is locked\\n\\tat "
                               "com.shop.cart.CartService.checkout(CartService.java:118)",
                               i);
        case 3: return fmt::format("Bestellung bestätigt für Jürgen – 注文確認 ✓ id={}", i);
        case 4: return "payload=" + std::string(1100, char('a' + i % 26));
        default: return "GET /healthz 200 0.4ms";
    }
}

// Rows [first, first + count) as TabSeparated text for the plain layout.
std::string rows_text(int64_t first, int64_t count, int64_t total) {
    std::string text;
    for (int64_t i = first; i < first + count; ++i) {
        const int pod = int(i % PODS);
        const int64_t ts_ns = START_S * 1'000'000'000 + i * (int64_t(DAY_S) * 1'000'000'000 / total);
        const time_t secs = ts_ns / 1'000'000'000;
        std::tm civil{};
        gmtime_r(&secs, &civil);
        char when[32];
        std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &civil);
        text += fmt::format("{}\t{}\t{}\t{}\tapp\tnode-{}\t{}\t{}\t['app','tier']\t['svc-{}','{}']\n",
                            when, ts_ns % 1'000'000'000, namespace_of(pod), pod_of(pod), pod % 3,
                            i % 6 == 1 ? "ERROR" : "INFO", body_of(i), pod % 4,
                            pod % 2 ? "backend" : "frontend");
    }
    return text;
}

struct Measured {
    uint64_t rows = 0;
    double viewer_ms = 0;
    std::string error;
};

Measured run_query(const StoreClient& client, std::string sql, bool lines, std::string& id) {
    Measured measured;
    std::promise<Status> end;
    const auto start = Clock::now();
    StoreQuery query = client.run(std::move(sql), {
        .on_row = [&](std::string_view row) {
            if (lines && !parse_store_row(row)) return false;
            ++measured.rows;
            return true;
        },
        .on_end = [&](Status status) { end.set_value(std::move(status)); },
    });
    id = query.id();
    const Status status = end.get_future().get();
    measured.viewer_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!status) measured.error = status.error().to_string();
    return measured;
}

// The server's own time for the query, from its query log.
double server_ms(const StoreClient& admin, const std::string& id) {
    double ms = -1;
    testing::wait_until(
        [&] {
            (void)admin.fetch_rows("SYSTEM FLUSH LOGS");
            auto rows = admin.fetch_rows(
                "SELECT query_duration_ms FROM system.query_log WHERE type = 2 AND query_id = " +
                sql_string(id) + " FORMAT TabSeparated");
            if (!rows || rows->empty()) return false;
            ms = std::atof(rows->front().c_str());
            return true;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(50));
    return ms;
}

// Every row through a log over the store into its table; the server's time from its query log.
int into_table(std::shared_ptr<net::HttpClient> http, const testing::StoreServer& server,
               const StoreClient& admin, int64_t total) {
    auto runtime = Runtime::create();
    if (!runtime) return std::fprintf(stderr, "%s\n", runtime.error().to_string().c_str()), 1;
    StoreLogRequest request;
    request.http = std::move(http);
    request.connection = server.reader();
    request.name = "bench";
    request.table = TABLE;
    request.max_lines = uint64_t(total);
    const auto start = Clock::now();
    auto log = open_store_log(**runtime, std::move(request), LogSetup{});
    testing::wait_until(
        [&] {
            const auto rows = log->source_status().streams;
            return rows.size() == 1 && (rows[0].state == StreamState::Ended ||
                                        rows[0].state == StreamState::Failed);
        },
        std::chrono::minutes(10), std::chrono::milliseconds(1));
    std::promise<void> stored;
    (void)log->commands().checkpoint([&] { stored.set_value(); });
    stored.get_future().wait();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const auto row = log->source_status().streams.at(0);
    const size_t lines = log->snapshot().all().size();
    if (row.state == StreamState::Failed) {
        std::printf("%-32s failed: %s\n", "all lines into the table", row.last_error.c_str());
        return 1;
    }
    // The query's id is the store log's own; its time is the newest oldest-first query's.
    double server_time = -1;
    testing::wait_until(
        [&] {
            (void)admin.fetch_rows("SYSTEM FLUSH LOGS");
            auto rows = admin.fetch_rows(
                "SELECT query_duration_ms FROM system.query_log WHERE type = 2 AND query LIKE "
                "'%ORDER BY _trelvik_ts, _trelvik_key LIMIT%' ORDER BY event_time DESC LIMIT 1 "
                "FORMAT TabSeparated");
            if (!rows || rows->empty()) return false;
            server_time = std::atof(rows->front().c_str());
            return true;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(50));
    const double rate = double(lines) * 1000.0 / ms;
    std::printf("%-32s %10zu %10.1f %10.1f %7.2f %12.0f  %s\n", "all lines into the table", lines,
                ms, server_time, server_time > 0 ? ms / server_time : 0.0, rate,
                rate >= GOAL_TABLE_ROWS_PER_S ? "met (>= 500 k rows/s)" : "missed (< 500 k rows/s)");
    return 0;
}

int run(int64_t total) {
    auto http = net::HttpClient::create();
    if (!http) return std::fprintf(stderr, "%s\n", http.error().to_string().c_str()), 1;
    auto server = testing::StoreServer::start(*http, {.query_log = true});
    if (!server) return std::fprintf(stderr, "%s\n", server.error().to_string().c_str()), 1;
    const auto& s = **server;
    const std::vector<std::string> setup = {
        "CREATE DATABASE logs",
        "CREATE TABLE logs.app_logs (ts DateTime, ts_nsec UInt32, namespace String, pod String, "
        "container String, node String, severity String, body String, labels Nested(key String, "
        "value String)) ENGINE = MergeTree PARTITION BY toDate(ts) ORDER BY (namespace, pod, ts, "
        "ts_nsec)"};
    for (const auto& sql : setup) {
        if (auto done = s.exec(sql); !done) {
            return std::fprintf(stderr, "%s\n", done.error().to_string().c_str()), 1;
        }
    }
    const auto load_start = Clock::now();
    constexpr int64_t CHUNK = 200'000;
    for (int64_t first = 0; first < total; first += CHUNK) {
        auto done = s.exec("INSERT INTO logs.app_logs FORMAT TabSeparated\n" +
                           rows_text(first, std::min(CHUNK, total - first), total));
        if (!done) return std::fprintf(stderr, "%s\n", done.error().to_string().c_str()), 1;
    }
    std::printf("loaded %lld rows in %.1f s\n", static_cast<long long>(total),
                std::chrono::duration<double>(Clock::now() - load_start).count());

    const StoreClient reader(*http, s.reader());
    const StoreClient admin(*http, s.admin());
    auto layout = reader.detect_layout(TABLE);
    if (!layout) return std::fprintf(stderr, "%s\n", layout.error().to_string().c_str()), 1;

    StoreSelection pod;
    pod.pods = {pod_of(7)};
    StoreSelection hour;
    hour.namespaces = {namespace_of(1)};
    hour.from_ns = (START_S + 12 * 3600) * 1'000'000'000;
    hour.to_ns = *hour.from_ns + int64_t(3600) * 1'000'000'000;
    StoreSelection regex = hour;
    regex.filters = {{"upstream timeout after 1[0-4]\\d\\d ms", true, false, false}};
    struct Query {
        const char* name;
        std::string sql;
        bool lines;
    };
    const std::vector<Query> queries = {
        {"SELECT 1 (a query's fixed cost)", "SELECT 1 FORMAT TabSeparated", false},
        {"newest 10,000 lines of a pod", lines_query(*layout, pod, 10'000), true},
        {"one hour of a namespace", lines_query(*layout, hour, 10'000'000), true},
        {"a regex over the hour", lines_query(*layout, regex, 10'000'000), true},
        {"timeline over all rows", timeline_query(*layout, {}), false},
        {"pod facet over all rows", facet_query(*layout, {}, {FacetField::Kind::Pod, ""}), false},
        {"all lines, newest first", lines_query(*layout, {}, uint64_t(total)), true},
    };
    std::printf("%-32s %10s %10s %10s %7s %12s  %s\n", "query", "rows", "viewer ms", "server ms",
                "ratio", "rows/s", "goal");
    for (const auto& q : queries) {
        std::string id;
        const auto measured = run_query(reader, q.sql, q.lines, id);
        if (!measured.error.empty()) {
            std::printf("%-32s failed: %s\n", q.name, measured.error.c_str());
            continue;
        }
        const double server = server_ms(admin, id);
        const double ratio = server > 0 ? measured.viewer_ms / server : 0.0;
        // A query the server answers within its clock's millisecond has no ratio to judge.
        const char* goal = server <= 0 ? "-" : ratio <= GOAL_RATIO ? "met (<= 1.20)" : "missed";
        std::printf("%-32s %10llu %10.1f %10.1f %7.2f %12.0f  %s\n", q.name,
                    static_cast<unsigned long long>(measured.rows), measured.viewer_ms, server,
                    ratio, double(measured.rows) * 1000.0 / measured.viewer_ms, goal);
    }
    return into_table(*http, s, admin, total);
}

}  // namespace
}  // namespace trelvik::bench

int main(int argc, char** argv) {
    // As the program does: freed heap tops stay mapped for the pipeline's batches.
    trelvik::tune_allocator();
    int64_t rows = 10'000'000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoll(argv[i + 1]);
    }
    if (rows <= 0) return std::fprintf(stderr, "usage: trelvik_bench_store [--rows N]\n"), 2;
    return trelvik::bench::run(rows);
}
