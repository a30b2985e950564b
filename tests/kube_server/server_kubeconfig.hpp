#pragma once
// The kubeconfig that reaches the test API server as its token users admin, viewer and limited
// (the scenarios give them admin-token, viewer-token and limited-token).
#include <string>
#include <vector>

#include "kube_server/test_process.hpp"

namespace trelvik::testing {

// More entries of the kubeconfig's lists, each a YAML flow mapping.
struct KubeconfigEntries {
    std::vector<std::string> clusters;
    std::vector<std::string> contexts;
};

// Cluster "test" at $SERVER trusting $PKI/ca.crt (placeholders the test's kubeconfig writer
// fills in), the three users, and the contexts admin, viewer-in-shop (namespace shop) and
// limited; `more` follows in each list.
std::string server_kubeconfig(const KubeconfigEntries& more = {});
// The same with the placeholders filled in for `server`.
std::string server_kubeconfig_for(const KubeTestServer& server,
                                  const KubeconfigEntries& more = {});

}  // namespace trelvik::testing
