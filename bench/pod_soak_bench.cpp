// A soak of many followed pod log streams: the test API server (tests/kube_server/kube_server.py)
// serves `pods` workloads of one pod with `containers` containers each, every container writing
// `rate` lines per second for `seconds` seconds, and the source service follows them all in one
// log through `KubeSvc::open_pod_log` with "follow new pods". Meanwhile the server cuts one
// stream every `cut-every` seconds (alternately completing the response early and dropping the
// connection), and every `replace-every` seconds one workload's pod is deleted and a pod of a
// new name takes its place, which the log has to pick up.
//
//   trelvik_bench_pod_soak [--pods 200] [--containers 2] [--rate 50] [--seconds 600]
//                          [--flush-ms 100] [--cut-every 10] [--replace-every 60]
//                          [--sample-every 10]
//
// The lines served come from the server's own count of what it wrote (GET /test/served). Prints
// a sample every `sample-every` seconds (lines delivered and served, resident memory, threads,
// CPU), then "name value unit" lines: lines missing, duplicated and foreign, re-attaches, the
// memory and thread verdicts, and the CPU per delivered line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pod_bench_support.hpp"
#include "processing/log_data.hpp"
#include "processing/record_arena.hpp"

namespace trelvik::bench {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Lines after the first minute that a memory verdict needs: the record arena grows in 2 MiB
// steps, at most 2 bytes a line then.
constexpr size_t VERDICT_MIN_LINES = 1'000'000;

struct Options {
    int pods = 200;
    int containers = 2;
    int rate = 50;
    int seconds = 600;
    int flush_ms = 100;
    int cut_every = 10;
    int replace_every = 60;
    int sample_every = 10;
};

bool parse_options(int argc, char** argv, Options& options) {
    const std::map<std::string, int Options::*> fields = {
        {"--pods", &Options::pods},           {"--containers", &Options::containers},
        {"--rate", &Options::rate},           {"--seconds", &Options::seconds},
        {"--flush-ms", &Options::flush_ms},   {"--cut-every", &Options::cut_every},
        {"--replace-every", &Options::replace_every},
        {"--sample-every", &Options::sample_every}};
    for (int i = 1; i + 1 < argc; i += 2) {
        const auto field = fields.find(argv[i]);
        const int value = std::atoi(argv[i + 1]);
        if (field == fields.end() || value < 0) return false;
        options.*(field->second) = value;
    }
    // Zero turns cuts and replacements off, and writes each line on its own.
    return argc % 2 == 1 && options.pods > 0 && options.containers > 0 && options.rate > 0 &&
           options.seconds > 0 && options.sample_every > 0;
}

// Workload w: Deployment "work-<w>", its ReplicaSet "work-<w>-rs", its pods "work-<w>-<g>" for
// generations g = 0, 1, ...
std::string pod_name(int workload, int generation) {
    return "work-" + std::to_string(workload) + "-" + std::to_string(generation);
}

json workload_pod(const Options& options, int workload, int generation, int lines) {
    json containers = json::array();
    for (int c = 0; c < options.containers; ++c) {
        json container = follow_container(container_name(c), lines, options.rate, options.flush_ms);
        // Lines are due from the pod's start whether or not a reader is attached, so a re-attach
        // (or a late join) finds the lines it missed.
        container["followResume"] = true;
        containers.push_back(std::move(container));
    }
    const std::string work = "work-" + std::to_string(workload);
    return {{"name", pod_name(workload, generation)},
            {"namespace", BENCH_NAMESPACE},
            {"phase", "Running"},
            {"owner", {{"kind", "ReplicaSet"}, {"name", work + "-rs"}, {"uid", "rs-" + work}}},
            {"containers", std::move(containers)}};
}

json scenario(const Options& options) {
    json pods = json::array();
    json replica_sets = json::array();
    json deployments = json::array();
    for (int w = 0; w < options.pods; ++w) {
        const std::string work = "work-" + std::to_string(w);
        pods.push_back(workload_pod(options, w, 0, options.rate * options.seconds));
        replica_sets.push_back(
            {{"name", work + "-rs"},
             {"namespace", BENCH_NAMESPACE},
             {"uid", "rs-" + work},
             {"owner", {{"kind", "Deployment"}, {"name", work}, {"uid", "deploy-" + work}}}});
        deployments.push_back(
            {{"name", work}, {"namespace", BENCH_NAMESPACE}, {"uid", "deploy-" + work}});
    }
    json result = bench_scenario(std::move(pods));
    result["replicaSets"] = std::move(replica_sets);
    result["deployments"] = std::move(deployments);
    return result;
}

// The server's count of what it wrote, over every stream it served.
struct Served {
    std::map<std::string, size_t> lines;  // "<pod>/<container>" -> distinct lines written
    std::set<std::string> unfinished;     // streams still writing (not deleted, lines < count)
    size_t total = 0;                     // distinct lines
    size_t written = 0;                   // lines written, re-sent ones included
    size_t attaches = 0;                  // log requests
    size_t deleted = 0;                   // streams of deleted pods
};

Result<Served> read_served(const BenchCluster& cluster) {
    auto report = cluster.call("/test/served");
    if (!report) return std::unexpected(std::move(report.error()));
    Served served;
    for (const auto& stream : (*report)["streams"]) {
        const std::string key =
            stream["pod"].get<std::string>() + "/" + stream["container"].get<std::string>();
        const size_t lines = stream["lines"].get<size_t>();
        served.lines[key] = lines;
        served.total += lines;
        served.written += stream["written"].get<size_t>();
        served.attaches += stream["attaches"].get<size_t>();
        if (stream["deleted"].get<bool>())
            ++served.deleted;
        else if (lines < stream["count"].get<size_t>())
            served.unfinished.insert(key);
    }
    return served;
}

// The streams the soak asked for: which pods exist now, and every stream ever created.
class Workloads {
public:
    explicit Workloads(const Options& options)
        : options_(options), generation_(static_cast<size_t>(options.pods), 0) {
        for (int w = 0; w < options.pods; ++w) add_streams(pod_name(w, 0));
    }

    std::vector<std::string> pods() const {
        std::vector<std::string> names;
        for (int w = 0; w < options_.pods; ++w) names.push_back(current(w));
        return names;
    }
    std::string current(int workload) const {
        return pod_name(workload, generation_[static_cast<size_t>(workload)]);
    }
    // The change that replaces the workload's pod with one of the next generation, which writes
    // `lines` lines.
    json replace(int workload, int lines) {
        const std::string old_pod = current(workload);
        const int generation = ++generation_[static_cast<size_t>(workload)];
        add_streams(pod_name(workload, generation));
        return {{"add", {workload_pod(options_, workload, generation, lines)}},
                {"delete", {{{"name", old_pod}, {"namespace", BENCH_NAMESPACE}}}}};
    }
    const std::set<std::string>& streams() const { return streams_; }

private:
    void add_streams(const std::string& pod) {
        for (int c = 0; c < options_.containers; ++c)
            streams_.insert(pod + "/" + container_name(c));
    }

    const Options& options_;
    std::vector<int> generation_;
    std::set<std::string> streams_;
};

// What a sample reads.
struct Sample {
    double t = 0;  // seconds since the log was opened
    size_t delivered = 0;
    size_t served = 0;
    long rss_kib = 0;
    long threads = 0;
    double cpu = 0;         // this process, seconds since the log was opened
    double server_cpu = 0;  // the server, likewise
};

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

void print_sample_header() {
    std::printf("%6s %10s %10s %7s %8s %7s %9s %12s %11s\n", "t_s", "delivered", "served", "lag",
                "rss_MiB", "threads", "cpu_%core", "server_%core", "rss_B/line");
}

// One row: the CPU shares are those since the row before; rss_B/line is the memory added since
// the log was opened per line delivered.
void print_sample(const Sample& sample, const Sample& before, long rss_open_kib) {
    const double span = std::max(sample.t - before.t, 1e-9);
    const double per_line =
        sample.delivered == 0
            ? 0
            : static_cast<double>(sample.rss_kib - rss_open_kib) * 1024.0 /
                  static_cast<double>(sample.delivered);
    std::printf("%6.0f %10zu %10zu %7ld %8.1f %7ld %9.0f %12.0f %11.1f\n", sample.t,
                sample.delivered, sample.served,
                static_cast<long>(sample.served) - static_cast<long>(sample.delivered),
                mib(sample.rss_kib), sample.threads, 100 * (sample.cpu - before.cpu) / span,
                100 * (sample.server_cpu - before.server_cpu) / span, per_line);
    std::fflush(stdout);
}

// Memory and threads over the soak: the first minute against what came after it.
struct Growth {
    long rss_minute1_max = 0;
    long rss_after_max = 0;
    long rss_last = 0;
    long threads_minute1_max = 0;
    long threads_after_max = 0;
    double bytes_per_line_after = 0;        // RSS added after minute 1 per line delivered then
    double bytes_per_line_first_half = 0;   // the same over the first and the second half of
    double bytes_per_line_second_half = 0;  // the samples after minute 1
    bool measured = false;                  // samples after minute 1 exist
    size_t lines_after = 0;                 // lines delivered after minute 1
};

double bytes_per_line(const Sample& from, const Sample& to) {
    if (to.delivered <= from.delivered) return 0;
    return static_cast<double>(to.rss_kib - from.rss_kib) * 1024.0 /
           static_cast<double>(to.delivered - from.delivered);
}

Growth growth(const std::vector<Sample>& samples) {
    Growth result;
    std::vector<Sample> after;
    std::optional<Sample> minute1_end;
    for (const auto& sample : samples) {
        if (sample.t <= 60.5) {
            result.rss_minute1_max = std::max(result.rss_minute1_max, sample.rss_kib);
            result.threads_minute1_max = std::max(result.threads_minute1_max, sample.threads);
            minute1_end = sample;
            continue;
        }
        after.push_back(sample);
        result.rss_after_max = std::max(result.rss_after_max, sample.rss_kib);
        result.threads_after_max = std::max(result.threads_after_max, sample.threads);
    }
    if (after.empty() || !minute1_end) return result;
    result.measured = true;
    result.lines_after = after.back().delivered - minute1_end->delivered;
    result.rss_last = after.back().rss_kib;
    result.bytes_per_line_after = bytes_per_line(*minute1_end, after.back());
    const Sample& middle = after[(after.size() - 1) / 2];
    result.bytes_per_line_first_half = bytes_per_line(*minute1_end, middle);
    result.bytes_per_line_second_half = bytes_per_line(middle, after.back());
    return result;
}

// Resident memory a stored line may add at most: its record, its handle in the list (whose
// blocks are vectors that may hold twice their rows), and its text as if compression saved
// nothing. Growth beyond this per line is growth of something other than the lines.
double stored_line_bound(const Delivery& delivery, size_t lines) {
    const double text = lines == 0 ? 0
                                   : static_cast<double>(delivery.text_bytes) /
                                         static_cast<double>(lines);
    return static_cast<double>(sizeof(LogData) + 2 * sizeof(LogDataRef)) + text;
}

void print_memory_verdict(const Growth& g, double line_bound) {
    // The stored lines grow the log by design; more than their cost per line, or a second half
    // that costs clearly more per line than the first, is growth of something else.
    const bool steady = g.bytes_per_line_second_half <= 1.25 * g.bytes_per_line_first_half + 4;
    const bool bounded = g.bytes_per_line_after <= line_bound;
    std::printf("memory_verdict %s (bound %.0f B per stored line, %s)\n",
                bounded && steady ? "grows-with-the-stored-lines-only" : "GROWS-BEYOND-THE-LINES",
                line_bound, steady ? "steady per line" : "rising per line");
}

void print_growth(const Growth& g, double line_bound) {
    std::printf("rss_minute1_max %.1f MiB\n", mib(g.rss_minute1_max));
    std::printf("threads_minute1_max %ld threads\n", g.threads_minute1_max);
    if (!g.measured) {
        std::printf("memory_verdict n/a (no sample after the first minute)\n");
        std::printf("threads_verdict n/a (no sample after the first minute)\n");
        return;
    }
    std::printf("rss_after_minute1_max %.1f MiB\n", mib(g.rss_after_max));
    std::printf("rss_last %.1f MiB\n", mib(g.rss_last));
    std::printf("rss_growth_after_minute1 %.1f MiB (last sample - max of minute 1)\n",
                mib(g.rss_last - g.rss_minute1_max));
    std::printf("rss_per_line_after_minute1 %.1f B/line (first half %.1f, second half %.1f)\n",
                g.bytes_per_line_after, g.bytes_per_line_first_half,
                g.bytes_per_line_second_half);
    if (g.lines_after < VERDICT_MIN_LINES) {
        std::printf("memory_verdict n/a (%zu lines after the first minute, too few for a figure "
                    "per line)\n",
                    g.lines_after);
    } else {
        print_memory_verdict(g, line_bound);
    }
    std::printf("threads_after_minute1_max %ld threads\n", g.threads_after_max);
    std::printf("threads_verdict %s\n",
                g.threads_after_max <= g.threads_minute1_max ? "flat" : "GROW");
}

class Soak {
public:
    Soak(const Options& options, BenchCluster& cluster)
        : options_(options), cluster_(cluster), workloads_(options) {}

    int run();

private:
    void act(int second);
    void cut(int second);
    void replace(int second);
    Sample sample(Clock::time_point start, size_t delivered, size_t served) const;
    size_t delivered() const { return handle_->snapshot().all().size(); }
    int report(const Served& served, double elapsed, double cpu, double network_cpu,
               double server_cpu);

    const Options& options_;
    BenchCluster& cluster_;
    Workloads workloads_;
    std::unique_ptr<OpenLog> handle_;
    int cuts_ = 0;
    int replacements_ = 0;
    int failed_changes_ = 0;
    std::vector<Sample> samples_;
    long rss_open_kib_ = 0;
    double cpu_open_ = 0;
    double server_cpu_open_ = 0;
};

void Soak::act(int second) {
    const int left = options_.seconds - second;
    if (options_.cut_every > 0 && second % options_.cut_every == 0 && left >= 5) cut(second);
    // A replacement comes half a period and five seconds into each period (35 s, 95 s, ... by
    // default): between two cuts.
    if (options_.replace_every <= 0 || left < 15) return;
    const int replace_at = (options_.replace_every / 2 + 5) % options_.replace_every;
    if (second % options_.replace_every == replace_at) replace(second);
}

// Cuts one stream: the workloads in steps of 7 (every one once before any repeats, for pod
// counts 7 does not divide), alternately an early end of the response and a dropped connection.
void Soak::cut(int second) {
    const int workload = (cuts_ * 7) % options_.pods;
    const std::string container = container_name(cuts_ % options_.containers);
    const std::string how = cuts_ % 2 == 0 ? "end" : "drop";
    const std::string pod = workloads_.current(workload);
    ++cuts_;
    auto answer = cluster_.call(
        "/test/pods",
        {{"cut", {{{"name", pod}, {"namespace", BENCH_NAMESPACE}, {"container", container},
                   {"how", how}}}}});
    if (!answer) ++failed_changes_;
    std::printf("t=%ds cut %s/%s (%s)%s\n", second, pod.c_str(), container.c_str(), how.c_str(),
                answer ? "" : " FAILED");
}

// Replaces a workload's pod, from the last workload down (away from the first cuts): the new pod
// writes its lines until the soak's end.
void Soak::replace(int second) {
    const int workload = options_.pods - 1 - replacements_ % options_.pods;
    const std::string old_pod = workloads_.current(workload);
    const json change = workloads_.replace(workload, options_.rate * (options_.seconds - second));
    ++replacements_;
    auto answer = cluster_.call("/test/pods", change);
    if (!answer) ++failed_changes_;
    std::printf("t=%ds replaced %s by %s%s\n", second, old_pod.c_str(),
                workloads_.current(workload).c_str(), answer ? "" : " FAILED");
}

Sample Soak::sample(Clock::time_point start, size_t delivered, size_t served) const {
    Sample s;
    s.t = std::chrono::duration<double>(Clock::now() - start).count();
    s.delivered = delivered;
    s.served = served;
    s.rss_kib = proc_status("self", "VmRSS");
    s.threads = proc_status("self", "Threads");
    s.cpu = own_cpu_seconds() - cpu_open_;
    s.server_cpu = process_cpu_seconds(cluster_.server().pid()) - server_cpu_open_;
    return s;
}

int Soak::run() {
    LoadPodsData request = pod_log_request(workloads_.pods(), options_.containers);
    request.follow_new_pods = true;
    rss_open_kib_ = proc_status("self", "VmRSS");
    cpu_open_ = own_cpu_seconds();
    const double network_cpu_open = named_threads_cpu_seconds(net::NETWORK_THREAD_NAME);
    server_cpu_open_ = process_cpu_seconds(cluster_.server().pid());
    const auto start = Clock::now();
    handle_ = cluster_.svc().open_pod_log(request, std::nullopt, {}, [] {});

    print_sample_header();
    samples_.push_back(sample(start, 0, 0));
    print_sample(samples_.back(), samples_.back(), rss_open_kib_);
    // The soak, then until every stream has written its lines and they are all in, or a minute
    // has passed.
    Served served;
    const int limit = options_.seconds + 60;
    for (int second = 1; second <= limit; ++second) {
        std::this_thread::sleep_until(start + std::chrono::seconds(second));
        if (second < options_.seconds) act(second);
        const bool draining = second >= options_.seconds;
        if (second % options_.sample_every != 0 && !draining) continue;
        // Delivered first: a line counted in is always counted served.
        const size_t in = delivered();
        auto now_served = read_served(cluster_);
        if (!now_served) {
            std::fprintf(stderr, "bench: %s\n", now_served.error().to_string().c_str());
            continue;
        }
        served = std::move(*now_served);
        if (second % options_.sample_every == 0) {
            samples_.push_back(sample(start, in, served.total));
            print_sample(samples_.back(), samples_[samples_.size() - 2], rss_open_kib_);
        }
        if (draining && served.unfinished.empty() && in >= served.total) break;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = own_cpu_seconds() - cpu_open_;
    const double network_cpu =
        named_threads_cpu_seconds(net::NETWORK_THREAD_NAME) - network_cpu_open;
    const double server_cpu = process_cpu_seconds(cluster_.server().pid()) - server_cpu_open_;
    samples_.push_back(sample(start, delivered(), served.total));
    std::printf("end:\n");
    print_sample(samples_.back(), samples_[samples_.size() - 2], rss_open_kib_);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // late duplicates show up too
    if (auto last = read_served(cluster_)) served = std::move(*last);
    return report(served, elapsed, cpu, network_cpu, server_cpu);
}

int Soak::report(const Served& served, double elapsed, double cpu, double network_cpu,
                 double server_cpu) {
    const size_t delivered_lines = delivered();
    const Delivery delivery = check_delivery(handle_->snapshot().all(), served.lines);
    // Streams the soak created that the server did not serve to the end: never attached, or a
    // pod that is still there with lines to write.
    size_t short_streams = 0;
    for (const auto& stream : workloads_.streams())
        if (!served.lines.contains(stream) || served.unfinished.contains(stream)) ++short_streams;
    const size_t streams = served.lines.size();

    std::printf("streams_initial %d count\n", options_.pods * options_.containers);
    std::printf("streams_served %zu count (new pods' included)\n", streams);
    std::printf("pods_replaced %d count\n", replacements_);
    std::printf("streams_deleted %zu count (of the replaced pods, as the server has them)\n",
                served.deleted);
    std::printf("streams_cut %d count\n", cuts_);
    std::printf("changes_failed %d count\n", failed_changes_);
    std::printf("reattaches %zu count (log requests beyond one per stream)\n",
                served.attaches - std::min(served.attaches, streams));
    std::printf("lines_served %zu lines (the server's count)\n", served.total);
    std::printf("lines_resent %zu lines (written again on re-attaches)\n",
                served.written - std::min(served.written, served.total));
    std::printf("lines_delivered %zu lines\n", delivered_lines);
    std::printf("streams_complete %zu of %zu\n", delivery.complete, streams);
    std::printf("streams_short %zu count (created but not served to their end)\n", short_streams);
    std::printf("lines_missing %zu lines\n", delivery.missing);
    std::printf("lines_duplicated %zu lines\n", delivery.duplicates);
    std::printf("lines_foreign %zu lines\n", delivery.foreign);
    print_growth(growth(samples_), stored_line_bound(delivery, delivered_lines));
    const double rss_added = static_cast<double>(samples_.back().rss_kib - rss_open_kib_) * 1024.0;
    std::printf("rss_per_delivered_line %.1f B/line (since the log was opened)\n",
                delivered_lines == 0 ? 0.0 : rss_added / static_cast<double>(delivered_lines));
    std::printf("rss_peak %.1f MiB\n", mib(proc_status("self", "VmHWM")));
    std::printf("cpu_time %.2f s (%.1f %% of a core)\n", cpu, 100 * cpu / elapsed);
    std::printf("cpu_per_line %.2f us\n",
                delivered_lines == 0 ? 0.0 : 1e6 * cpu / static_cast<double>(delivered_lines));
    std::printf("network_thread_cpu_time %.2f s (%.1f %% of a core)\n", network_cpu,
                100 * network_cpu / elapsed);
    std::printf("server_cpu_time %.2f s (%.1f %% of a core)\n", server_cpu,
                100 * server_cpu / elapsed);
    std::printf("elapsed %.1f s\n", elapsed);
    const bool whole = delivery.complete == streams && delivery.foreign == 0 &&
                       short_streams == 0 && failed_changes_ == 0 &&
                       served.deleted == static_cast<size_t>(replacements_ * options_.containers);
    return whole ? 0 : 2;
}

int run(const Options& options) {
    std::printf("== soak: %d streams (%d pods x %d containers), %d lines/s each for %d s, "
                "written every %d ms; a stream cut every %d s, a pod replaced every %d s\n",
                options.pods * options.containers, options.pods, options.containers, options.rate,
                options.seconds, options.flush_ms, options.cut_every, options.replace_every);
    auto cluster = BenchCluster::start(scenario(options));
    if (!cluster) {
        std::fprintf(stderr, "bench: %s\n", cluster.error().to_string().c_str());
        return 1;
    }
    Soak soak(options, **cluster);
    return soak.run();
}

}  // namespace
}  // namespace trelvik::bench

int main(int argc, char** argv) {
    trelvik::tune_allocator();
    trelvik::bench::Options options;
    if (!trelvik::bench::parse_options(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--pods N] [--containers N] [--rate N] [--seconds N] "
                     "[--flush-ms N] [--cut-every N] [--replace-every N] [--sample-every N]\n",
                     argv[0]);
        return 1;
    }
    return trelvik::bench::run(options);
}
