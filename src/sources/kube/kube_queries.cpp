#include "sources/kube/kube_queries.hpp"

#include "base/log.hpp"

namespace trelvik {

PodState pod_state_from_phase(std::string_view phase) {
    if (phase == "Pending") return PodState::Pending;
    if (phase == "Running") return PodState::Running;
    if (phase == "Succeeded") return PodState::Succeeded;
    if (phase == "Failed") return PodState::Terminated;
    return PodState::Undefined;
}

}  // namespace trelvik

namespace trelvik::kube {
namespace {

constexpr auto logger = logging::module_logger<"trelvik::kube_svc">;

// The context's default namespace, read afresh from the kubeconfig.
std::optional<std::string> default_namespace_of(const KubeEnvironment& environment,
                                                const std::string& context) {
    auto config = load_kubeconfig(environment.env);
    if (!config) return std::nullopt;
    const KubeContext* entry = config->find_context(context);
    if (entry == nullptr) return std::nullopt;
    return entry->default_namespace;
}

}  // namespace

PodData to_pod_data(const KubePod& pod) {
    PodData data;
    data.name = pod.name;
    data.pod_namespace = pod.pod_namespace;
    data.containers = pod.init_containers;
    data.containers.insert(data.containers.end(), pod.containers.begin(), pod.containers.end());
    data.created_at = pod.created_at;
    data.state = pod_state_from_phase(pod.phase.value_or("Unknown"));
    return data;
}

Result<std::vector<NamespaceData>> load_namespaces(const KubeEnvironment& environment,
                                                   const std::string& context,
                                                   const std::optional<ProxyConfig>& proxy) {
    auto client = get_kube_client(environment, QUERY_TIMEOUT, context, proxy);
    if (!client) return std::unexpected(client.error());
    auto names = client->list_namespaces();
    if (names) {
        std::vector<NamespaceData> rows{{"All", "", false, true}};
        for (auto& name : *names) rows.push_back({name, name, false, false});
        return rows;
    }
    SPDLOG_LOGGER_INFO(logger(), "Loading namespaces failed: {}", names.error().error.to_string());
    if (names.error().forbidden()) {
        // A user who may not list namespaces can still work in the context's own namespace.
        if (auto ns = default_namespace_of(environment, context))
            return std::vector<NamespaceData>{{*ns, *ns, false, false}};
    }
    return std::unexpected(names.error().error);
}

Result<std::vector<PodData>> load_pods(const KubeEnvironment& environment,
                                       const std::string& context,
                                       const std::vector<NamespaceData>& namespaces,
                                       const std::optional<ProxyConfig>& proxy) {
    auto client = get_kube_client(environment, QUERY_TIMEOUT, context, proxy);
    if (!client) return std::unexpected(client.error());
    std::vector<PodData> rows;
    for (const auto& ns : namespaces) {
        auto pods = client->list_pods(ns.name);
        if (!pods) return std::unexpected(pods.error().error);
        for (const auto& pod : *pods) rows.push_back(to_pod_data(pod));
    }
    return rows;
}

void log_namespaces_request(const std::string& context) {
    SPDLOG_LOGGER_INFO(logger(), "Loading namespaces in context '{}'", context);
}

void log_pods_request(const std::string& context, const std::vector<NamespaceData>& namespaces) {
    std::string names;
    for (size_t i = 0; i < namespaces.size(); ++i)
        names += (i == 0 ? "" : ", ") + namespaces[i].name;
    SPDLOG_LOGGER_INFO(logger(), "Loading pods for namespaces '{}' in context '{}'", names,
                       context);
}

Result<std::vector<NamespaceData>> get_namespaces(const KubeEnvironment& environment,
                                                  const std::string& context,
                                                  const std::optional<ProxyConfig>& proxy) {
    log_namespaces_request(context);
    return load_namespaces(environment, context, proxy);
}

Result<std::vector<PodData>> get_pods(const KubeEnvironment& environment,
                                      const std::string& context,
                                      const std::vector<NamespaceData>& namespaces,
                                      const std::optional<ProxyConfig>& proxy) {
    log_pods_request(context, namespaces);
    return load_pods(environment, context, namespaces, proxy);
}

}  // namespace trelvik::kube
