// Custom column sets in the processor, driven message by message on one thread (no channel, no
// reader), so the figures are the processor's own cost per line:
//
//   trelvik_bench_columns [lines] [figure]   (default 5,000,000 lines, every figure)
//     ingest_plain_json     JSON lines, no column set
//     ingest_json_columns   the same lines with a JSON column set of five fields (two facets)
//     apply_regex_columns   a regex column set applied to the stored lines (five groups, a facet)
//
// Lines look like service logs: RFC 3339 prefix, one JSON object per line with a level, a
// message of mixed length (a tenth over 200 bytes, some over 1 KB, some beyond ASCII), a nested
// http object, an array; every twentieth line is a stack-trace line that is not JSON.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "processing/log_processor.hpp"
#include "processing/record_arena.hpp"

namespace trelvik {
namespace {

using Clock = std::chrono::steady_clock;

void report(const char* name, double value, const char* unit) {
    std::printf("%s %.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

std::vector<std::string> make_lines(size_t count) {
    static const char* LEVELS[] = {"info", "info", "info", "debug", "warn", "error"};
    static const char* WORDS[] = {"order", "payment", "zählung", "user", "cache", "途中", "retry"};
    std::vector<std::string> lines;
    lines.reserve(count);
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i < count; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        char stamp[48];
        std::snprintf(stamp, sizeof stamp, "2024-05-01T%02d:%02d:%02d.%09dZ ", int(i / 3600000 % 24),
                      int(i / 60000 % 60), int(i / 1000 % 60), int(i % 1000) * 1000000);
        std::string line = stamp;
        if (i % 20 == 19) {
            line += "\tat com.example.orders.Service.handle(Service.java:" + std::to_string(x % 900) + ")";
        } else {
            std::string msg = std::string("handled ") + WORDS[x % 7] + " request " + std::to_string(x % 100000);
            if (x % 10 == 0) msg += " body=" + std::string(180 + x % 1100, 'q');
            line += R"({"ts":")" + std::string(stamp, 30) + R"(","level":")" + LEVELS[x % 6] +
                    R"(","msg":")" + msg + R"(","http":{"status":)" + std::to_string(x % 7 ? 200 : 503) +
                    R"(,"path":"/api/v1/orders/)" + std::to_string(x % 997) + R"("},"tags":["a","b"]})";
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

struct Log {
    std::pair<WorkerSender, WorkerReceiver> channel = make_channel<WorkerMsg>(WORKER_CHANNEL_CAPACITY);
    SharedSearchSvc search_svc =
        std::make_shared<RwLocked<SearchSvc>>(std::vector<SearchRef>{});
    SharedLogList log_data = make_log_list();
    SharedLogList filtered = make_log_list();
    LogProcessor processor{search_svc, log_data, filtered};

    void send(WorkerMsg message) { processor.handle(message); }
};

// Seconds to feed every line in reader-sized batches.
double ingest(Log& log, const std::vector<std::string>& lines) {
    const auto start = Clock::now();
    LineBatches batches;
    for (size_t i = 0; i < lines.size(); ++i) {
        batches.append(lines[i]);
        if (i % 4096 == 4095 || i + 1 == lines.size())
            for (auto& batch : batches.take()) log.send(WorkerMsg(std::move(batch)));
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace
}  // namespace trelvik

int main(int argc, char** argv) {
    trelvik::tune_allocator();
    using namespace trelvik;
    const size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 5'000'000;
    // A figure's name as the second argument runs that one alone (for a profiler).
    const std::string only = argc > 2 ? argv[2] : "";
    const auto wanted = [&](const char* name) { return only.empty() || only == name; };
    const auto lines = make_lines(count);
    if (wanted("ingest_plain_json")) {
        Log log;
        report("ingest_plain_json", double(count) / ingest(log, lines), "lines/s");
    }
    if (wanted("ingest_json_columns")) {
        Log log;
        log.send(ColumnConfig{Regex::compile("").value(), {"level", "http.status"},
                              std::vector<std::string>{"ts", "level", "msg", "http.status", "http.path"}});
        report("ingest_json_columns", double(count) / ingest(log, lines), "lines/s");
    }
    if (wanted("apply_regex_columns")) {
        Log log;
        ingest(log, lines);
        const auto regex =
            Regex::compile(
                R"re(^\{"ts":"(?<ts>[^"]*)","level":"(?<level>\w+)","msg":"(?<msg>[^"]*)","http":\{"status":(?<status>\d+),"path":"(?<path>[^"]*)")re")
                .value();
        const auto start = Clock::now();
        log.send(ColumnConfig{regex, {"level"}, std::nullopt});
        report("apply_regex_columns",
               std::chrono::duration<double>(Clock::now() - start).count(), "s");
    }
}
