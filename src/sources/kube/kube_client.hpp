#pragma once
// A client for one kubeconfig context: the handful of Kubernetes API calls the program makes
// (list namespaces, list pods, get a pod, stream a container's log, watch pods, get a
// ReplicaSet), over the shared
// HttpClient. Each call has a callback form, whose callback runs on the network thread, and a
// blocking form for worker threads. A credential plugin, when the user entry names one, runs
// on a thread of its own (ExecCredentialCache): a call returns at once and its request goes out
// once the plugin has answered.
//
// Thread rule: a KubeClient is immutable; copies share everything and may be used from any
// thread at the same time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"
#include "config/config.hpp"
#include "sources/kube/exec_credential.hpp"
#include "sources/kube/http_client.hpp"
#include "sources/kube/kube_config.hpp"

namespace trelvik::kube {

// A failed API call. `http_status` is set when the API server answered with an error; the
// message is then the server's Status message.
struct KubeError {
    long http_status = 0;  // 0: no answer (connection, TLS, credentials, ...)
    std::string reason;    // the Status reason, e.g. "Forbidden", "NotFound", "BadRequest"
    Error error;

    bool forbidden() const { return http_status == 403; }
};

template <class T>
using KubeResult = std::expected<T, KubeError>;

// The state of one container of a pod, from the pod's status.
struct KubeContainerStatus {
    enum class State : uint8_t { Unknown, Waiting, Running, Terminated };
    std::string name;
    State state = State::Unknown;
    std::string reason;      // of a waiting or terminated state ("CrashLoopBackOff", "Completed")
    int exit_code = 0;       // of a terminated state
    int restart_count = 0;
    bool init = false;       // an init container's
};

// The workload a pod belongs to (metadata.ownerReferences, the controller's entry).
struct KubeOwner {
    std::string kind;  // "ReplicaSet", "StatefulSet", "DaemonSet", "Job", ...
    std::string name;
    std::string uid;

    friend bool operator==(const KubeOwner&, const KubeOwner&) = default;
};

// What the program reads from a pod object.
struct KubePod {
    std::string name;           // metadata.name, else metadata.generateName, else empty
    std::string pod_namespace;  // metadata.namespace, else empty
    std::optional<DateTime> created_at;
    bool has_spec = false;
    std::vector<std::string> init_containers;  // spec order
    std::vector<std::string> containers;       // spec order
    std::optional<std::string> phase;          // status.phase; none without status or phase
    std::string restart_policy;                // spec.restartPolicy; empty when not given
    std::vector<KubeContainerStatus> container_statuses;  // init containers' first
    std::optional<KubeOwner> owner;            // the controlling owner reference
    bool deleting = false;                     // metadata.deletionTimestamp is set

    // The status of a container by name; none when the pod does not report it.
    const KubeContainerStatus* container_status(const std::string& container) const;
    // The pod ran to its end: phase Succeeded or Failed.
    bool finished() const;
    // The container has started: it runs, or ran and ended.
    bool container_started(const std::string& container) const;
};

// What the program reads from a ReplicaSet: the Deployment that rolls it out, when one does.
struct KubeReplicaSet {
    std::string name;
    std::string uid;
    std::optional<KubeOwner> owner;  // the controlling owner reference
};

// Items per page of a list request (kubectl's default chunk size).
inline constexpr int LIST_PAGE_SIZE = 500;

// Which page of a list to ask for: `limit` items (0: the whole list) from where
// `continue_token` points (empty: the start).
struct PageRequest {
    int limit = LIST_PAGE_SIZE;
    std::string continue_token;
};

// One page of a list answer; `continue_token` is empty on the last page.
template <class T>
struct ListPage {
    std::vector<T> items;
    std::string continue_token;
    std::string resource_version;  // of the list's snapshot, where a watch goes on from
};

// One change a watch reports. An "ERROR" event carries the server's Status code instead of a
// pod (410: the resource version is too old, list again).
struct PodWatchEvent {
    std::string type;  // "ADDED", "MODIFIED", "DELETED", "BOOKMARK", "ERROR"
    KubePod pod;
    std::string resource_version;  // of the pod (or the bookmark)
    long error_code = 0;
    std::string error_message;
};

struct WatchHandlers {
    // Once: success when the server accepted the watch, else why not.
    std::function<void(std::expected<void, KubeError>)> on_open;
    // Each event as it arrives.
    std::function<void(PodWatchEvent)> on_event;
    // Once, after a successful open: success when the server ended the watch (they end after
    // a while), else the read failure.
    std::function<void(Status)> on_end;
};

// Query parameters of a log request. Unset values, and flags that are false, are not sent.
struct LogParams {
    std::optional<std::string> container;
    bool follow = false;
    bool previous = false;
    std::optional<int64_t> since_seconds;
    std::optional<int64_t> tail_lines;
    bool timestamps = false;
};

// The query string for the parameters, in a fixed order ("container=...&follow=true...").
std::string log_query(const LogParams& params);

struct LogStreamHandlers {
    // Once: success when the server accepted the request (HTTP 200), else why the stream could
    // not be opened (the API's error answer, or a connection failure). Nothing follows an error.
    std::function<void(std::expected<void, KubeError>)> on_open;
    // Pieces of log text as they arrive; Pause holds the stream until Transfer::resume().
    std::function<StreamControl(std::string_view chunk)> on_data;
    // Once, after a successful open: success when the server ended the stream, else the read
    // failure (cut connection, read timeout).
    std::function<void(Status)> on_end;
    // Before on_open, when the answer carries a Date header: the server's clock then.
    std::function<void(DateTime server_date)> on_server_date;
};

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"); none when the text is not one.
std::optional<DateTime> parse_http_date(std::string_view text);

inline constexpr std::chrono::milliseconds TOKEN_FILE_REFRESH{60000};

// What every client is built from besides the caller's arguments.
struct KubeEnvironment {
    std::shared_ptr<HttpClient> http;
    // Credentials of exec plugins shared by all clients; null: each client keeps its own.
    std::shared_ptr<ExecCredentialCache> credentials;
    EnvVars env;  // KUBECONFIG, HOME, PATH, HTTPS_PROXY, NO_PROXY, ... and the plugins' env
    // How old a token read from a tokenFile may get before a request reads the file again
    // (rotated tokens), as client-go does.
    std::chrono::milliseconds token_file_refresh = TOKEN_FILE_REFRESH;
};

class KubeClient {
public:
    struct Impl;

    const std::string& context() const;
    const std::string& server() const;
    const std::optional<std::string>& default_namespace() const;
    // The proxy every request goes through, credentials masked; empty for none.
    std::string proxy_for_display() const;

    // One page of a list.
    Transfer list_namespaces_page(const PageRequest& request,
                                  std::function<void(KubeResult<ListPage<std::string>>)> done) const;
    // An empty namespace lists the pods of all namespaces.
    Transfer list_pods_page(const std::string& ns, const PageRequest& request,
                            std::function<void(KubeResult<ListPage<KubePod>>)> done) const;
    Transfer get_pod(const std::string& ns, const std::string& name,
                     std::function<void(KubeResult<KubePod>)> done) const;
    Transfer stream_log(const std::string& ns, const std::string& pod, const LogParams& params,
                        LogStreamHandlers handlers) const;
    // A ReplicaSet (apps/v1) by name.
    Transfer get_replica_set(const std::string& ns, const std::string& name,
                             std::function<void(KubeResult<KubeReplicaSet>)> done) const;
    // The changes to the pods of a namespace (empty: all) after `resource_version`, as they
    // happen (watch=true). Without a resource version the server first reports the pods as they
    // are (ADDED). `field_selector` ("metadata.name=web-1") narrows the watch to matching pods.
    Transfer watch_pods(const std::string& ns, const std::string& resource_version,
                        WatchHandlers handlers, const std::string& field_selector = {}) const;

    // A list page's answer as it came, for a caller that decodes it off the network thread (a
    // large list takes a while to parse); decode it with the matching decode_ function.
    Transfer fetch_namespaces_page(const PageRequest& request,
                                   std::function<void(Result<HttpResponse>)> done) const;
    Transfer fetch_pods_page(const std::string& ns, const PageRequest& request,
                             std::function<void(Result<HttpResponse>)> done) const;
    static KubeResult<ListPage<std::string>> decode_namespaces_page(Result<HttpResponse> answer);
    static KubeResult<ListPage<KubePod>> decode_pods_page(Result<HttpResponse> answer);

    // Blocking forms; never call them on the network thread. The lists are read page by page,
    // as kubectl reads them, so that a large cluster never answers with one huge body; when the
    // server has dropped the list's snapshot between pages (410 Gone), it is read again whole.
    KubeResult<std::vector<std::string>> list_namespaces() const;
    KubeResult<std::vector<KubePod>> list_pods(const std::string& ns) const;
    KubeResult<KubePod> get_pod(const std::string& ns, const std::string& name) const;

private:
    friend Result<KubeClient> make_kube_client(const KubeEnvironment&, ClusterConnection,
                                               std::optional<std::chrono::milliseconds>,
                                               const std::optional<ProxyConfig>&);
    explicit KubeClient(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

// Builds a fresh client for a context: reads the kubeconfig, resolves the context, applies the
// proxy setting and sets both the connect and the read timeout to `timeout` (none: no limit).
// Nothing is cached between calls.
Result<KubeClient> get_kube_client(const KubeEnvironment& environment,
                                   std::optional<std::chrono::milliseconds> timeout,
                                   const std::string& context,
                                   const std::optional<ProxyConfig>& proxy);

// The same from an already resolved context.
Result<KubeClient> make_kube_client(const KubeEnvironment& environment,
                                    ClusterConnection connection,
                                    std::optional<std::chrono::milliseconds> timeout,
                                    const std::optional<ProxyConfig>& proxy);

// The proxy for a cluster address: the setting when it is on and not empty, else the
// kubeconfig's proxy-url, else HTTPS_PROXY/https_proxy (HTTP_PROXY/http_proxy for an http
// server) unless NO_PROXY/no_proxy exempts the host (loopback hosts always are). Only "http"
// proxies are accepted. The result is "http://[credentials@]host:port", or empty for none.
Result<std::string> choose_proxy(const std::string& server, const std::string& kubeconfig_proxy,
                                 const std::optional<ProxyConfig>& setting, const EnvVars& env);

}  // namespace trelvik::kube
