#pragma once
// A client for one kubeconfig context: the handful of Kubernetes API calls the program makes
// (list namespaces, list pods, get a pod, stream a container's log, watch pods, get a
// ReplicaSet), over the shared HttpClient. Each call takes a callback, which runs on the
// network thread. A credential plugin, when the user entry names one, runs on a thread of its
// own (ExecCredentialCache): a call returns at once and its request goes out once the plugin
// has answered.
//
// Thread rule: a KubeClient is immutable; copies share everything and may be used from any
// thread at the same time.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "config/config.hpp"
#include "net/http_client.hpp"
#include "sources/kube/kube_config.hpp"
#include "sources/kube/kube_objects.hpp"
#include "sources/kube/kube_request.hpp"
#include "sources/kube/kube_streams.hpp"
#include "sources/kube/list_pager.hpp"

namespace trelvik::kube {

class KubeClient {
public:
    const std::string& context() const;
    const std::string& server() const;
    const std::optional<std::string>& default_namespace() const;
    // The proxy every request goes through, credentials masked; empty for none.
    std::string proxy_for_display() const;

    // One page of a list.
    net::Transfer list_namespaces_page(
        const PageRequest& request,
        std::function<void(KubeResult<ListPage<std::string>>)> done) const;
    // An empty namespace lists the pods of all namespaces.
    net::Transfer list_pods_page(const std::string& ns, const PageRequest& request,
                                 std::function<void(KubeResult<ListPage<KubePod>>)> done) const;
    net::Transfer get_pod(const std::string& ns, const std::string& name,
                          std::function<void(KubeResult<KubePod>)> done) const;
    net::Transfer stream_log(const std::string& ns, const std::string& pod, const LogParams& params,
                             LogStreamHandlers handlers) const;
    // A ReplicaSet (apps/v1) by name.
    net::Transfer get_replica_set(const std::string& ns, const std::string& name,
                                  std::function<void(KubeResult<KubeReplicaSet>)> done) const;
    // The changes to the pods of a namespace (empty: all) after `resource_version`, as they
    // happen (watch=true). Without a resource version the server first reports the pods as they
    // are (ADDED). `field_selector` ("metadata.name=web-1") narrows the watch to matching pods.
    // An event larger than the environment's max_response_body ends the watch with an error.
    net::Transfer watch_pods(const std::string& ns, const std::string& resource_version,
                             WatchHandlers handlers, const std::string& field_selector = {}) const;

    // A list page's answer as it came, for a caller that decodes it off the network thread (a
    // large list takes a while to parse); decode it with decode_namespaces_page or
    // decode_pods_page.
    net::Transfer fetch_namespaces_page(const PageRequest& request,
                                        std::function<void(Result<net::HttpResponse>)> done) const;
    // `label_selector` ("app=web,tier in (front)") narrows the list on the server.
    net::Transfer fetch_pods_page(const std::string& ns, const PageRequest& request,
                                  std::function<void(Result<net::HttpResponse>)> done,
                                  const std::string& label_selector = {}) const;

private:
    friend Result<KubeClient> make_kube_client(const KubeEnvironment&, ClusterConnection,
                                               std::optional<std::chrono::milliseconds>,
                                               const std::optional<ProxyConfig>&);
    explicit KubeClient(std::shared_ptr<const KubeRequester> requester)
        : requester_(std::move(requester)) {}
    std::shared_ptr<const KubeRequester> requester_;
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

}  // namespace trelvik::kube
