// Writes realistic application log lines for tests and benchmarks: the cluster's RFC 3339
// nanosecond timestamp, mixed levels, HTTP requests with paths, IPs and durations, JSON
// payloads, SQL, text beyond ASCII, and multi-line stack traces whose continuation lines carry
// no timestamp. Lengths are mixed as in real logs: short debug lines, about a tenth of the lines
// over 200 bytes (JSON bodies, SQL statements) and some over 1 KB.
// Deterministic: the same options give the same bytes.
//
//   trelvik_loggen --lines N [--pods P] [--seed S] [--out PATH]
//
// With one pod the lines go to PATH (or standard output). With several pods, PATH is a folder
// that receives pod-0.log ... pod-<P-1>.log, each in time order and all covering the same time
// span, as the containers of a deployment write them; N counts the lines of all pods together.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"

namespace {

// splitmix64: small, fast and deterministic.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        // The state only steps by a constant and wraps at 64 bits; the mixing below shapes the
        // returned value and isn't fed back. Equal seeds therefore give equal sequences.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1; n must not be 0. The modulo favours small values very slightly, which
    // doesn't matter for ranges this small.
    uint64_t below(uint64_t n) { return next() % n; }
    // Each entry of the array is equally likely, so an entry listed more than once comes up more
    // often.
    template <class T, size_t N>
    const T& pick(const T (&items)[N]) {
        return items[below(N)];
    }

private:
    uint64_t state_;
};

constexpr const char* SERVICES[] = {"order-service", "payment-gateway", "inventory",
                                    "auth",          "checkout-api",    "notification-worker"};
constexpr const char* THREADS[] = {"main",        "http-nio-8080-exec-1", "http-nio-8080-exec-7",
                                   "scheduler-2", "kafka-consumer-0",     "pool-3-thread-4"};
constexpr const char* LOGGERS[] = {
    "c.e.orders.OrderController", "c.e.payments.PaymentClient",
    "c.e.inventory.StockService", "o.h.engine.jdbc.spi.SqlExceptionHelper",
    "c.e.auth.TokenFilter",       "o.a.kafka.clients.consumer.KafkaConsumer"};
// GET is listed three times to get 3 of 7 requests.
constexpr const char* METHODS[] = {"GET", "GET", "GET", "POST", "PUT", "DELETE", "PATCH"};
constexpr const char* PATHS[] = {"/api/v1/orders",
                                 "/api/v1/orders/{id}",
                                 "/api/v1/payments/{id}/capture",
                                 "/api/v2/inventory/items/{id}",
                                 "/healthz",
                                 "/api/v1/users/{id}/sessions",
                                 "/metrics"};
// The placeholders are filled anew for each line by append_template. A name that append_value
// doesn't know would be printed as it stands, braces included.
constexpr const char* INFO_MESSAGES[] = {
    "Order {id} created for customer {cust} with {n} items",
    "Cache refreshed: {n} entries loaded in {ms}ms",
    "Processed batch of {n} events from partition {p}",
    "User {cust} signed in from {ip}",
    "Scheduled job reconcile-stock finished, {n} items updated",
    "Lieferadresse f\u00fcr {id} ge\u00e4ndert: M\u00fcnchen, Stra\u00dfe {n}",
    "\u6ce8\u6587 {id} \u3092\u53d7\u3051\u4ed8\u3051\u307e\u3057\u305f (\u6771\u4eac\u5009\u5eab)",
};
constexpr const char* DEBUG_MESSAGES[] = {
    "Cache hit for {id}",
    "Heartbeat sent",
    "Token valid for {cust}",
    "Polling partition {p}",
};
constexpr const char* TABLES[] = {"orders", "order_items", "payments", "stock_levels", "sessions"};
constexpr const char* COLUMNS[] = {"id",         "customer_id", "status",  "created_at",
                                   "updated_at", "amount",      "currency", "warehouse_id"};
constexpr const char* WARN_MESSAGES[] = {
    "Slow query took {ms}ms: SELECT * FROM orders WHERE customer_id = ?",
    "Retrying request to payment provider (attempt {p} of 5)",
    "Connection pool almost exhausted: {n} of 50 connections in use",
};
constexpr const char* ERROR_MESSAGES[] = {
    "Request failed with status 503 from upstream {ip}",
    "Could not process order {id}: payment declined",
    "Unexpected error while reading message from partition {p}",
};
// First line of a stack trace, written after the error line and without a timestamp.
constexpr const char* EXCEPTIONS[] = {
    "java.lang.IllegalStateException: Order {id} is already closed",
    "java.net.SocketTimeoutException: Read timed out",
    "org.postgresql.util.PSQLException: connection refused"};
constexpr const char* FRAMES[] = {
    "\tat com.example.orders.OrderService.close(OrderService.java:{n})",
    "\tat com.example.orders.OrderController.update(OrderController.java:{n})",
    "\tat org.springframework.web.servlet.FrameworkServlet.service(FrameworkServlet.java:{n})",
    "\tat java.base/java.lang.Thread.run(Thread.java:{n})",
    "\tat com.zaxxer.hikari.pool.HikariPool.getConnection(HikariPool.java:{n})",
};

// Without `out` the lines go to standard output, which parse_options allows for a single pod only.
struct Options {
    uint64_t lines = 1'000'000;
    uint64_t pods = 1;
    uint64_t seed = 1;
    std::optional<std::string> out;
};

// Produces the log of one pod, with its own clock and random sequence. All choices draw from the
// same sequence, so adding, removing or moving a single draw changes the output from there on.
class LineWriter {
public:
    // Entries are 0 to `max_step_nanos` apart.
    LineWriter(uint64_t seed, int64_t start_nanos, uint64_t max_step_nanos)
        : random_(seed), nanos_(start_nanos), max_step_(max_step_nanos) {}

    // Appends the next entry (one line, or a line and its stack trace) to `out`, at most
    // `max_lines` lines of it; returns the number of lines written.
    size_t next(std::string& out, size_t max_lines) {
        // The step can be 0, so neighbouring entries may share a timestamp, but time never runs
        // backwards.
        nanos_ += int64_t(random_.below(max_step_));
        // One roll picks both the level and the kind of text, which keeps them matched: 0-61 INFO,
        // 62-83 DEBUG, 84-93 WARN, 94-99 ERROR. The limits 62, 84 and 94 appear again in the chain
        // below and must change together with it.
        const uint64_t roll = random_.below(100);
        const char* level = roll < 62 ? "INFO" : roll < 84 ? "DEBUG" : roll < 94 ? "WARN" : "ERROR";
        append_prefix(out, level);
        // Shares of the INFO entries, in percent of all entries: 25 requests, 11 short JSON, 5
        // large JSON and 21 plain messages.
        if (roll < 25) {
            append_request(out);
        } else if (roll < 36) {
            append_json(out);
        } else if (roll < 41) {
            append_large_json(out);
        } else if (roll < 62) {
            append_template(out, random_.pick(INFO_MESSAGES));
        } else if (roll < 84) {
            append_template(out, random_.pick(DEBUG_MESSAGES));
        } else if (roll < 89) {
            append_template(out, random_.pick(WARN_MESSAGES));
        } else if (roll < 94) {
            append_sql(out);
        } else {
            append_template(out, random_.pick(ERROR_MESSAGES));
        }
        out.push_back('\n');
        // One error in six carries a stack trace, whose lines have no timestamp.
        if (roll < 99 || max_lines < 2) return 1;
        // Reached only with a roll of 99 and room for at least two lines, so the exception line
        // always fits and the subtraction below can't wrap.
        append_template(out, random_.pick(EXCEPTIONS));
        out.push_back('\n');
        // 3 to 7 frames, cut to the room left after the error and exception lines: with max_lines
        // = 4 at most 2 frames are written, with 2 none.
        const size_t frames = std::min<size_t>(3 + random_.below(5), max_lines - 2);
        for (size_t i = 0; i < frames; ++i) {
            append_template(out, random_.pick(FRAMES));
            out.push_back('\n');
        }
        return 2 + frames;
    }

private:
    void append_prefix(std::string& out, const char* level) {
        // Nine fractional digits, the nanosecond form.
        out += trelvik::to_rfc3339(trelvik::DateTime::from_nanos(nanos_), 9);
        out += ' ';
        out += level;
        out += " [";
        out += random_.pick(THREADS);
        out += "] ";
        out += random_.pick(LOGGERS);
        out += " - ";
    }
    void append_request(std::string& out) {
        const char* method = random_.pick(METHODS);
        // 85 % get status 200, 7 % 201, 5 % 404 and 3 % 500. The level is already written by then,
        // so a 500 also stands on an INFO line.
        const uint64_t status_roll = random_.below(100);
        const int status = status_roll < 85   ? 200
                           : status_roll < 92 ? 201
                           : status_roll < 97 ? 404
                                              : 500;
        out += method;
        out += ' ';
        append_template(out, random_.pick(PATHS));
        out += " status=" + std::to_string(status) + " duration=";
        append_duration(out);
        out += " client=";
        append_ip(out);
        out += " bytes=" + std::to_string(200 + random_.below(40000));
    }
    void append_json(std::string& out) {
        // The JSON's own braces pass through append_template because their content is no known
        // key. "{n}.{p}9" makes an amount with two decimals: 42 and 3 give 42.39.
        append_template(out,
                        "event published {\"type\":\"order.updated\",\"orderId\":\"{id}\","
                        "\"amount\":{n}.{p}9,\"currency\":\"EUR\"}");
    }
    // A JSON body with a list of items: 250 bytes to over 1 KB.
    void append_large_json(std::string& out) {
        out += "order payload {\"orderId\":\"";
        append_value(out, "id");
        out += "\",\"customer\":{\"id\":\"";
        append_value(out, "cust");
        out += "\",\"name\":\"Zo\u00eb M\u00fcller\"},\"items\":[";
        // The inner draw comes first: one body in eight gets 1 to 24 items, the others 1 to 5.
        // This gives a few very long lines among many of moderate length.
        const uint64_t items = 1 + random_.below(random_.below(8) == 0 ? 24 : 5);
        for (uint64_t i = 0; i < items; ++i) {
            if (i > 0) out += ',';
            append_template(out, "{\"sku\":\"SKU-{n}\",\"qty\":{p},\"price\":{n}.{p}9}");
        }
        out += "]}";
    }
    // A slow statement with a column list and an IN list: 200 bytes to about 1.5 KB.
    void append_sql(std::string& out) {
        append_template(out, "Slow query took {ms}ms: SELECT ");
        // 3 to 8 columns, drawn independently, so a name can occur twice.
        const uint64_t columns = 3 + random_.below(6);
        for (uint64_t i = 0; i < columns; ++i) {
            if (i > 0) out += ", ";
            out += random_.pick(COLUMNS);
        }
        out += " FROM ";
        out += random_.pick(TABLES);
        out += " WHERE id IN (";
        // One statement in five gets 4 to 123 ids, the others 4 to 23. An id with its separator
        // takes 12 bytes, so 123 of them come to nearly 1.5 KB.
        const uint64_t ids = 4 + random_.below(random_.below(5) == 0 ? 120 : 20);
        for (uint64_t i = 0; i < ids; ++i) {
            if (i > 0) out += ", ";
            append_value(out, "id");
        }
        out += ") ORDER BY created_at DESC";
    }
    // Replaces {id}, {cust}, {n}, {ms}, {p} and {ip} with random values; other braces stay.
    void append_template(std::string& out, std::string_view text) {
        // Each round copies the text before the next brace, then either replaces a placeholder or
        // copies the brace itself. `text` shrinks every time, so the loop ends.
        while (!text.empty()) {
            const size_t open = text.find('{');
            if (open == std::string_view::npos) break;
            out.append(text.substr(0, open));
            text.remove_prefix(open);
            // For "{id}" close is 3 and the key is the 2 characters between the braces. Without a
            // closing brace the key is empty, which append_value refuses, so the brace is copied
            // literally.
            const size_t close = text.find('}');
            const std::string_view key =
                text.substr(1, close == std::string_view::npos ? 0 : close - 1);
            if (!append_value(out, key)) {
                out.push_back('{');
                // Skips only the brace, not the text up to `close`, because a placeholder may
                // follow inside. In {"orderId":"{id}"} the first try reads the key as
                // "orderId":"{id with its quotes and fails; the next one starts at {id}.
                text.remove_prefix(1);
                continue;
            }
            // A known key is never empty, so `close` was found and the sum can't wrap.
            text.remove_prefix(close + 1);
        }
        out.append(text);
    }
    // Appends a random value for the key. An unknown key returns false with nothing written and no
    // random number drawn.
    bool append_value(std::string& out, std::string_view key) {
        if (key == "id") {
            // 100000 to 999999, so that ids have the same width throughout.
            out += "ord-" + std::to_string(100000 + random_.below(900000));
        } else if (key == "cust") {
            out += "cust-" + std::to_string(1000 + random_.below(9000));
        } else if (key == "n") {
            out += std::to_string(1 + random_.below(500));
        } else if (key == "ms") {
            out += std::to_string(random_.below(3000));
        } else if (key == "p") {
            // A single digit, which the JSON amounts rely on for their two decimals.
            out += std::to_string(random_.below(10));
        } else if (key == "ip") {
            append_ip(out);
        } else {
            return false;
        }
        return true;
    }
    void append_ip(std::string& out) {
        // The last part is 1 to 254, leaving out 0 and 255.
        out += "10." + std::to_string(random_.below(256)) + '.' +
               std::to_string(random_.below(256)) + '.' + std::to_string(1 + random_.below(254));
    }
    void append_duration(std::string& out) {
        // One request in ten may take up to 5 s, the others stay below 80 ms.
        const uint64_t micros = random_.below(random_.below(10) == 0 ? 5'000'000 : 80'000);
        // Cuts to one decimal without rounding: 12345 µs gives 12 and 123 % 10 = 3, so "12.3ms".
        out += std::to_string(micros / 1000) + '.' + std::to_string(micros / 100 % 10) + "ms";
    }

    Random random_;
    // Time of the latest entry, in nanoseconds since the Unix epoch.
    int64_t nanos_;
    // Exclusive upper bound of a step; must not be 0, as it is passed to below().
    uint64_t max_step_;
};

// Accepts plain decimal digits only. Empty text, a sign, a space or a value beyond 64 bits gives
// an error code, and the end check refuses leftovers as in "12x".
std::optional<uint64_t> parse_number(std::string_view text) {
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Reads pairs of flag and value; a repeated flag keeps its last value. Anything not understood
// gives nullopt, which main answers with the usage text.
std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const std::string_view value = argv[++i];
        // Handled before the number is parsed, since a path needn't be one.
        if (flag == "--out") {
            options.out = std::string(value);
            continue;
        }
        const auto number = parse_number(value);
        if (!number) return std::nullopt;
        if (flag == "--lines") {
            options.lines = *number;
        } else if (flag == "--pods") {
            options.pods = *number;
        } else if (flag == "--seed") {
            options.seed = *number;
        } else {
            return std::nullopt;
        }
    }
    // Zero pods would make main divide by zero when it picks the next pod, and several pods need a
    // folder to write to.
    if (options.pods == 0 || (options.pods > 1 && !options.out)) return std::nullopt;
    return options;
}

// Closes what main opened but leaves standard output alone, so both can be held in the same File
// type.
struct FileCloser {
    void operator()(FILE* file) const {
        if (file && file != stdout) std::fclose(file);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

// Exits with 2 for bad options and 1 when an output file can't be opened.
int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: %s --lines N [--pods P] [--seed S] [--out PATH]\n"
                     "  with P > 1, PATH is a folder for pod-0.log ... pod-<P-1>.log\n",
                     argv[0]);
        return 2;
    }
    constexpr int64_t START = 1714557600LL * 1'000'000'000;  // 2024-05-01T10:00:00Z
    std::vector<File> files;
    // `files`, `writers` and `buffers` are parallel: index i belongs to pod i. Each writer's seed
    // is the option times 1000003 plus the pod number, so seed 1 gives pod 2 the seed 1000005 and
    // the pods write different lines.
    std::vector<LineWriter> writers;
    // An existing folder is fine. For a single pod no folder is created, so the parent of PATH
    // must exist.
    if (options->pods > 1) std::filesystem::create_directories(*options->out);
    for (uint64_t pod = 0; pod < options->pods; ++pod) {
        FILE* file = stdout;
        if (options->out) {
            const auto path = options->pods > 1 ? std::filesystem::path(*options->out) /
                                                      ("pod-" + std::to_string(pod) + ".log")
                                                : std::filesystem::path(*options->out);
            // Replaces the content of an existing file.
            file = std::fopen(path.c_str(), "wb");
            if (!file) {
                std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(errno));
                return 1;
            }
        }
        // Owned from here on, so the files opened so far are closed if a later one can't be.
        files.emplace_back(file);
        // Each pod writes as often as the others, so that together they write as densely as
        // a single pod would: a pod's own lines are P times further apart.
        writers.emplace_back(options->seed * 1000003 + pod, START, 2'000'000 * options->pods);
    }
    std::vector<std::string> buffers(options->pods);
    uint64_t written = 0;
    // The pods take turns entry by entry, which keeps their clocks close together. With 0 lines
    // the loop doesn't run and the files stay empty.
    for (uint64_t turn = 0; written < options->lines; ++turn) {
        const size_t pod = turn % options->pods;
        // The loop condition leaves at least one line to write, and passing on the remainder cuts
        // a last stack trace short, so the total comes out exactly as asked.
        written += writers[pod].next(buffers[pod], options->lines - written);
        // Written out in pieces of just over 1 MiB, which bounds the memory per pod and saves a
        // call for each line.
        if (buffers[pod].size() > (1 << 20)) {
            std::fwrite(buffers[pod].data(), 1, buffers[pod].size(), files[pod].get());
            buffers[pod].clear();
        }
    }
    // Writes what is left in the buffers; the files are closed only when `files` goes out of scope
    // after this.
    for (size_t pod = 0; pod < buffers.size(); ++pod)
        std::fwrite(buffers[pod].data(), 1, buffers[pod].size(), files[pod].get());
    return 0;
}
