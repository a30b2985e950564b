// End-to-end figures of the log pipeline, one scenario per run (so that each run's resident
// memory is its own):
//
//   trelvik_bench_pipeline ingest <file>   LogLine messages in, ordered records out, with the
//                                          built-in "Errors" search active
//   trelvik_bench_pipeline pods <folder>   the same for the pod-*.log files of the folder as a
//                                          pod log: one producer per pod, cutting, checking and
//                                          parsing its lines into LogLines batches 16 KiB at a
//                                          time as a pod reader does with what the network
//                                          delivers, so that the pods' lines arrive out of
//                                          order; and, for comparison, the same lines in time
//                                          order
//   trelvik_bench_pipeline file <file>     a file opened as a log (reader, processor); then
//                                          resident memory, adding a search and applying
//                                          facet filters over the stored lines
//
// Each prints "name value unit" lines that bench/run.sh collects.
#include <malloc.h>

#include <algorithm>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "config/config.hpp"
#include "processing/log_processor.hpp"
#include "processing/record_arena.hpp"
#include "sources/kube_svc.hpp"

namespace trelvik {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const char* name, double value, const char* unit) {
    std::printf("%s %.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

// Resident memory of this process, in bytes.
size_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return size_t(std::stoull(line.substr(6))) * 1024;
    }
    return 0;
}

std::string read_whole(const std::filesystem::path& path) {
    std::string text(std::filesystem::file_size(path), '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(text.data(), std::streamsize(text.size()));
    return text;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::vector<SavedSearch> errors_search() {
    auto saved = default_saved_searches();
    std::erase_if(saved, [](const SavedSearch& s) { return !s.is_default; });
    return saved;
}

void wait_for_lines(const OpenLog& log, size_t count) {
    while (log.snapshot().all().size() < count)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
}

// An open log whose lines the benchmark sends itself, through `sender`.
std::unique_ptr<OpenLog> open_log(KubeSvc& svc, bool pod_log, std::optional<WorkerSender>& sender) {
    OpenLogOptions options;
    if (pod_log) options.facet_columns = pod_facet_columns();
    options.setup.initial_searches = errors_search();
    return OpenLog::start(svc.runtime(), std::move(options),
                          [&](ReaderWiring wiring) { sender = std::move(wiring.sender); });
}

// Sends a message, waiting for space.
asio::awaitable<void> send(const WorkerSender& sender, WorkerMsg message) {
    if (sender.try_send(message) == TrySend::Full) co_await sender.send(std::move(message));
}

// Sends the lines of a file one LogLine each, the messages the processor's ingest is measured
// from.
asio::awaitable<void> produce_lines(WorkerSender sender, const std::vector<std::string_view>* lines) {
    for (const auto line : *lines)
        co_await send(sender, WorkerMsg(std::in_place_type<LogLine>, Rc<LogSource>(), line));
}

// Sends the log of one pod as a pod reader does: it gets the log in chunks from the network
// (curl hands over up to 16 KiB at a time), cuts each into lines that it checks and parses
// into batches, and lets the other tasks run between chunks.
constexpr size_t CHUNK_BYTES = 16 * 1024;

asio::awaitable<void> produce_pod(WorkerSender sender, Rc<LogSource> source,
                                  std::string_view text) {
    LineCutter cutter;
    LineBatches batches(source);
    for (size_t at = 0; at < text.size(); at += CHUNK_BYTES) {
        cutter.feed(text.substr(at, CHUNK_BYTES), [&](std::string_view line) { batches.append(line); });
        if (at + CHUNK_BYTES >= text.size() && !cutter.partial().empty()) batches.append(cutter.partial());
        for (auto& batch : batches.take()) co_await send(sender, WorkerMsg(std::move(batch)));
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
}

// Lines of one file as LogLine messages (`lines`), or the pods' logs as pod readers send them
// (`pods`, one text per pod); `total` lines in all.
double ingest(KubeSvc& svc, const std::vector<std::string_view>* lines,
              const std::vector<std::string>* pods, size_t total) {
    std::optional<WorkerSender> set_sender;
    auto handle = open_log(svc, pods != nullptr, set_sender);
    const auto start = Clock::now();
    if (lines) {
        svc.runtime().spawn([sender = *set_sender, lines]() mutable {
            return produce_lines(std::move(sender), lines);
        });
    }
    for (size_t i = 0; pods && i < pods->size(); ++i) {
        auto source = LogSource::create("pod-" + std::to_string(i), "app");
        svc.runtime().spawn([sender = *set_sender, source, text = std::string_view((*pods)[i])]() mutable {
            return produce_pod(std::move(sender), std::move(source), text);
        });
    }
    set_sender.reset();
    wait_for_lines(*handle, total);
    const double elapsed = seconds_since(start);
    // Close the log and let its records go before the next run.
    handle.reset();
    while (svc.runtime().live_tasks() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return elapsed;
}

// The best of a few runs over the same lines: the machine is shared, and the best run is the
// one least disturbed.
constexpr int RUNS = 5;

int run_ingest(const std::filesystem::path& path) {
    const std::string text = read_whole(path);
    const std::vector<std::string_view> lines = split_lines(text);
    auto svc = KubeSvc::create_or_exit();
    double best = 1e30;
    for (int run = 0; run < RUNS; ++run)
        best = std::min(best, ingest(*svc, &lines, nullptr, lines.size()));
    report("ingest_lines", double(lines.size()), "lines");
    report("ingest_seconds", best, "s");
    report("ingest_rate", double(lines.size()) / best, "lines/s");
    return 0;
}

// Resident memory once it stops falling: the full blocks compressed in the background (in the
// cores' spare time, so mostly after the burst) and the heaps trimmed. The settling time too.
std::pair<size_t, Clock::time_point> settled_resident(Clock::time_point start) {
    size_t resident = resident_bytes();
    auto last_drop = Clock::now();
    while (Clock::now() - last_drop < std::chrono::milliseconds(1500) &&
           Clock::now() - start < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const size_t now = resident_bytes();
        if (now + resident / 200 >= resident) continue;  // fell by less than 0.5 %
        resident = now;
        last_drop = Clock::now();
    }
    return {resident, last_drop};
}

// Where a settled log's bytes go, each as a part of the file: the text store (compressed
// blocks, or the blocks' text where one is still open), the records themselves and the list of
// every line. The rest of the log's memory is indexes, facets, findings and the heaps' slack.
void report_log_parts(OpenLog& log, size_t file_bytes) {
    const LogSnapshot snapshot = log.snapshot();
    std::unordered_set<const TextBlock*> blocks;
    size_t text_bytes = 0;
    TextReader reader;
    for (const LogDataRef& line : snapshot.all()) {
        const bool first = blocks.insert(line->block()).second;
        if (!line->block()->compressed())
            text_bytes += reader.view(*line).size();
        else if (first)
            text_bytes += line->block()->compressed_bytes();
    }
    const double lines = double(snapshot.all().size());
    const double file = double(file_bytes);
    report("text_store_ratio", double(text_bytes) / file, "x");
    report("text_blocks", double(blocks.size()), "blocks");
    report("records_ratio", lines * double(sizeof(LogData)) / file, "x");
    report("all_list_ratio", lines * double(sizeof(LogDataRef)) / file, "x");
}

// The pods' lines merged into time order (by their timestamp text), each with its pod.
struct OrderedLine {
    std::string_view text;
    size_t pod;
};

std::vector<OrderedLine> merge_by_time(const std::vector<std::vector<std::string_view>>& pods) {
    std::vector<OrderedLine> merged;
    std::vector<size_t> next(pods.size(), 0);
    std::vector<std::string_view> last_stamp(pods.size());
    while (true) {
        size_t best = pods.size();
        for (size_t pod = 0; pod < pods.size(); ++pod) {
            if (next[pod] >= pods[pod].size()) continue;
            // A continuation line belongs with the line before it.
            const auto line = pods[pod][next[pod]];
            const auto stamp =
                line.size() > 30 && line[4] == '-' ? line.substr(0, 30) : last_stamp[pod];
            if (best == pods.size() || stamp < last_stamp[best] ||
                (stamp == last_stamp[best] && pod < best)) {
                best = pod;
                last_stamp[pod] = stamp;
            }
        }
        if (best == pods.size()) break;
        merged.push_back({pods[best][next[best]++], best});
    }
    return merged;
}

// One producer: consecutive lines of the same pod go in one batch.
asio::awaitable<void> produce_ordered(WorkerSender sender, std::vector<Rc<LogSource>> sources,
                                      const std::vector<OrderedLine>* lines) {
    LogLines batch;
    size_t pod = 0;
    for (const auto& line : *lines) {
        if (!batch.empty() && (line.pod != pod || batch.full()))
            co_await send(sender, WorkerMsg(std::exchange(batch, LogLines())));
        if (batch.empty()) batch = LogLines(sources[line.pod]);
        pod = line.pod;
        batch.append(line.text);
    }
    if (!batch.empty()) co_await send(sender, WorkerMsg(std::move(batch)));
}

int run_pods(const std::filesystem::path& folder) {
    std::vector<std::string> texts;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".log") texts.push_back(read_whole(entry.path()));
    std::vector<std::vector<std::string_view>> sources;
    size_t total = 0;
    for (const auto& text : texts) {
        sources.push_back(split_lines(text));
        total += sources.back().size();
    }
    auto svc = KubeSvc::create_or_exit();
    double best = 1e30;
    for (int run = 0; run < RUNS; ++run) best = std::min(best, ingest(*svc, nullptr, &texts, total));

    // The same lines of the same pods, arriving in time order from one producer.
    const auto merged = merge_by_time(sources);
    size_t text_bytes = 0;
    for (const auto& text : texts) text_bytes += text.size();
    double best_ordered = 1e30;
    double store_ratio = 0;
    for (int run = 0; run < RUNS; ++run) {
        malloc_trim(0);
        const size_t baseline = resident_bytes();
        std::optional<WorkerSender> set_sender;
        auto handle = open_log(*svc, true, set_sender);
        std::vector<Rc<LogSource>> pods;
        for (size_t i = 0; i < sources.size(); ++i)
            pods.push_back(LogSource::create("pod-" + std::to_string(i), "app"));
        const auto start = Clock::now();
        svc->runtime().spawn([sender = *set_sender, pods, lines = &merged]() mutable {
            return produce_ordered(std::move(sender), std::move(pods), lines);
        });
        set_sender.reset();
        wait_for_lines(*handle, total);
        best_ordered = std::min(best_ordered, seconds_since(start));
        if (run == RUNS - 1) {
            // What the log keeps of text that exists nowhere else once its blocks settled.
            const size_t resident = settled_resident(start).first;
            store_ratio = double(resident > baseline ? resident - baseline : 0) /
                          double(text_bytes);
        }
        handle.reset();
        while (svc->runtime().live_tasks() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    report("pods_ordered_rate", double(total) / best_ordered, "lines/s");
    report("pods_rss_ratio", store_ratio, "x");
    report("pods_sources", double(sources.size()), "pods");
    report("pods_lines", double(total), "lines");
    report("pods_seconds", best, "s");
    report("pods_rate", double(total) / best, "lines/s");
    return 0;
}

size_t count_lines(const std::filesystem::path& path) {
    size_t lines = 0;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) ++lines;
    return lines;
}

// Several files opened together as one log, merged by their timestamps.
int run_files(const std::vector<std::filesystem::path>& paths) {
    size_t lines = 0;
    for (const auto& path : paths) lines += count_lines(path);
    auto svc = KubeSvc::create_or_exit();
    const auto start = Clock::now();
    LogSetup setup;
    setup.initial_searches = errors_search();
    auto stream = svc->open_file_log(paths, std::move(setup));
    wait_for_lines(*stream, lines);
    const double elapsed = seconds_since(start);
    report("files_count", double(paths.size()), "files");
    report("files_lines", double(lines), "lines");
    report("files_seconds", elapsed, "s");
    report("files_rate", double(lines) / elapsed, "lines/s");
    return 0;
}

int run_file(const std::filesystem::path& path) {
    const size_t file_bytes = std::filesystem::file_size(path);
    const size_t lines = count_lines(path);
    auto svc = KubeSvc::create_or_exit();
    malloc_trim(0);
    const size_t baseline = resident_bytes();
    const auto start = Clock::now();
    auto stream = svc->open_file_log(path, errors_search(), [] {});
    wait_for_lines(*stream, lines);
    const double elapsed = seconds_since(start);
    report("file_lines", double(lines), "lines");
    report("file_seconds", elapsed, "s");
    report("file_rate", double(lines) / elapsed, "lines/s");

    const auto [resident, settled] = settled_resident(start);
    report("settled_seconds", std::chrono::duration<double>(settled - start).count(), "s");
    report("file_bytes", double(file_bytes), "bytes");
    report("rss_bytes", double(resident), "bytes");
    report("rss_ratio", double(resident) / double(file_bytes), "x");
    report("rss_baseline_bytes", double(baseline), "bytes");
    report("log_ratio", double(resident - baseline) / double(file_bytes), "x");
    report_log_parts(*stream, file_bytes);

    // A search typed into the search box, over every stored line.
    const auto add_start = Clock::now();
    const std::string pattern = search_box_pattern("timeout", SearchMode::CaseInsensitive);
    if (!stream->commands().search("timeout", pattern)) return 1;
    while (stream->snapshot().searches().size() < 2)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    report("add_search_seconds", seconds_since(add_start), "s");

    // Filters that every line passes: all of them are accounted again.
    FacetFilters filters;
    filters.set_checked(std::string(POD_COLUMN), "", true);
    const auto filter_start = Clock::now();
    // A snapshot holds the locks the pass needs: each poll lets go of it before it sleeps.
    const auto filtered_in = [&] {
        const LogSnapshot log = stream->snapshot();
        return log.facet_filters_active() && log.shown().size() >= lines;
    };
    stream->commands().apply_facet_filters(filters);
    while (!filtered_in()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    report("apply_filters_seconds", seconds_since(filter_start), "s");

    // An exclude filter for the health checks, over every stored line (the facet filters above
    // stay on, so each line is judged by both). Its count is set once the pass is done.
    auto probes = make_search(std::nullopt, "/healthz",
                              search_box_pattern("/healthz", SearchMode::CaseInsensitive),
                              std::nullopt);
    if (!probes) return 1;
    const auto exclude_start = Clock::now();
    const auto excluded = [&]() -> std::optional<size_t> {
        const LogSnapshot log = stream->snapshot();
        if (log.exclude_filters().empty() || log.exclude_filters()[0].hidden == 0) return {};
        return log.exclude_filters()[0].hidden;
    };
    if (!stream->commands().change_exclude_filter(*probes, ChangeExcludeFilter::Change::Add))
        return 1;
    std::optional<size_t> hidden;
    while (!(hidden = excluded())) std::this_thread::sleep_for(std::chrono::microseconds(200));
    report("apply_exclude_seconds", seconds_since(exclude_start), "s");
    report("exclude_hidden_lines", double(*hidden), "lines");
    return 0;
}

}  // namespace
}  // namespace trelvik

int main(int argc, char** argv) {
    trelvik::tune_allocator();
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ingest|pods|file <path> | files <path>...\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "ingest") return trelvik::run_ingest(argv[2]);
    if (mode == "pods") return trelvik::run_pods(argv[2]);
    if (mode == "file") return trelvik::run_file(argv[2]);
    if (mode == "files") return trelvik::run_files({argv + 2, argv + argc});
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
}
