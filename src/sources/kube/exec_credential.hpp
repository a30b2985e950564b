#pragma once
// client-go credential plugins: the program named in a user's "exec" entry is run without a
// shell, with stdin on /dev/null, and prints an ExecCredential whose token or client
// certificate authenticates the requests. Credentials are cached until they expire.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/time.hpp"
#include "sources/kube/kube_config.hpp"

namespace trelvik::kube {

struct ExecCredential {
    std::string token;  // secret
    std::string client_cert_pem;
    std::string client_key_pem;          // secret
    std::optional<DateTime> expires_at;  // none: valid until the server rejects it
};

// The cluster as a plugin with provideClusterInfo sees it.
struct ExecClusterInfo {
    std::string server;
    std::string tls_server_name;
    bool insecure_skip_tls_verify = false;
    std::string ca_pem;
    std::string proxy_url;
};

// Runs the plugin and reads its credential. Fails with the plugin's exit code and the end of
// its error output, or with what is wrong in its answer (never with the answer itself).
Result<ExecCredential> run_exec_plugin(const ExecConfig& config, const ExecClusterInfo& cluster,
                                       const EnvVars& env);

// Credentials by plugin configuration, kept while they are valid.
// Thread rule: any thread; one mutex guards the entries (plugins run outside it).
class ExecCredentialCache {
public:
    std::optional<ExecCredential> get(const std::string& key) const;
    void put(const std::string& key, const ExecCredential& credential);
    void invalidate(const std::string& key);

    // The cache key of a plugin for a cluster.
    static std::string key_of(const ExecConfig& config, const ExecClusterInfo& cluster);

private:
    mutable std::mutex mutex_;
    std::map<std::string, ExecCredential> entries_;
};

}  // namespace trelvik::kube
