#pragma once
// The source service: the one object through which the GUI starts slow work. It owns the
// background runtime and opens logs (open_log.hpp) with their readers. The GUI never waits on
// this work: it polls promises once per frame and reads an open log through its snapshots.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/config.hpp"
#include "runtime/promise.hpp"
#include "runtime/runtime.hpp"
#include "sources/kube/kube_client.hpp"
#include "sources/kube/kube_queries.hpp"
#include "sources/open_log.hpp"
#include "sources/pod_list_watch.hpp"
#include "sources/source_kinds.hpp"
#include "sources/update_check.hpp"

namespace trelvik {

// The base address of the product's web service (HTTPS, no trailing slash). There is no default:
// while none is configured (TRELVIK_WEB_SERVICE_URL), the update check sends nothing.
inline constexpr std::string_view DEFAULT_WEB_SERVICE_URL = "";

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

    // A log over the source of `request` (a `FileLogRequest`, `PodLogRequest`,
    // `StoreLogRequest`: whatever kind source_kinds.hpp registers), its readers started; null
    // when no kind takes the request.
    template <class Request>
    std::unique_ptr<OpenLog> open_log(Request request, LogSetup setup) {
        return open_log_of(*runtime_, kinds_, std::move(request), std::move(setup), kube_env_);
    }

    // An open log that follows local files: every line from the start, then lines appended
    // later (polled every 500 ms), until it is destroyed. Several files merge by their lines'
    // timestamps, each line with its file as its source; the log counts as read once every file
    // has been read to its end.
    std::unique_ptr<OpenLog> open_file_log(std::vector<std::filesystem::path> paths,
                                           LogSetup setup);
    // One file, with `initial_searches` as the log's first searches; `notify` is called after
    // every processed batch (the view asks for a repaint there).
    std::unique_ptr<OpenLog> open_file_log(std::filesystem::path path,
                                           const std::vector<SavedSearch>& initial_searches,
                                           std::function<void()> notify);

    // The namespaces of a context: "All" and the server's namespaces. Logs the request on the
    // calling thread. A query whose `stop` comes ends at once, with an error.
    Promise<Result<std::vector<NamespaceData>>> get_namespaces(
        const std::string& context, const std::optional<ProxyConfig>& proxy,
        std::optional<StopToken> stop = std::nullopt);
    // The pods of the given namespaces (an empty name: all namespaces), in server order.
    Promise<Result<std::vector<PodData>>> get_pods(const std::string& context,
                                                   const std::vector<NamespaceData>& namespaces,
                                                   const std::optional<ProxyConfig>& proxy,
                                                   std::optional<StopToken> stop = std::nullopt);

    // Keeps the pods of the given namespaces current (pod_list_watch.hpp) until the handle is
    // dropped; `on_change` is called on a runtime thread after each change.
    std::unique_ptr<PodListWatch> watch_pods(const std::string& context,
                                             const std::vector<NamespaceData>& namespaces,
                                             const std::optional<ProxyConfig>& proxy,
                                             std::function<void()> on_change);

    // An open log with one reader per pod and container of `request` (pod_log_stream.hpp).
    std::unique_ptr<OpenLog> open_pod_log(const LoadPodsData& request,
                                          const std::optional<ProxyConfig>& proxy, LogSetup setup);
    std::unique_ptr<OpenLog> open_pod_log(const LoadPodsData& request,
                                          const std::optional<ProxyConfig>& proxy,
                                          const std::vector<SavedSearch>& initial_searches,
                                          std::function<void()> notify);
    // Adds the pods of `request` to an open pod log, without clearing its lines: a reader per
    // pod and container (with the request's since value, its context's own client and proxy),
    // rows added to the log's reader table, and a follower of their workloads when asked for.
    // Pods of a second context name every pod of the log with its context from then on.
    Status add_pods(OpenLog& log, const LoadPodsData& request,
                    const std::optional<ProxyConfig>& proxy);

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
    SourceKinds kinds_ = builtin_source_kinds();
};

}  // namespace trelvik
