// Many followed pod log streams at once, end to end: the test API server
// (tests/kube_server/kube_server.py) serves `pods` pods with `containers` containers each, every
// container writing `rate` lines per second for `seconds` seconds; the source service streams
// them all into one log through `KubeSvc::open_pod_log`.
//
//   trelvik_bench_pod_streams [--pods 200] [--containers 2] [--rate 50] [--seconds 20]
//                             [--flush-ms 100]
//
// The server writes each stream's due lines together every `flush-ms` milliseconds (0: every
// line on its own); one Python process cannot feed 400 streams line by line at this rate.
// Prints the delivery per second, then "name value unit" lines: whether every line arrived once
// (counted per container), this process's threads, CPU time and resident memory, and the
// server's CPU time (the server is one Python process; at 100 % of a core it is the limit).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pod_bench_support.hpp"
#include "processing/record_arena.hpp"

namespace trelvik::bench {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The defaults give 200 x 2 = 400 streams of 50 x 20 = 1000 lines, so 400,000 lines in total.
struct Options {
    int pods = 200;
    int containers = 2;
    int rate = 50;
    int seconds = 20;
    int flush_ms = 100;
};

// Reads the arguments as name and value pairs into `options`, leaving the defaults of options that
// are not named. On false, pairs already read have been stored, so the caller must not go on with
// `options`.
bool parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        // Zero is allowed only for the flush interval, where it has a meaning; zero pods,
        // containers, lines or seconds would leave nothing to measure.
        if (value < 0 || (value == 0 && name != "--flush-ms")) return false;
        if (name == "--pods") options.pods = value;
        else if (name == "--containers") options.containers = value;
        else if (name == "--rate") options.rate = value;
        else if (name == "--seconds") options.seconds = value;
        else if (name == "--flush-ms") options.flush_ms = value;
        else return false;
    }
    // `argc` counts the program name too, so complete pairs make it odd. With `--pods 5 --rate` it
    // is 4: the loop stops before the lone `--rate`, and this test rejects it.
    return argc % 2 == 1;
}

std::string pod_name(int i) { return "pod-" + std::to_string(i); }

json scenario(const Options& options) {
    json pods = json::array();
    for (int p = 0; p < options.pods; ++p) {
        json containers = json::array();
        for (int c = 0; c < options.containers; ++c)
            containers.push_back(follow_container(container_name(c), options.rate * options.seconds,
                                                  options.rate, options.flush_ms));
        pods.push_back({{"name", pod_name(p)}, {"namespace", BENCH_NAMESPACE}, {"phase", "Running"},
                        {"containers", containers}});
    }
    return bench_scenario(std::move(pods));
}

// Every stream serves all its lines.
std::map<std::string, size_t> served_lines(const Options& options) {
    std::map<std::string, size_t> served;
    for (int p = 0; p < options.pods; ++p)
        for (int c = 0; c < options.containers; ++c)
            served[pod_name(p) + "/" + container_name(c)] =
                static_cast<size_t>(options.rate) * options.seconds;
    return served;
}

int run(const Options& options) {
    const size_t streams = static_cast<size_t>(options.pods) * options.containers;
    const size_t expected = streams * options.rate * options.seconds;
    std::printf("== %zu streams (%d pods x %d containers), %d lines/s each for %d s, written "
                "every %d ms\n",
                streams, options.pods, options.containers, options.rate, options.seconds,
                options.flush_ms);

    auto cluster = BenchCluster::start(scenario(options));
    if (!cluster) {
        std::fprintf(stderr, "bench: %s\n", cluster.error().to_string().c_str());
        return 1;
    }
    std::vector<std::string> pods;
    for (int p = 0; p < options.pods; ++p) pods.push_back(pod_name(p));
    const LoadPodsData request = pod_log_request(pods, options.containers);
    const pid_t server_pid = (*cluster)->server().pid();

    const long threads_before = proc_status("self", "Threads");
    const double cpu_before = own_cpu_seconds();
    const double network_cpu_before = named_threads_cpu_seconds(net::NETWORK_THREAD_NAME);
    const double server_cpu_before = process_cpu_seconds(server_pid);
    const auto start = Clock::now();
    auto handle = (*cluster)->svc().open_pod_log(request, std::nullopt, {}, [] {});

    // Poll once a second until every line is in or the streams have clearly fallen behind.
    long threads_peak = threads_before;
    long server_threads_peak = 0;
    size_t delivered = 0;
    double done_after = -1;
    std::vector<size_t> per_second;
    const auto limit = std::chrono::seconds(options.seconds + 40);
    for (int second = 1; Clock::now() - start < limit; ++second) {
        std::this_thread::sleep_until(start + std::chrono::seconds(second));
        const size_t before = delivered;
        delivered = handle->snapshot().all().size();
        threads_peak = std::max(threads_peak, proc_status("self", "Threads"));
        server_threads_peak = std::max(
            server_threads_peak, proc_status(std::to_string(server_pid), "Threads"));
        per_second.push_back(delivered - before);
        std::printf("t=%2ds delivered %8zu (+%zu)\n", second, delivered, delivered - before);
        std::fflush(stdout);
        if (delivered >= expected) {
            done_after = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = own_cpu_seconds() - cpu_before;
    const double network_cpu =
        named_threads_cpu_seconds(net::NETWORK_THREAD_NAME) - network_cpu_before;
    const double server_cpu = process_cpu_seconds(server_pid) - server_cpu_before;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // late duplicates show up too
    const Delivery delivery =
        check_delivery(handle->snapshot().all(), served_lines(options));

    std::printf("streams %zu count\n", streams);
    std::printf("lines_expected %zu lines\n", expected);
    std::printf("lines_delivered %zu lines\n", handle->snapshot().all().size());
    std::printf("containers_complete %zu of %zu\n", delivery.complete, streams);
    std::printf("lines_missing %zu lines (not arrived when the bench stopped)\n", delivery.missing);
    std::printf("lines_duplicated %zu lines\n", delivery.duplicates);
    std::printf("lines_foreign %zu lines\n", delivery.foreign);
    std::printf("all_delivered_after %.1f s (the streams last %d s)\n", done_after,
                options.seconds);
    std::printf("mean_rate %.0f lines/s (goal %zu)\n", delivered / elapsed,
                streams * options.rate);
    std::sort(per_second.begin(), per_second.end());
    std::printf("median_second %zu lines/s\n",
                per_second.empty() ? 0 : per_second[per_second.size() / 2]);
    std::printf("threads_idle %ld threads\n", threads_before);
    std::printf("threads_peak %ld threads\n", threads_peak);
    std::printf("cpu_time %.2f s (%.0f %% of a core)\n", cpu, 100 * cpu / elapsed);
    std::printf("network_thread_cpu_time %.2f s (%.0f %% of a core)\n", network_cpu,
                100 * network_cpu / elapsed);
    std::printf("rss %ld KiB\n", proc_status("self", "VmRSS"));
    std::printf("rss_peak %ld KiB\n", proc_status("self", "VmHWM"));
    std::printf("server_cpu_time %.2f s (%.0f %% of a core)\n", server_cpu,
                100 * server_cpu / elapsed);
    std::printf("server_threads_peak %ld threads\n", server_threads_peak);
    return delivery.complete == streams && delivery.foreign == 0 ? 0 : 2;
}

}  // namespace
}  // namespace trelvik::bench

int main(int argc, char** argv) {
    trelvik::tune_allocator();
    trelvik::bench::Options options;
    if (!trelvik::bench::parse_options(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--pods N] [--containers N] [--rate N] [--seconds N] "
                     "[--flush-ms N]\n",
                     argv[0]);
        return 1;
    }
    return trelvik::bench::run(options);
}
