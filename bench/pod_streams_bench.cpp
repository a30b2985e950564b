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
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kube_server/test_process.hpp"
#include "processing/record_arena.hpp"
#include "sources/kube_svc.hpp"
#include "support/temp_dir.hpp"

namespace trelvik {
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

// A field of /proc/<pid>/status ("Threads", "VmRSS", "VmHWM"), as its number.
long proc_status(const std::string& pid, const std::string& field) {
    // If the file cannot be opened, the loop reads no line and the result is -1, as for a field
    // that is not there.
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // `rfind` from position 0 is a prefix test, and the colon keeps a field from matching a
        // longer name. `atol` skips the blanks after the colon and stops before a unit such as "
        // kB".
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

// User plus system CPU seconds of another process.
double process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the program name in parentheses, which may itself hold spaces or
    // parentheses, so splitting starts after the last `)`. Skipping two characters lands on field
    // 3.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    // Counting starts at 3 to keep the numbering of the proc manual, where 14 is user time and 15
    // system time, both in clock ticks. At 100 ticks per second, 200 + 50 ticks become 2.5 s.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// User plus system CPU seconds of this process's threads with that name (0 when none).
double named_threads_cpu_seconds(const std::string& name) {
    // Only threads alive now have a directory under `task`, so the time of a thread that has ended
    // is not in the sum. The kernel keeps at most 15 characters of a thread's name; a longer
    // `name` would match nothing.
    double ticks = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm_in(task.path() / "comm");
        std::string comm;
        std::getline(comm_in, comm);
        if (comm != name) continue;
        std::ifstream in(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The thread's `stat` has the same layout as the process's, so the name is skipped in the
        // same way.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Covers all threads of this process, ended ones included, but not the server, which is a process
// of its own and is measured by `process_cpu_seconds`.
double own_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// The scenario, the request and the delivery check all build their names with these two functions;
// the names have to agree, or records would not find their counters.
std::string pod_name(int i) { return "pod-" + std::to_string(i); }
std::string container_name(int i) { return "c" + std::to_string(i); }

// Describes to the server what it should serve. Each container gets `rate` x `seconds` lines, the
// same count `check_delivery` expects, and the flush interval goes from milliseconds to seconds:
// 100 becomes 0.1.
json scenario(const Options& options) {
    json pods = json::array();
    for (int p = 0; p < options.pods; ++p) {
        json containers = json::array();
        for (int c = 0; c < options.containers; ++c)
            containers.push_back({{"name", container_name(c)},
                                  {"followCount", options.rate * options.seconds},
                                  {"followRate", options.rate},
                                  {"followFlush", options.flush_ms / 1000.0}});
        pods.push_back({{"name", pod_name(p)}, {"namespace", "bench"}, {"phase", "Running"},
                        {"containers", containers}});
    }
    // The token and the namespace must match the kubeconfig and the request that `run` builds.
    return {{"users", {{"admin", {{"token", "admin-token"}}}}},
            {"namespaces", {"bench"}},
            {"pods", pods}};
}

// Per container: how often each line number arrived.
struct Delivery {
    size_t complete = 0;    // containers with every line exactly once
    size_t missing = 0;     // lines that never arrived
    size_t duplicates = 0;  // extra copies
    size_t foreign = 0;     // records that do not belong to any stream
};

// Gives each container one counter per line number and assigns every record to a counter by its
// pod, its container and the number at the end of its text. A record that fits no counter is
// foreign.
Delivery check_delivery(const LogList& log, const Options& options) {
    const size_t count = static_cast<size_t>(options.rate) * options.seconds;
    // Filled up front for every expected container, so one that delivered nothing still counts all
    // its lines as missing, and an unknown key can be told from a silent one.
    std::map<std::string, std::vector<int>> seen;
    for (int p = 0; p < options.pods; ++p)
        for (int c = 0; c < options.containers; ++c)
            seen[pod_name(p) + "/" + container_name(c)].assign(count, 0);
    Delivery result;
    for (const auto& record : log) {
        const std::string key = std::string(record->pod()) + "/" + std::string(record->container());
        // Held in a named local because `content` is a view made from it and is used until the end
        // of the loop body.
        const LogText text = record->text();
        const std::string_view content = text;
        const size_t space = content.rfind(' ');
        auto found = seen.find(key);
        // The line number is what follows the last space; a text without a space gets -1 and so
        // counts as foreign.
        const long index = space == std::string_view::npos
                               ? -1
                               : std::atol(std::string(content.substr(space + 1)).c_str());
        // The text before the number must also name the container. This catches a line that was
        // filed under the wrong stream, although that stream exists and the number is in range.
        if (found == seen.end() || index < 0 || static_cast<size_t>(index) >= count ||
            content.substr(0, space).find(key) == std::string_view::npos) {
            ++result.foreign;
            continue;
        }
        ++found->second[static_cast<size_t>(index)];
    }
    // Counts of 1, 0 and 3 add one missing line and two duplicates. Either kind alone keeps the
    // container from being complete.
    for (const auto& [key, counts] : seen) {
        bool complete = true;
        for (int n : counts) {
            if (n == 0) ++result.missing;
            if (n > 1) result.duplicates += static_cast<size_t>(n - 1);
            complete = complete && n == 1;
        }
        if (complete) ++result.complete;
    }
    return result;
}

// Starts the server and the service, opens all streams as one log, samples it once a second and
// prints the figures. Returns 0 when every container is complete and nothing foreign came, 1 when
// the server or the service could not be set up, and 2 for any other delivery.
int run(const Options& options) {
    // The cast makes this product and the next one run in `size_t` instead of `int`.
    const size_t streams = static_cast<size_t>(options.pods) * options.containers;
    const size_t expected = streams * options.rate * options.seconds;
    std::printf("== %zu streams (%d pods x %d containers), %d lines/s each for %d s, written "
                "every %d ms\n",
                streams, options.pods, options.containers, options.rate, options.seconds,
                options.flush_ms);

    auto server = testing::KubeTestServer::start(scenario(options));
    if (!server) {
        std::fprintf(stderr, "bench: the test server did not start: %s\n",
                     server.error().to_string().c_str());
        return 1;
    }
    // Declared before the service and after the server, so it is destroyed after the one and
    // before the other.
    testing::TempDir dir;
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // service is created with the file's path.
    std::ofstream(dir.path() / "kubeconfig")
        << "clusters:\n- name: bench\n  cluster: {server: \"" << (*server)->url()
        << "\", certificate-authority: \"" << ((*server)->pki() / "ca.crt").string()
        << "\"}\nusers:\n- {name: admin, user: {token: admin-token}}\n"
           "contexts:\n- {name: bench, context: {cluster: bench, user: admin}}\n";
    KubeSvcOptions svc_options;
    svc_options.kube_env = kube::EnvVars{{"KUBECONFIG", (dir.path() / "kubeconfig").string()},
                                         {"HOME", dir.path().string()}};
    auto svc = KubeSvc::create(std::move(svc_options));
    if (!svc) {
        std::fprintf(stderr, "bench: %s\n", svc.error().to_string().c_str());
        return 1;
    }

    LoadPodsData request;
    // Must be the context name written to the kubeconfig above.
    request.kube_context = "bench";
    request.since_seconds = 3600;
    for (int p = 0; p < options.pods; ++p) {
        PodData pod;
        pod.name = pod_name(p);
        pod.pod_namespace = "bench";
        for (int c = 0; c < options.containers; ++c) pod.containers.push_back(container_name(c));
        request.pods.push_back(std::move(pod));
    }

    // The baselines are taken after server and service are up and right before the log is opened,
    // so the cost of starting them stays out of the differences.
    const long threads_before = proc_status("self", "Threads");
    const double cpu_before = own_cpu_seconds();
    const double network_cpu_before = named_threads_cpu_seconds(kube::NETWORK_THREAD_NAME);
    const double server_cpu_before = process_cpu_seconds((*server)->pid());
    const auto start = Clock::now();
    auto handle = (*svc)->open_pod_log(request, std::nullopt, {}, [] {});

    // Poll once a second until every line is in or the streams have clearly fallen behind.
    long threads_peak = threads_before;
    long server_threads_peak = 0;
    size_t delivered = 0;
    // Stays -1, and is printed so, when the time limit ends the loop first.
    double done_after = -1;
    std::vector<size_t> per_second;
    // Leaves 40 s beyond the streams' own length; with the defaults polling ends after about 60 s
    // at the latest.
    const auto limit = std::chrono::seconds(options.seconds + 40);
    for (int second = 1; Clock::now() - start < limit; ++second) {
        // Sleeping until a fixed point counted from `start` keeps the time spent on the snapshot
        // and the printing from adding up to a drift.
        std::this_thread::sleep_until(start + std::chrono::seconds(second));
        const size_t before = delivered;
        // Counts every record, duplicates and foreign ones too. Reaching `expected` therefore ends
        // the polling but does not prove a full delivery; `check_delivery` decides that.
        delivered = handle->snapshot().all().size();
        threads_peak = std::max(threads_peak, proc_status("self", "Threads"));
        server_threads_peak = std::max(
            server_threads_peak, proc_status(std::to_string((*server)->pid()), "Threads"));
        per_second.push_back(delivered - before);
        std::printf("t=%2ds delivered %8zu (+%zu)\n", second, delivered, delivered - before);
        std::fflush(stdout);
        if (delivered >= expected) {
            done_after = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
    }
    // Time and CPU are read before the extra wait and the check, which would otherwise count as
    // delivery cost.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = own_cpu_seconds() - cpu_before;
    const double network_cpu =
        named_threads_cpu_seconds(kube::NETWORK_THREAD_NAME) - network_cpu_before;
    const double server_cpu = process_cpu_seconds((*server)->pid()) - server_cpu_before;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // late duplicates show up too
    const Delivery delivery = check_delivery(handle->snapshot().all(), options);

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
    // Sorting gives up the order in time, which is no longer needed. For 20 samples the median
    // printed is index 10, the upper of the two middle values.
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
    // Duplicates need no test of their own, since they already make their container incomplete.
    return delivery.complete == streams && delivery.foreign == 0 ? 0 : 2;
}

}  // namespace
}  // namespace trelvik

int main(int argc, char** argv) {
    trelvik::tune_allocator();
    trelvik::Options options;
    if (!trelvik::parse_options(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--pods N] [--containers N] [--rate N] [--seconds N] "
                     "[--flush-ms N]\n",
                     argv[0]);
        return 1;
    }
    return trelvik::run(options);
}
