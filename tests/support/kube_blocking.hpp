#pragma once
// Blocking forms of KubeClient's calls for test threads: each starts the callback form and
// waits for its answer. Lists are read page by page with the program's pager. Never call them
// on the network thread (its callbacks would wait for themselves).
#include <string>
#include <vector>

#include "sources/kube/kube_client.hpp"

namespace trelvik::kube::testing {

KubeResult<std::vector<std::string>> list_namespaces(const KubeClient& client);
// An empty namespace lists the pods of all namespaces.
KubeResult<std::vector<KubePod>> list_pods(const KubeClient& client, const std::string& ns);
KubeResult<KubePod> get_pod(const KubeClient& client, const std::string& ns,
                            const std::string& name);

}  // namespace trelvik::kube::testing
