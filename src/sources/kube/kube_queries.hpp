#pragma once
// The namespace and pod lists of the browsing views, fetched with a fresh client per query.
// A query holds no thread while it waits for the server: the network thread waits, and the
// answers are decoded on the runtime thread that resumes the query. The records are plain
// values.
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"
#include "config/config.hpp"
#include "runtime/runtime.hpp"
#include "runtime/stop_signal.hpp"
#include "sources/kube/kube_client.hpp"
#include "sources/kube/pod_status.hpp"

namespace trelvik {

// One row of the namespace list; the all-namespaces row has an empty `name`.
struct NamespaceData {
    std::string display_name;
    std::string name;
    bool selected = false;
    bool is_all = false;

    friend bool operator==(const NamespaceData&, const NamespaceData&) = default;
};

enum class PodState : uint8_t { Undefined, Pending, Running, Terminated, Succeeded };

// "Pending", "Running", "Succeeded", "Failed" (as Terminated); anything else is Undefined.
PodState pod_state_from_phase(std::string_view phase);

// One row of the pod list.
struct PodData {
    std::string name;
    std::string pod_namespace;            // "namespace" in the API
    std::vector<std::string> containers;  // init containers first, then containers
    std::optional<DateTime> created_at;
    bool selected = false;
    PodState state = PodState::Undefined;
    // The pod's workload: its controller ("ReplicaSet", "web-5d9"), or where the query was asked
    // to resolve workloads, the Deployment that owns its ReplicaSet. Empty without a controller.
    std::string workload_kind = {};
    std::string workload_name = {};
    kube::PodStatus status = {};  // the STATUS text, restarts and last end, as the list shows them

    friend bool operator==(const PodData&, const PodData&) = default;
};

// A reader that does not follow gives up after this many failed attaches or reads in a row.
inline constexpr int READ_ATTEMPTS = 5;

// A request to open the logs of chosen pods.
struct LoadPodsData {
    std::vector<PodData> pods;
    int64_t since_seconds = 0;
    std::string kube_context;
    bool load_previous_logs = false;
    // New pods of the chosen pods' workloads join the log while it is open.
    bool follow_new_pods = false;
    // Readers follow their containers' logs; without, each reads the log as it is and ends.
    bool follow = true;
    // The pods the pod list held when these were chosen, by namespace. A pod of a followed
    // workload missing there was created since, and joins as soon as the log opens; for a
    // namespace without an entry, the pods there when the log opens count as seen.
    std::map<std::string, std::set<std::string>> listed_pods = {};
    // Without following: failed attaches or reads in a row after which a reader gives up
    // (0: never).
    int read_attempts = READ_ATTEMPTS;
    // How long an attach waits for the server's answer; none: the readers' default.
    std::optional<std::chrono::milliseconds> open_timeout = std::nullopt;
    // How much of each log (pod_reader_args.hpp): the last N lines, from a time on, at most
    // so many bytes.
    std::optional<int64_t> tail_lines = {};
    std::optional<DateTime> since_time = {};
    std::optional<int64_t> limit_bytes = {};
    // Which containers of a pod joining the log are read; none: every container.
    std::function<bool(const std::string&)> container_filter = {};
};

}  // namespace trelvik

namespace trelvik::kube {

// Connect and read timeout of the namespace and pod queries.
inline constexpr std::chrono::milliseconds QUERY_TIMEOUT{10'000};

PodData to_pod_data(const KubePod& pod);

// The namespace job: "All" followed by the server's namespaces. When listing is forbidden
// (403) it falls back to the context's default namespace alone. Logs the listing failure.
// The kubeconfig is read on `blocking`, only for as long as reading it takes. A job whose
// `stop` comes ends at once ("the query was cancelled"), also in the middle of a list.
asio::awaitable<Result<std::vector<NamespaceData>>> query_namespaces(
    KubeEnvironment environment, std::string context, std::optional<ProxyConfig> proxy,
    BlockingExecutor blocking, std::optional<StopToken> stop = std::nullopt);

// A failed request said with what failed: the context, its server and the proxy on the way
// for an answer that did not come (HTTP status 0), or refused credentials (401); any other
// failure as it is.
Error describe_failure(const KubeError& failure, const KubeClient& client);

// What a pod query asks the server beyond the namespaces.
struct PodFilter {
    std::string label_selector;  // sent as labelSelector; empty: every pod
    // A pod of a ReplicaSet names the Deployment that owns it as its workload (one ReplicaSet
    // read per ReplicaSet; where they may not be read, the ReplicaSet stays the workload).
    bool resolve_workloads = false;
};

// The pod job: the pods of every given namespace in order (an empty name means all
// namespaces). Any failed listing fails the whole query.
asio::awaitable<Result<std::vector<PodData>>> query_pods(KubeEnvironment environment,
                                                         std::string context,
                                                         std::vector<NamespaceData> namespaces,
                                                         std::optional<ProxyConfig> proxy,
                                                         BlockingExecutor blocking,
                                                         PodFilter filter,
                                                         std::optional<StopToken> stop);
// The same for every pod (no default argument: GCC 12 mishandles those of coroutines).
asio::awaitable<Result<std::vector<PodData>>> query_pods(KubeEnvironment environment,
                                                         std::string context,
                                                         std::vector<NamespaceData> namespaces,
                                                         std::optional<ProxyConfig> proxy,
                                                         BlockingExecutor blocking);

// The two jobs run to their end on the calling thread (which they block), for tools and tests.
Result<std::vector<NamespaceData>> load_namespaces(const KubeEnvironment& environment,
                                                   const std::string& context,
                                                   const std::optional<ProxyConfig>& proxy,
                                                   std::optional<StopToken> stop = std::nullopt);
Result<std::vector<PodData>> load_pods(const KubeEnvironment& environment,
                                       const std::string& context,
                                       const std::vector<NamespaceData>& namespaces,
                                       const std::optional<ProxyConfig>& proxy,
                                       const PodFilter& filter = {},
                                       std::optional<StopToken> stop = std::nullopt);

// The queries as the views start them, blocking: the "Loading ..." line, then the job.
Result<std::vector<NamespaceData>> get_namespaces(const KubeEnvironment& environment,
                                                  const std::string& context,
                                                  const std::optional<ProxyConfig>& proxy);
Result<std::vector<PodData>> get_pods(const KubeEnvironment& environment,
                                      const std::string& context,
                                      const std::vector<NamespaceData>& namespaces,
                                      const std::optional<ProxyConfig>& proxy);

// The two "Loading ..." info lines, for a caller that runs the jobs elsewhere.
void log_namespaces_request(const std::string& context);
void log_pods_request(const std::string& context, const std::vector<NamespaceData>& namespaces);

}  // namespace trelvik::kube
