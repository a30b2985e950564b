#pragma once
// The source service: the one object through which the GUI starts slow work. It owns the
// background runtime, wires stream sets (channel, record lists, search service, processor) and
// starts their readers. The GUI never waits on this work: it polls promises once per frame and
// reads a stream set's record lists under their read locks.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/config.hpp"
#include "processing/log_data.hpp"
#include "processing/search_svc.hpp"
#include "processing/worker_msg.hpp"
#include "runtime/promise.hpp"
#include "runtime/runtime.hpp"
#include "runtime/rw_lock.hpp"
#include "runtime/stop_signal.hpp"
#include "sources/kube/kube_client.hpp"
#include "sources/kube/kube_queries.hpp"
#include "sources/stream_status.hpp"
#include "sources/update_check.hpp"

namespace trelvik {

// The base address of the product's web service (HTTPS, no trailing slash). There is no default:
// while none is configured (TRELVIK_WEB_SERVICE_URL), the update check sends nothing.
inline constexpr std::string_view DEFAULT_WEB_SERVICE_URL = "";

// The handle of a running stream set; destroying it stops the set. Owned by the log view on the
// GUI thread. The shared parts are reference-counted: the GUI reads `log_data` and
// `filtered_log_data` under their read locks (the latter while the search service's
// `facet_filters_active` is set), and the lists and the service outlive the handle while a task
// still holds them.
class LogStreamData {
public:
    LogStreamData(StopSource stop, SharedLogList log_data, SharedLogList filtered_log_data,
                  SharedSearchSvc search_svc);
    LogStreamData(LogStreamData&&) noexcept = default;
    LogStreamData& operator=(LogStreamData&& other) noexcept;
    // Stops the set: raises the stop signal and sends `Stop` to the processor (queued behind
    // every message sent before). A failure to stop the processor is logged; the destruction
    // always completes and never waits for a full channel.
    ~LogStreamData();

    StopSource stop;                    // the stop signal; every reader holds a token of it
    SharedLogList log_data;             // every record, ordered by time
    SharedLogList filtered_log_data;    // the records that pass the active facet filters
    SharedSearchSvc search_svc;         // the log's searches, findings, timeline and facets
    // What each reader of a pod log is doing; none for a file log.
    std::shared_ptr<const StreamStatus> stream_status;
    // Set once a file log's reader has read the file to its current end; none for a pod log.
    std::shared_ptr<const std::atomic<bool>> read_to_end;

private:
    void stop_set();
};

// What `create_log_stream` hands back, so that the caller can start its readers and then build
// the handle. Readers get tokens of `stop` and copies of `sender`.
struct StreamSet {
    StopSource stop;
    WorkerSender sender;
    SharedLogList log_data;
    SharedLogList filtered_log_data;
    SharedSearchSvc search_svc;

    // Builds the handle. The set's own sender is dropped here, so that only the readers (and
    // the search service) hold one afterwards.
    LogStreamData into_handle() &&;
};

struct KubeSvcOptions {
    RuntimeOptions runtime;
    std::string web_service_url = std::string(DEFAULT_WEB_SERVICE_URL);
    // The environment the cluster clients read (KUBECONFIG, HOME, proxies, ...); none: the
    // process's own.
    std::optional<kube::EnvVars> kube_env;
    // Trusted roots (PEM) for the web service; empty: the system's.
    std::string web_service_ca_pem;
};

// Any thread may call it (the GUI thread normally does). Created once at start-up; lives until
// the process ends. The cluster operations (namespaces, pods, pod log streams, the version
// check) are added beside the operations below.
class KubeSvc {
public:
    // Fails when the runtime cannot be created.
    static Result<std::shared_ptr<KubeSvc>> create(KubeSvcOptions options = {});
    // As `create`, but ends the process with "Could not create runtime" on failure.
    static std::shared_ptr<KubeSvc> create_or_exit(KubeSvcOptions options = {});

    Runtime& runtime() { return *runtime_; }

    // Runs `job` (a callable returning asio::awaitable<T>) in the background and returns a
    // promise of its value, to be polled; a value whose promise was dropped is discarded.
    template <class Job>
    auto spawn_async(Job job) {
        return runtime_->spawn_async(std::move(job));
    }

    // The web service's base address, "/" and `path`.
    std::string ws_url(std::string_view path) const;

    // Wires a new stream set and starts its processor: `initial_searches` become the log's first
    // searches (each with a new id); `is_pod_log` chooses the pod-log defaults; `notify` is
    // called after every processed batch (the log view requests a repaint there).
    StreamSet create_log_stream(const std::vector<SavedSearch>& initial_searches, bool is_pod_log,
                                std::function<void()> notify);

    // A stream set that follows a local file: every line from the start, then lines appended
    // later (polled every 500 ms), until the handle is destroyed.
    LogStreamData get_file_log_stream(std::filesystem::path path,
                                      const std::vector<SavedSearch>& initial_searches,
                                      std::function<void()> notify);

    // The namespaces of a context: "All" and the server's namespaces. Logs the request on the
    // calling thread.
    Promise<Result<std::vector<NamespaceData>>> get_namespaces(
        const std::string& context, const std::optional<ProxyConfig>& proxy);
    // The pods of the given namespaces (an empty name: all namespaces), in server order.
    Promise<Result<std::vector<PodData>>> get_pods(const std::string& context,
                                                   const std::vector<NamespaceData>& namespaces,
                                                   const std::optional<ProxyConfig>& proxy);

    // A stream set with one reader per pod and container of `request` (pod_stream_set.hpp).
    LogStreamData get_k8s_log_stream(const LoadPodsData& request,
                                     const std::optional<ProxyConfig>& proxy,
                                     const std::vector<SavedSearch>& initial_searches,
                                     std::function<void()> notify);

    // Asks the web service for the newest version (update_check.hpp). Fails at once, without
    // a request, while no web service address is configured.
    Promise<Result<UpdateCheckResponse>> get_version(UpdateCheckRequest request);

    // What every cluster client is built from; one HttpClient for the whole program.
    const kube::KubeEnvironment& kube_environment() const { return kube_env_; }

private:
    KubeSvc(std::unique_ptr<Runtime> runtime, std::string web_service_url);

    std::unique_ptr<Runtime> runtime_;
    std::string web_service_url_;
    kube::KubeEnvironment kube_env_;
    std::string web_service_ca_pem_;
};

}  // namespace trelvik
