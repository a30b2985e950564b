/*
 * Supports Kubernetes client tests with one server started from a fixed scenario, kubeconfig files
 * that point at it, and a recorder for log streams. A test takes the shared cluster, checks it for
 * null, builds a Kubeconfig from its server and hands the cluster's HTTP client to environment().
 * Stream callbacks write into StreamRecorder under its mutex and signal a condition variable, on
 * which the test thread waits before it reads copies of the results. The requests the server saw
 * can then be picked out by path suffix.
 */
#include "sources_kube/kube_fixture.hpp"

#include <fstream>

#include "sources/kube/base64.hpp"

namespace trelvik::kube::testing {

// Each call parses a fresh document, so a test can change its copy and start a server of its own
// from it.
nlohmann::json default_scenario() {
    auto scenario = nlohmann::json::parse(R"({
      "users": {
        "admin": {"token": "admin-token"},
        "alice": {"cert": true},
        "carol": {"cert": true},
        "bob": {"basic": "bob:hunter2"},
        "plugin-user": {"token": "plugin-token"},
        "viewer": {"token": "viewer-token", "forbid": ["list namespaces"]},
        "limited": {"token": "limited-token", "forbid": ["list pods:secret"]}
      },
      "namespaces": ["default", "shop", "secret", "empty"],
      "pods": [
        {"name": "web-1", "namespace": "shop", "phase": "Running",
         "creationTimestamp": "2024-05-01T10:00:00Z",
         "initContainers": [{"name": "init", "logs": ["migrated"]}],
         "containers": [
           {"name": "app", "logs": ["l1", "l2", "l3", "l4", "l5"], "lineInterval": 60,
            "previous": ["old-1", "old-2", "old-3"]},
           {"name": "sidecar", "logs": ["s1"]}]},
        {"name": "web-2", "namespace": "shop", "phase": "Failed",
         "containers": [{"name": "app"}]},
        {"name": "pending-1", "namespace": "shop", "phase": "Pending",
         "containers": [{"name": "app", "waiting": "ContainerCreating"}]},
        {"name": "no-status", "namespace": "default", "status": false,
         "containers": [{"name": "main"}]},
        {"generateName": "job-", "namespace": "default", "phase": "Succeeded",
         "containers": [{"name": "c"}]},
        {"name": "no-spec", "namespace": "default", "spec": false, "phase": "Unknown"},
        {"name": "streamer", "namespace": "default", "phase": "Running",
         "containers": [
           {"name": "follow", "logs": ["a", "b"], "followLines": ["c", "d", "e"],
            "followInterval": 0.02, "end": "close"},
           {"name": "cut", "logs": ["1", "2", "3", "4", "5"], "cutAfter": 3},
           {"name": "stall", "logs": ["only"]},
           {"name": "bulk", "logs": []}]},
        {"name": "hidden", "namespace": "secret", "phase": "Running",
         "containers": [{"name": "x"}]}
      ]
    })");
    // The container is picked by position: pods[6] is streamer and containers[3] is bulk. A pod
    // added before streamer shifts this, and because the non-const operator[] creates what is
    // missing, the lines could land in another pod, such as no-spec, without an error.
    auto& bulk = scenario["pods"][6]["containers"][3]["logs"];
    // A line has 52 to 54 characters (10, then 1 to 3 digits, a space and 40 x), which makes
    // 53,890 in all without line ends. The number tells lines apart when a test looks for lost or
    // reordered ones.
    for (int i = 0; i < 1000; ++i)
        bulk.push_back("bulk line " + std::to_string(i) + " " + std::string(40, 'x'));
    return scenario;
}

SharedCluster* shared_cluster() {
    // The static is initialised once, even with several threads calling. A null result is kept
    // too: the failure is reported in the test that called first, and later callers get null with
    // no second attempt.
    static std::unique_ptr<SharedCluster> cluster = [] {
        auto result = std::make_unique<SharedCluster>();
        auto server = KubeTestServer::start(default_scenario());
        auto http = net::HttpClient::create();
        if (!server || !http) {
            // ADD_FAILURE records the failure and goes on, whereas a fatal ASSERT cannot be used
            // in a function that returns a value.
            ADD_FAILURE() << "test cluster: "
                          << (!server ? server.error().to_string() : http.error().to_string());
            return std::unique_ptr<SharedCluster>();
        }
        result->server = std::move(*server);
        result->http = std::move(*http);
        return result;
    }();
    return cluster.get();
}

// Keeps a reference to the server, which must outlive this object because expand() reads from it
// on later calls as well.
Kubeconfig::Kubeconfig(const KubeTestServer& server, const std::string& yaml,
                       const std::vector<std::pair<std::string, std::string>>& scripts)
    : server_(server) {
    dir_.write("kubeconfig", expand(yaml));
    // Script texts are written as given, without expand(). The owner's execute permission is set
    // so that they can be run as programs.
    for (const auto& [name, text] : scripts)
        std::filesystem::permissions(dir_.write(name, text), std::filesystem::perms::owner_all);
}

std::string Kubeconfig::expand(const std::string& text) const {
    const std::map<std::string, std::string> values = {
        {"$SERVER", server_.url()},
        {"$PORT", std::to_string(server_.port())},
        {"$PKI", server_.pki().string()},
        {"$DIR", dir_.path().string()},
    };
    std::string out;
    for (size_t i = 0; i < text.size();) {
        // For "$B64(a.crt)" at i = 0 the bracket is at 10, so the name has 10 - 0 - 5 = 5
        // characters and scanning resumes at 11.
        if (text.compare(i, 5, "$B64(") == 0) {
            const auto close = text.find(')', i);
            const std::string file = text.substr(i + 5, close - i - 5);
            out += encode_base64(server_.read_pki(file));
            i = close + 1;
            continue;
        }
        bool replaced = false;
        // No key is the beginning of another, so the map's order does not affect the match.
        // Inserted values are not scanned again.
        for (const auto& [key, value] : values) {
            if (text.compare(i, key.size(), key) == 0) {
                out += value;
                i += key.size();
                replaced = true;
                break;
            }
        }
        // Any other character is copied as it is, including a $ that starts no known name.
        if (!replaced) out.push_back(text[i++]);
    }
    return out;
}

KubeEnvironment Kubeconfig::environment(std::shared_ptr<net::HttpClient> http,
                                        const EnvVars& extra) const {
    EnvVars env;
    const EnvVars process = process_environment();
    // Other variables of the process are left out, so the machine's own settings do not reach the
    // test. One that is not set stays absent.
    for (const char* name : {"PATH", "HOME"})
        if (const auto value = env_value(process, name)) env[name] = *value;
    env["KUBECONFIG"] = path().string();
    // Applied last, so a test can override even KUBECONFIG, PATH and HOME.
    for (const auto& [name, value] : extra) env[name] = value;
    return KubeEnvironment{std::move(http), nullptr, std::move(env)};
}

// The callbacks capture this, so the recorder must outlive the stream that holds them. The same
// reply is returned for each chunk.
LogStreamHandlers StreamRecorder::handlers(net::StreamControl reply) {
    LogStreamHandlers handlers;
    handlers.on_open = [this](std::expected<void, KubeError> result) {
        std::lock_guard lock(mutex_);
        opened_ = std::move(result);
        changed_.notify_all();
    };
    handlers.on_data = [this, reply](std::string_view chunk) {
        std::lock_guard lock(mutex_);
        // Appending copies the characters, so nothing here depends on the chunk's view after the
        // callback returns.
        text_ += chunk;
        ++chunks_;
        changed_.notify_all();
        return reply;
    };
    handlers.on_end = [this](Status status) {
        std::lock_guard lock(mutex_);
        ended_ = std::move(status);
        changed_.notify_all();
    };
    return handlers;
}

bool StreamRecorder::wait_done(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // A successful open does not end the wait; an open that holds an error does, without needing
    // on_end. The predicate is tested before sleeping, so events that came earlier are not missed.
    return changed_.wait_for(lock, timeout,
                             [&] { return ended_.has_value() || (opened_ && !*opened_); });
}

// Counts the text of all chunks together. A stream that ends short of the number does not cut the
// wait short: it lasts until the timeout and gives false.
bool StreamRecorder::wait_for_bytes(size_t bytes, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return text_.size() >= bytes; });
}

// Empty until on_open has run; after that it holds either success or the error.
std::optional<std::expected<void, KubeError>> StreamRecorder::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::optional<Status> StreamRecorder::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

std::string StreamRecorder::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

size_t StreamRecorder::chunks() const {
    std::lock_guard lock(mutex_);
    return chunks_;
}

std::vector<std::string> StreamRecorder::lines() const {
    std::vector<std::string> lines;
    // text() takes the lock itself. Holding mutex_ here as well would deadlock, since std::mutex
    // is not recursive. A last line without a line end still counts.
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<nlohmann::json> requests_to(const KubeTestServer& server, const std::string& suffix) {
    std::vector<nlohmann::json> found;
    // A suffix such as "/pods" matches the list of one namespace as well as the list across all of
    // them.
    for (auto& request : server.requests())
        if (request["path"].get<std::string>().ends_with(suffix)) found.push_back(request);
    return found;
}

}  // namespace trelvik::kube::testing
