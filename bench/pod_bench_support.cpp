/*
 * Sets up a local test cluster for the pod log benchmarks and measures what a run costs and
 * delivers. A scenario built by the JSON helpers goes to BenchCluster::start, which brings up the
 * test server and a KubeSvc connected to it through a generated kubeconfig. The log request must
 * name the same context, namespace and containers as that scenario. After the run, check_delivery
 * compares the records with the line counts served, while the /proc and getrusage readers give
 * memory and CPU time.
 */
#include "pod_bench_support.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace trelvik::bench {
namespace {

using nlohmann::json;

// User plus system clock ticks of a /proc/.../stat file.
double stat_cpu_ticks(const std::filesystem::path& stat_file) {
    std::ifstream in(stat_file);
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold spaces or parentheses, so fields are counted from
    // the last ')'. What follows it is field 3, and user and system time are fields 14 and 15. A
    // file that cannot be read, as of a thread that has just ended, counts as 0 ticks.
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return 0;
    std::istringstream fields(stat.substr(paren + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    return ticks;
}

// At 100 ticks per second, 250 ticks become 2.5 s.
double ticks_to_seconds(double ticks) { return ticks / static_cast<double>(sysconf(_SC_CLK_TCK)); }

}  // namespace

// Takes the pid as text, so "self" works too. The number is returned in the file's own unit:
// "VmRSS: 1234 kB" gives 1234, as atol skips the blanks and stops at the unit. -1 means that the
// file or the field was not found.
long proc_status(const std::string& pid, const std::string& field) {
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

double process_cpu_seconds(pid_t pid) {
    return ticks_to_seconds(stat_cpu_ticks("/proc/" + std::to_string(pid) + "/stat"));
}

// Adds up the threads of this process that bear the name. Linux cuts thread names to 15
// characters, so a longer `name` matches none. A thread that has ended is gone from the folder and
// its time with it, so take readings while the threads still run.
double named_threads_cpu_seconds(const std::string& name) {
    double ticks = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm_in(task.path() / "comm");
        std::string comm;
        std::getline(comm_in, comm);
        if (comm == name) ticks += stat_cpu_ticks(task.path() / "stat");
    }
    return ticks_to_seconds(ticks);
}

// Unlike the sum over named threads, this includes threads that have already ended.
double own_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// The user's token must equal the one BenchCluster::start writes into the kubeconfig.
json bench_scenario(json pods) {
    return {{"users", {{"admin", {{"token", "admin-token"}}}}},
            {"namespaces", {BENCH_NAMESPACE}},
            {"pods", std::move(pods)}};
}

// The flush interval is passed on in seconds: 250 ms becomes 0.25. Dividing by an integer 1000
// would make it 0.
json follow_container(const std::string& name, int count, int rate, int flush_ms) {
    return {{"name", name},
            {"followCount", count},
            {"followRate", rate},
            {"followFlush", flush_ms / 1000.0}};
}

std::string container_name(int i) { return "c" + std::to_string(i); }

// Asks for containers c0 up to c(containers - 1) in each pod, so the scenario has to name its
// containers with container_name() as well.
LoadPodsData pod_log_request(const std::vector<std::string>& pods, int containers) {
    LoadPodsData request;
    request.kube_context = "bench";
    request.since_seconds = 3600;
    for (const auto& name : pods) {
        PodData pod;
        pod.name = name;
        pod.pod_namespace = BENCH_NAMESPACE;
        for (int c = 0; c < containers; ++c) pod.containers.push_back(container_name(c));
        request.pods.push_back(std::move(pod));
    }
    return request;
}

// The server comes first, since its URL and certificate path go into the kubeconfig. If a step
// fails, its error is returned and the half-built cluster is destroyed with whatever it had
// started.
Result<std::unique_ptr<BenchCluster>> BenchCluster::start(const json& scenario) {
    std::unique_ptr<BenchCluster> cluster(new BenchCluster());
    auto server = testing::KubeTestServer::start(scenario);
    if (!server) return std::unexpected(std::move(server.error()).context("the test server"));
    cluster->server_ = std::move(*server);
    const auto kubeconfig = cluster->dir_.path() / "kubeconfig";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before KubeSvc::create is given its path.
    std::ofstream(kubeconfig) << "clusters:\n- name: bench\n  cluster: {server: \""
                              << cluster->server_->url() << "\", certificate-authority: \""
                              << (cluster->server_->pki() / "ca.crt").string()
                              << "\"}\nusers:\n- {name: admin, user: {token: admin-token}}\n"
                                 "contexts:\n- {name: bench, context: {cluster: bench, user: "
                                 "admin}}\n";
    KubeSvcOptions options;
    options.kube_env = kube::EnvVars{{"KUBECONFIG", kubeconfig.string()},
                                     {"HOME", cluster->dir_.path().string()}};
    auto svc = KubeSvc::create(std::move(options));
    if (!svc) return std::unexpected(std::move(svc.error()));
    cluster->svc_ = std::move(*svc);
    return cluster;
}

// A null body makes a GET, and anything else, even an empty object, a POST. Failures come back as
// errors that name the path.
Result<json> BenchCluster::call(const std::string& path, const json& body) const {
    net::HttpRequest request;
    request.method = body.is_null() ? "GET" : "POST";
    request.url = server_->url() + path;
    request.tls.ca_pem = server_->read_pki("ca.crt");
    if (!body.is_null()) request.body = body.dump();
    auto answer = svc_->kube_environment().http->perform(std::move(request));
    if (!answer) return std::unexpected(std::move(answer.error()).context(path));
    if (answer->status != 200)
        return make_error(path + ": HTTP " + std::to_string(answer->status));
    // With exceptions switched off, bad JSON yields a discarded value, which the next line turns
    // into an error.
    json parsed = json::parse(answer->body, nullptr, false);
    if (parsed.is_discarded()) return make_error(path + ": the answer is not JSON");
    return parsed;
}

// Expects each line to contain its "pod/container" key and to end in a space and its index,
// counted from 0. With 3 lines served and counts of 1, 0 and 2, one line is missing, one is a
// duplicate and the container is not complete.
Delivery check_delivery(const LogList& log, const std::map<std::string, size_t>& served) {
    std::map<std::string, std::vector<int>> seen;
    // Counters exist for the served containers before any record is read, so one that delivered
    // nothing still shows up as missing lines.
    for (const auto& [key, lines] : served) seen[key].assign(lines, 0);
    Delivery result;
    for (const auto& record : log) {
        const std::string key = std::string(record->pod()) + "/" + std::string(record->container());
        const LogText text = record->text();
        const std::string_view content = text;
        result.text_bytes += content.size();
        const size_t space = content.rfind(' ');
        auto found = seen.find(key);
        const long index = space == std::string_view::npos
                               ? -1
                               : std::atol(std::string(content.substr(space + 1)).c_str());
        const bool known = found != seen.end() && index >= 0 &&
                           static_cast<size_t>(index) < found->second.size();
        // Finding the key in the text as well catches a line that was filed under the wrong
        // container. Foreign lines still count in text_bytes.
        if (!known || content.substr(0, space).find(key) == std::string_view::npos) {
            ++result.foreign;
            continue;
        }
        ++found->second[static_cast<size_t>(index)];
    }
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

}  // namespace trelvik::bench
