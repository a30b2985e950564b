#pragma once
// client-go credential plugins: the program named in a user's "exec" entry is run without a
// shell, with stdin on /dev/null, and prints an ExecCredential whose token or client
// certificate authenticates the requests. Credentials are cached until they expire.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

// How long a plugin may run before it is stopped. Long enough for a plugin that opens a
// browser for the user to log in.
inline constexpr std::chrono::milliseconds EXEC_PLUGIN_TIMEOUT{120'000};

// The credential in a plugin's standard output, checked against the configured apiVersion.
// Errors say what is wrong with the answer, never quote it (it may hold a secret).
Result<ExecCredential> parse_exec_credential(const std::string& output, const ExecConfig& config);

// A handle on a plugin run that another thread may stop: the plugin's process group is killed
// and the run fails with "was stopped". Any thread.
class PluginStop {
public:
    // Stops the run (at once when it has not started the plugin yet). Repeated calls do nothing.
    void stop();
    bool stopped() const;

    // For the run: the plugin's process group leader; false when stopped before (the run kills
    // it then). `ended` before the leader is reaped, so a stop never signals a reused id.
    bool started(pid_t pid);
    void ended();

private:
    mutable std::mutex mutex_;
    pid_t pid_ = -1;
    bool stopped_ = false;
};

// Runs the plugin (blocking the calling thread) and reads its credential. Fails with the
// plugin's exit code and the end of its error output, with what is wrong in its answer (never
// with the answer itself), or when it has not finished within `timeout` (it and its children
// are then killed).
Result<ExecCredential> run_exec_plugin(const ExecConfig& config, const ExecClusterInfo& cluster,
                                       const EnvVars& env,
                                       std::chrono::milliseconds timeout = EXEC_PLUGIN_TIMEOUT,
                                       PluginStop* stop = nullptr);

// Credentials by plugin configuration, kept while they are valid, and the plugin runs that
// fetch them: at most one run per key at a time, on a thread of its own so that no runtime or
// network thread ever waits for a plugin.
// Thread rule: any thread; one mutex guards the entries and the runs (plugins run outside it).
class ExecCredentialCache {
public:
    using Ready = std::function<void(Result<ExecCredential>)>;

    explicit ExecCredentialCache(std::chrono::milliseconds plugin_timeout = EXEC_PLUGIN_TIMEOUT);

    std::optional<ExecCredential> get(const std::string& key) const;
    void put(const std::string& key, const ExecCredential& credential);
    void invalidate(const std::string& key);

    // Hands a valid credential for `key` to `ready`: a cached one at once, on this thread;
    // otherwise the result of a plugin run, from that run's thread. A run already under way
    // for the key is joined instead of starting another; a failed run is not cached.
    void obtain(const std::string& key, const ExecConfig& config, const ExecClusterInfo& cluster,
                const EnvVars& env, Ready ready);

    // Kills every plugin running now (with its process group); their waiters get the error.
    // For a program that is being interrupted.
    void stop_runs();

    // The cache key of a plugin for a cluster.
    static std::string key_of(const ExecConfig& config, const ExecClusterInfo& cluster);

private:
    // Shared with the threads of running plugins, which may outlive the cache.
    struct Shared {
        std::chrono::milliseconds plugin_timeout;
        std::mutex mutex;
        std::map<std::string, ExecCredential> entries;
        std::map<std::string, std::vector<Ready>> runs;  // waiters of each running plugin
        std::map<std::string, std::shared_ptr<PluginStop>> stops;  // of each running plugin
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace trelvik::kube
