#pragma once
// A client for one kubeconfig context: the handful of Kubernetes API calls the program makes
// (list namespaces, list pods, get a pod, stream a container's log), over the shared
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

// What the program reads from a pod object.
struct KubePod {
    std::string name;           // metadata.name, else metadata.generateName, else empty
    std::string pod_namespace;  // metadata.namespace, else empty
    std::optional<DateTime> created_at;
    bool has_spec = false;
    std::vector<std::string> init_containers;  // spec order
    std::vector<std::string> containers;       // spec order
    std::optional<std::string> phase;          // status.phase; none without status or phase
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
};

// What every client is built from besides the caller's arguments.
struct KubeEnvironment {
    std::shared_ptr<HttpClient> http;
    // Credentials of exec plugins shared by all clients; null: each client keeps its own.
    std::shared_ptr<ExecCredentialCache> credentials;
    EnvVars env;  // KUBECONFIG, HOME, PATH, HTTPS_PROXY, NO_PROXY, ... and the plugins' env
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
