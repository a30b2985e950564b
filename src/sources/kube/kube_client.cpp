/*
 * Turns Kubernetes calls into URL paths and queries, hands them to the shared KubeRequester and
 * decodes the answers before the caller's callback sees them. The paged lists are built on the
 * fetch functions, which deliver the raw HTTP answer, and add a decoder to it. Logs and watches go
 * out as streams, with handlers wrapped around the caller's. A client is made in two steps:
 * get_kube_client resolves a context from the kubeconfig, and make_kube_client chooses the proxy
 * and builds the requester.
 */
#include "sources/kube/kube_client.hpp"

#include "net/proxy_choice.hpp"

namespace trelvik::kube {
namespace {

// An empty namespace gives the path across all namespaces, which suits lists and watches; a call
// for one named pod needs a real namespace. "team-a" gives "/api/v1/namespaces/team-a/pods".
std::string pods_path(const std::string& ns) {
    return ns.empty() ? "/api/v1/pods" : "/api/v1/namespaces/" + escape_url_part(ns) + "/pods";
}

}  // namespace

const std::string& KubeClient::context() const { return requester_->connection().context; }
const std::string& KubeClient::server() const { return requester_->connection().server; }
const std::optional<std::string>& KubeClient::default_namespace() const {
    return requester_->connection().default_namespace;
}
std::string KubeClient::proxy_for_display() const { return redact_url(requester_->proxy()); }

net::Transfer KubeClient::fetch_namespaces_page(
    const PageRequest& request, std::function<void(Result<net::HttpResponse>)> done) const {
    return requester_->get("/api/v1/namespaces" + page_query(request), std::move(done));
}

net::Transfer KubeClient::fetch_pods_page(const std::string& ns, const PageRequest& request,
                                          std::function<void(Result<net::HttpResponse>)> done,
                                          const std::string& label_selector) const {
    std::string query = page_query(request);
    // A non-empty page query already starts with "?", so the selector joins it with "&"; as the
    // only parameter it brings the "?" itself.
    if (!label_selector.empty())
        query += (query.empty() ? "?labelSelector=" : "&labelSelector=") +
                 escape_url_part(label_selector);
    return requester_->get(pods_path(ns) + query, std::move(done));
}

net::Transfer KubeClient::list_namespaces_page(
    const PageRequest& request, std::function<void(KubeResult<ListPage<std::string>>)> done) const {
    // The lambda holds a copy of done and not this, so the answer can be delivered after this
    // KubeClient object is gone.
    return fetch_namespaces_page(request, [done](Result<net::HttpResponse> answer) {
        done(decode_namespaces_page(std::move(answer)));
    });
}

net::Transfer KubeClient::list_pods_page(
    const std::string& ns, const PageRequest& request,
    std::function<void(KubeResult<ListPage<KubePod>>)> done) const {
    return fetch_pods_page(ns, request, [done](Result<net::HttpResponse> answer) {
        done(decode_pods_page(std::move(answer)));
    });
}

net::Transfer KubeClient::get_pod(const std::string& ns, const std::string& name,
                                  std::function<void(KubeResult<KubePod>)> done) const {
    const std::string path = pods_path(ns) + "/" + escape_url_part(name);
    return requester_->get(path, [done](Result<net::HttpResponse> answer) {
        done(decode_pod_answer(std::move(answer)));
    });
}

net::Transfer KubeClient::get_replica_set(
    const std::string& ns, const std::string& name,
    std::function<void(KubeResult<KubeReplicaSet>)> done) const {
    // ReplicaSets belong to the apps group, hence /apis instead of /api/v1. Unlike pods_path there
    // is no form for all namespaces, so ns must not be empty.
    const std::string path = "/apis/apps/v1/namespaces/" + escape_url_part(ns) +
                             "/replicasets/" + escape_url_part(name);
    return requester_->get(path, [done](Result<net::HttpResponse> answer) {
        done(decode_replica_set_answer(std::move(answer)));
    });
}

net::Transfer KubeClient::stream_log(const std::string& ns, const std::string& pod,
                                     const LogParams& params, LogStreamHandlers handlers) const {
    std::string path = pods_path(ns) + "/" + escape_url_part(pod) + "/log";
    // Unlike page_query, log_query leaves out the "?", which is added only when there are
    // parameters.
    if (const auto query = log_query(params); !query.empty()) path += "?" + query;
    // A log arrives as plain text but the API server describes errors in JSON, so both are
    // accepted.
    return requester_->stream(
        path, "application/json, */*",
        log_stream_handlers(std::move(handlers), requester_->rejection_handler()));
}

net::Transfer KubeClient::watch_pods(const std::string& ns, const std::string& resource_version,
                                     WatchHandlers handlers,
                                     const std::string& field_selector) const {
    // The fixed parameters come first and bring the "?", so the optional ones can simply be
    // appended with "&". Bookmarks are events that carry a newer resource version without a pod
    // change.
    std::string path = pods_path(ns) + "?watch=true&allowWatchBookmarks=true";
    if (!resource_version.empty()) path += "&resourceVersion=" + escape_url_part(resource_version);
    if (!field_selector.empty()) path += "&fieldSelector=" + escape_url_part(field_selector);
    return requester_->stream(
        path, "application/json",
        pod_watch_handlers(std::move(handlers), requester_->max_response_body()));
}

Result<KubeClient> make_kube_client(const KubeEnvironment& environment,
                                    ClusterConnection connection,
                                    std::optional<std::chrono::milliseconds> timeout,
                                    const std::optional<ProxyConfig>& proxy) {
    if (!environment.http) return make_error("no HTTP client");
    // The proxy is chosen while connection is still whole, because it is moved into the requester
    // below.
    auto chosen = net::choose_proxy(
        connection.server, {connection.proxy_url, "kubeconfig proxy-url"}, proxy, environment.env);
    if (!chosen) return std::unexpected(chosen.error());
    return KubeClient(std::make_shared<const KubeRequester>(environment, std::move(connection),
                                                            std::move(*chosen), timeout));
}

Result<KubeClient> get_kube_client(const KubeEnvironment& environment,
                                   std::optional<std::chrono::milliseconds> timeout,
                                   const std::string& context,
                                   const std::optional<ProxyConfig>& proxy) {
    auto config = load_kubeconfig(environment.env);
    // When KUBECONFIG names only absent files, loading succeeds with no contexts, and
    // resolve_context is the step that fails.
    if (!config) return std::unexpected(config.error());
    auto connection = resolve_context(*config, context);
    if (!connection) return std::unexpected(connection.error());
    return make_kube_client(environment, std::move(*connection), timeout, proxy);
}

}  // namespace trelvik::kube
