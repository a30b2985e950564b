// Ingest of files in each line format the table reads, with the built-in
// "Errors" search active: one generated file per format (realistic line
// lengths, some over 1 KB, non-ASCII text, stack traces where the format has
// them) opened as a file log, timed until every line is stored. Also the time a
// source takes to choose its format from its first lines.
//
//   trelvik_bench_formats [lines per format]      (default 1,000,000)
//
// Prints one row per format: lines/s, MB/s and the detection time. Files go to
// a temporary folder that is removed at the end.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "processing/log_format.hpp"
#include "processing/record_arena.hpp"
#include "sources/kube_svc.hpp"

namespace trelvik {
namespace {

using Clock = std::chrono::steady_clock;

// 2027-01-04T10:00:00Z, and one record per millisecond after it.
constexpr int64_t START = 1799056800;

// One generated log record in neutral form, which each writer turns into its own text format. The
// writers use the first letter of level on its own, so the level names must keep different first
// letters.
struct Record {
    int64_t secs;
    unsigned millis;
    // Microseconds within the millisecond (0 to 999), not within the second. Writers print it as
    // three digits right after millis, so millis 1 and micros 7 become .001007.
    unsigned micros;
    const char* level;  // "INFO", "ERROR", ...
    std::string message;
    bool trace;  // followed by a stack trace
};

// A message of a realistic length: mostly short, some medium, one in 64 over 1
// KB.
std::string message_of(size_t i) {
    static const char* TEXTS[] = {
        "GET /api/orders/4711 200 took 12ms",
        "cache miss for SKU-1188, loading from the database",
        "Bestellung übermittelt an Lager Köln, Kunde Müller",
        "upstream connect error or disconnect/reset before headers: connection "
        "timeout",
        "user 日本語 logged in from 10.0.0.7",
        "retrying request 3/5 after 250ms backoff",
    };
    // The text depends on i alone, so every family gets the same messages and the rows can be
    // compared. No text holds a newline, which keeps a message on one line.
    std::string text = TEXTS[i % 6];
    if (i % 8 == 3)
        text += " payload={\"items\":[1,2,3],\"note\":\"" + std::string(120, 'n') + "\"}";
    if (i % 64 == 7) text += " dump=" + std::string(1200, 'd');
    return text;
}

// Builds record i from its index alone, so runs repeat exactly. Record 1500 is at START + 1 s,
// millis 500, micros 500 (10,500 % 1000).
Record record_of(size_t i) {
    const char* level = "INFO";
    if (i % 10 == 4) level = "DEBUG";
    // Later tests win over earlier ones: record 34 matches both DEBUG (34 % 10 == 4) and WARN (34
    // % 25 == 9) and ends up WARN.
    if (i % 25 == 9) level = "WARN";
    // The trace condition i % 200 == 17 is a subset of this one, so a trace follows only ERROR
    // records, one in four of them: 17 has one; 67, 117 and 167 do not.
    if (i % 50 == 17) level = "ERROR";
    return {START + int64_t(i / 1000),
            unsigned(i % 1000),
            unsigned(i * 7 % 1000),
            level,
            message_of(i),
            i % 200 == 17};
}

// Formats a second count as UTC through strftime, which has no fraction of a second, so callers
// add millis and micros themselves. The result must fit in 64 bytes with its terminator.
std::string civil(int64_t secs, const char* pattern) {
    const time_t t = time_t(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char out[64];
    std::strftime(out, sizeof out, pattern, &tm);
    return out;
}

// Looks at the first letter only, and anything but D, W or E becomes info. It returns string
// literals, so the pointer stays valid after the call.
const char* lower(const char* level) {
    if (level[0] == 'D') return "debug";
    if (level[0] == 'W') return "warn";
    if (level[0] == 'E') return "error";
    return "info";
}

// Appends five lines that carry no timestamp, so a record with a trace takes six lines in the
// file.
void java_trace(std::string& out) {
    out += "java.lang.IllegalStateException: payment gateway unavailable\n";
    out += "\tat com.shop.pay.Gateway.charge(Gateway.java:88)\n";
    out += "\tat com.shop.orders.OrderService.place(OrderService.java:141)\n";
    out += "Caused by: java.net.SocketTimeoutException: Read timed out\n";
    out += "\t... 42 more\n";
}

using Writer = std::function<void(const Record&, std::string&)>;

// A line format under test: the label printed in the report, and the writer that appends one
// record to the text. A writer must append, not assign, and must end each line with a newline,
// because the line count and the detection split depend on it.
struct Family {
    const char* name;
    Writer write;
};

std::vector<Family> families() {
    return {
        {"cluster RFC 3339 (9 digits)",
         [](const Record& r, std::string& out) {
             char stamp[64];
             // The string from civil is a temporary that lives until the end of this whole
             // statement, so its c_str() is valid during the call. The literal 000 fills the
             // fraction up to nine digits.
             std::snprintf(stamp, sizeof stamp, "%s.%03u%03u000Z ",
                           civil(r.secs, "%Y-%m-%dT%H:%M:%S").c_str(), r.millis, r.micros);
             out += stamp + std::string(r.level) + " " + r.message + "\n";
         }},
        {"log4j / logback",
         [](const Record& r, std::string& out) {
             char stamp[64];
             std::snprintf(stamp, sizeof stamp, "%s,%03u ",
                           civil(r.secs, "%Y-%m-%d %H:%M:%S").c_str(), r.millis);
             out += stamp + std::string(r.level) + " [http-nio-8080-exec-3] c.s.orders.Service - " +
                    r.message + "\n";
             if (r.trace) java_trace(out);
         }},
        {"Python logging",
         [](const Record& r, std::string& out) {
             char stamp[64];
             std::snprintf(stamp, sizeof stamp, "%s,%03u - ",
                           civil(r.secs, "%Y-%m-%d %H:%M:%S").c_str(), r.millis);
             out += stamp + std::string("payments.worker - ") + r.level + " - " + r.message + "\n";
             // This trace adds three lines, so the record takes four.
             if (r.trace)
                 out +=
                     "Traceback (most recent call last):\n  File \"app.py\", line "
                     "3, in <module>\n"
                     "ZeroDivisionError: division by zero\n";
         }},
        {"Spring Boot",
         [](const Record& r, std::string& out) {
             char stamp[64];
             // The clock is moved by 3600 s to match the +01:00 offset, so 10:00:00Z is written as
             // 11:00:00+01:00 and stays the same instant. The result is 63 characters, which with
             // the terminator fills stamp exactly; a longer field needs a larger buffer.
             std::snprintf(stamp, sizeof stamp, "%s.%03u+01:00 %5s 4242 --- [           main] ",
                           civil(r.secs + 3600, "%Y-%m-%dT%H:%M:%S").c_str(), r.millis, r.level);
             out += stamp + std::string("o.s.b.w.e.tomcat.TomcatWebServer : ") + r.message + "\n";
             if (r.trace) java_trace(out);
         }},
        {"syslog RFC 3164",
         [](const Record& r, std::string& out) {
             // This stamp has neither year nor fraction, so 1,000 records in a row share it. %e
             // pads the day with a space, as in "Jan  4". The level is not written.
             out += civil(r.secs, "%b %e %H:%M:%S") + " web-3 app[4242]: " + r.message + "\n";
         }},
        {"syslog RFC 5424",
         [](const Record& r, std::string& out) {
             char stamp[96];
             // The number in angle brackets is facility * 8 + severity: 11 is user (1) with error
             // (3), 14 is user with informational (6). WARN and DEBUG records also get 14.
             std::snprintf(stamp, sizeof stamp, "<%d>1 %s.%03uZ web-3 app 4242 - - ",
                           r.level[0] == 'E' ? 11 : 14, civil(r.secs, "%Y-%m-%dT%H:%M:%S").c_str(),
                           r.millis);
             out += stamp + r.message + "\n";
         }},
        {"access log (combined)",
         [](const Record& r, std::string& out) {
             // Message and level are left out here, so this family has no long lines; only the
             // number in the path changes with millis.
             out += "10.0.0.7 - - [" + civil(r.secs, "%d/%b/%Y:%H:%M:%S") +
                    " +0000] \"GET /api/orders/" + std::to_string(r.millis) +
                    " HTTP/1.1\" 200 2326 \"https://shop.example/cart\" "
                    "\"Mozilla/5.0 (X11; "
                    "Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0\"\n";
         }},
        {"Apache error log",
         [](const Record& r, std::string& out) {
             char stamp[96];
             // The year comes after the fraction in this format, so civil is called twice, once
             // for each side of it.
             std::snprintf(stamp, sizeof stamp, "[%s.%03u%03u %s] [core:%s] [pid 4242:tid 140] ",
                           civil(r.secs, "%a %b %d %H:%M:%S").c_str(), r.millis, r.micros,
                           civil(r.secs, "%Y").c_str(), lower(r.level));
             out += stamp + r.message + "\n";
         }},
        {"klog",
         [](const Record& r, std::string& out) {
             char stamp[96];
             std::snprintf(stamp, sizeof stamp, "%c%s.%03u%03u       1 controller.go:42] ",
                           r.level[0], civil(r.secs, "%m%d %H:%M:%S").c_str(), r.millis, r.micros);
             out += stamp + r.message + "\n";
         }},
        {"Ruby Logger",
         [](const Record& r, std::string& out) {
             char stamp[96];
             std::snprintf(stamp, sizeof stamp, "%c, [%s.%03u%03u #4242] %5s -- app: ", r.level[0],
                           civil(r.secs, "%Y-%m-%dT%H:%M:%S").c_str(), r.millis, r.micros, r.level);
             out += stamp + r.message + "\n";
         }},
        {"Go log",
         [](const Record& r, std::string& out) {
             char stamp[64];
             std::snprintf(stamp, sizeof stamp, "%s.%03u%03u ",
                           civil(r.secs, "%Y/%m/%d %H:%M:%S").c_str(), r.millis, r.micros);
             out += stamp + std::string("main.go:88: ") + r.message + "\n";
         }},
        {"logcat",
         [](const Record& r, std::string& out) {
             char stamp[64];
             std::snprintf(stamp, sizeof stamp, "%s.%03u  1234  5678 %c ",
                           civil(r.secs, "%m-%d %H:%M:%S").c_str(), r.millis, r.level[0]);
             out += stamp + std::string("ActivityManager: ") + r.message + "\n";
         }},
        {"yymmdd hh:mm:ss",
         [](const Record& r, std::string& out) {
             out += civil(r.secs, "%y%m%d %H:%M:%S") + " [" + r.level + "] InnoDB: " + r.message +
                    "\n";
         }},
        {"yyyymmdd-hh:mm:ss:SSS",
         [](const Record& r, std::string& out) {
             char stamp[64];
             std::snprintf(stamp, sizeof stamp, "%s:%03u ",
                           civil(r.secs, "%Y%m%d-%H:%M:%S").c_str(), r.millis);
             out += stamp + std::string(r.level) + " " + r.message + "\n";
         }},
        {"JSON (zap)",
         [](const Record& r, std::string& out) {
             char head[128];
             std::snprintf(head, sizeof head, "{\"level\":\"%s\",\"ts\":%lld.%03u%03u,",
                           lower(r.level), (long long)r.secs, r.millis, r.micros);
             out += head + std::string("\"caller\":\"api/server.go:88\",\"msg\":\"") + r.message +
                    "\"}\n";
         }},
        {"JSON (pino)",
         [](const Record& r, std::string& out) {
             // DEBUG has no case of its own and gets 30, like INFO.
             const int level = r.level[0] == 'E' ? 50 : r.level[0] == 'W' ? 40 : 30;
             char head[160];
             // Seconds and millis are printed side by side to form one count of milliseconds:
             // 1799056800 and 1 give 1799056800001. The zero padding of %03u is essential, since
             // without it the number would lose digits.
             std::snprintf(head, sizeof head,
                           "{\"level\":%d,\"time\":%lld%03u,\"pid\":42,"
                           "\"hostname\":\"api-7f9c\",",
                           level, (long long)r.secs, r.millis);
             out += head + std::string("\"msg\":\"") + r.message + "\"}\n";
         }},
        {"logfmt",
         [](const Record& r, std::string& out) {
             char head[128];
             std::snprintf(head, sizeof head, "time=%s.%03uZ level=%s ",
                           civil(r.secs, "%Y-%m-%dT%H:%M:%S").c_str(), r.millis, lower(r.level));
             out += head + std::string("caller=main.go:12 msg=\"") + r.message + "\"\n";
         }},
    };
}

std::vector<SavedSearch> errors_search() {
    auto saved = default_saved_searches();
    std::erase_if(saved, [](const SavedSearch& s) { return !s.is_default; });
    return saved;
}

// Counts newlines, not records, so trace lines are included. With 1,000,000 records, 5,000 have a
// trace, and a Java-style family has 1,025,000 lines.
size_t count_lines(const std::string& text) {
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

// Seconds until every line of the file is stored, best of a few runs.
double ingest_seconds(KubeSvc& svc, const std::filesystem::path& path, size_t lines) {
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        auto log = svc.open_file_log(path, errors_search(), [] {});
        // Polls until the stored count reaches lines, so lines must not exceed what the source
        // will store, or the wait does not end. The sleep between polls makes the time coarse by
        // about half a millisecond, which matters only for small files.
        while (log->snapshot().all().size() < lines)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        // The time is already taken, so closing the log is not part of the figure. The handle is
        // dropped first, then the loop waits for the service's tasks to finish, so that one run
        // does not overlap the next.
        log.reset();
        while (svc.runtime().live_tasks() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return best;
}

// Microseconds a source takes to read its first lines and choose its format,
// mean of many.
double detection_micros(const std::string& text, std::string& chosen) {
    // Views into text, not copies, so text must outlive them.
    std::vector<std::string_view> first;
    std::string_view rest = text;
    while (first.size() < SourceFormat::DETECT_LINES && !rest.empty()) {
        const size_t end = rest.find('\n');
        first.push_back(rest.substr(0, end));
        // Needs a newline at the end of text, which every writer provides. Without one, end is
        // npos, end + 1 wraps to 0, and the last piece would be taken again.
        rest.remove_prefix(end + 1);
    }
    constexpr int REPEATS = 2000;
    const auto start = Clock::now();
    for (int i = 0; i < REPEATS; ++i) {
        // A new object for each pass, so that each one starts its choice from the beginning;
        // building it is part of the measured time.
        SourceFormat source(START);
        for (const auto line : first) (void)source.read(line);
        if (i == 0) chosen = source.format() ? source.format()->name : "none";
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / REPEATS;
}

int run(size_t records) {
    // Makes local time in this process equal to the UTC in which civil writes the stamps, many of
    // which name no zone. It is done before the service is created.
    setenv("TZ", "UTC", 1);
    tzset();
    // Must be a writable array: mkdtemp replaces the X characters in place, and folder points into
    // this same array.
    char folder_template[] = "/tmp/trelvik-formats.XXXXXX";
    const char* folder = mkdtemp(folder_template);
    if (!folder) return 1;
    auto svc = KubeSvc::create_or_exit();
    std::printf("%-30s %-24s %12s %12s %8s %10s\n", "family", "read as", "lines", "lines/s", "MB/s",
                "detect");
    for (const Family& family : families()) {
        std::string text;
        text.reserve(records * 160);
        for (size_t i = 0; i < records; ++i) family.write(record_of(i), text);
        const std::filesystem::path path = std::filesystem::path(folder) / "log.txt";
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the file is complete before it is opened as a log.
        std::ofstream(path, std::ios::binary).write(text.data(), std::streamsize(text.size()));
        const size_t lines = count_lines(text);
        std::string chosen;
        const double detect = detection_micros(text, chosen);
        const double seconds = ingest_seconds(*svc, path, lines);
        std::printf("%-30s %-24s %12zu %12.0f %8.1f %7.0f µs\n", family.name, chosen.c_str(), lines,
                    double(lines) / seconds, double(text.size()) / seconds / 1e6, detect);
        std::fflush(stdout);
        // The next family reuses this path. ingest_seconds has by then waited for the service's
        // tasks to end.
        std::filesystem::remove(path);
    }
    std::filesystem::remove_all(folder);
    return 0;
}

}  // namespace
}  // namespace trelvik

int main(int argc, char** argv) {
    trelvik::tune_allocator();
    // An argument that is not a number parses as 0, which gives empty files; the wait for lines
    // then ends at once.
    const size_t records = argc > 1 ? size_t(std::strtoull(argv[1], nullptr, 10)) : 1'000'000;
    return trelvik::run(records);
}
