/*
 * Builds kubeconfig text for the test API server by joining fixed cluster, user and context
 * entries with the caller's own. The first public function leaves $SERVER and $PKI in the text;
 * the second takes that text and fills them in from a running server. The result sets no
 * current-context.
 */
#include "kube_server/server_kubeconfig.hpp"

namespace trelvik::testing {
namespace {

const std::vector<std::string> CLUSTERS = {
    R"({name: test, cluster: {server: "$SERVER", certificate-authority: "$PKI/ca.crt"}})",
};
const std::vector<std::string> USERS = {
    "{name: admin, user: {token: admin-token}}",
    "{name: viewer, user: {token: viewer-token}}",
    "{name: limited, user: {token: limited-token}}",
};
const std::vector<std::string> CONTEXTS = {
    "{name: admin, context: {cluster: test, user: admin}}",
    "{name: viewer-in-shop, context: {cluster: test, user: viewer, namespace: shop}}",
    "{name: limited, context: {cluster: test, user: limited}}",
};

std::string yaml_list(const char* name, const std::vector<std::string>& entries,
                      const std::vector<std::string>& more) {
    // For the name "users" and one entry "{name: a}" this gives "users:\n- {name: a}\n".
    std::string out = std::string(name) + ":\n";
    for (const auto& entry : entries) out += "- " + entry + "\n";
    for (const auto& entry : more) out += "- " + entry + "\n";
    return out;
}

}  // namespace

std::string server_kubeconfig(const KubeconfigEntries& more) {
    return yaml_list("clusters", CLUSTERS, more.clusters) + yaml_list("users", USERS, {}) +
           yaml_list("contexts", CONTEXTS, more.contexts);
}

std::string server_kubeconfig_for(const KubeTestServer& server, const KubeconfigEntries& more) {
    std::string yaml = server_kubeconfig(more);
    const auto replace = [&](const std::string& from, const std::string& to) {
        for (size_t at = yaml.find(from); at != std::string::npos; at = yaml.find(from, at))
            yaml.replace(at, from.size(), to);
    };
    // Runs after `more` was joined in, so the placeholders also work in the caller's entries.
    replace("$SERVER", server.url());
    replace("$PKI", server.pki().string());
    return yaml;
}

}  // namespace trelvik::testing
