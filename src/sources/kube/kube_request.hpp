#pragma once
// How the requests of one client reach its cluster: the address, TLS and proxy of the
// context, the timeouts, and the user entry's credential (token, tokenFile, basic auth, client
// certificate or credential plugin). A credential plugin runs on a thread of its own
// (ExecCredentialCache): a request returns at once and goes out once the plugin has answered.
//
// Thread rule: a KubeRequester is immutable but for its tokenFile state, which has its own
// lock; any thread.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "net/http_client.hpp"
#include "sources/kube/exec_credential.hpp"
#include "sources/kube/kube_config.hpp"
#include "sources/kube/kube_objects.hpp"

namespace trelvik::kube {

inline constexpr std::chrono::milliseconds TOKEN_FILE_REFRESH{60000};
// How long a request whose answer is read whole (a list, a get) may take in all.
inline constexpr std::chrono::milliseconds REQUEST_DEADLINE{60000};

// What every client is built from besides the caller's arguments.
struct KubeEnvironment {
    std::shared_ptr<net::HttpClient> http;
    // Credentials of exec plugins shared by all clients; null: each client keeps its own.
    std::shared_ptr<ExecCredentialCache> credentials;
    EnvVars env;  // KUBECONFIG, HOME, PATH, HTTPS_PROXY, NO_PROXY, ... and the plugins' env
    // How old a token read from a tokenFile may get before a request reads the file again
    // (rotated tokens), as client-go does.
    std::chrono::milliseconds token_file_refresh = TOKEN_FILE_REFRESH;
    // The largest answer a request takes in, and the largest watch event.
    size_t max_response_body = net::MAX_RESPONSE_BODY;
    // The time limit of every non-streamed request: a server that trickles its answer keeps
    // the read timeout from firing. Log streams and watches stay open as long as they last.
    std::chrono::milliseconds request_deadline = REQUEST_DEADLINE;
};

// A path segment or query value with every character but [A-Za-z0-9-._~] escaped, so that
// names cannot change a request's target.
std::string escape_url_part(std::string_view text);

class KubeRequester {
public:
    // `environment.http` must be set; `proxy` is the chosen one ("" for none), `timeout` the
    // connect and read timeout (none: no limit).
    KubeRequester(const KubeEnvironment& environment, ClusterConnection connection,
                  std::string proxy, std::optional<std::chrono::milliseconds> timeout);

    const ClusterConnection& connection() const { return connection_; }
    const std::string& proxy() const { return proxy_; }
    size_t max_response_body() const { return max_response_body_; }

    // A GET of `path` (below the server's address), the answer as it came; it fails after the
    // environment's request_deadline. A plugin credential the server rejected (401) is
    // forgotten.
    net::Transfer get(const std::string& path,
                      std::function<void(Result<net::HttpResponse>)> done) const;
    // A GET of `path` whose body is handed over as it arrives.
    net::Transfer stream(const std::string& path, const char* accept,
                         net::StreamHandlers handlers) const;
    // Forgets a plugin credential when the error is the server's 401, so that the next
    // request runs the plugin; it may outlive this requester.
    std::function<void(const KubeError&)> rejection_handler() const;

private:
    // The token of a tokenFile, read again once older than `refresh`; a failed read keeps the
    // last token. Any thread: guarded by `mutex`.
    struct TokenFile {
        std::mutex mutex;
        std::string token;
        std::chrono::steady_clock::time_point read_at;
        std::chrono::milliseconds refresh{};
    };

    // The bearer token of the user entry, or of its tokenFile as last read.
    std::string current_token() const;
    // The request with the user entry's own credentials.
    net::HttpRequest request(const std::string& path, const char* accept) const;
    // Adds the plugin's credential once the plugin has answered.
    std::function<void(net::HttpClient::RequestReady)> with_plugin_credential(
        net::HttpRequest request) const;

    std::shared_ptr<net::HttpClient> http_;
    ClusterConnection connection_;
    std::string proxy_;
    std::optional<std::chrono::milliseconds> timeout_;
    size_t max_response_body_;
    std::chrono::milliseconds request_deadline_;
    EnvVars env_;
    // The credential plugin, used only when the user entry has no other credential.
    bool use_exec_ = false;
    std::shared_ptr<ExecCredentialCache> credentials_;
    ExecClusterInfo exec_cluster_;
    std::string exec_key_;
    std::shared_ptr<TokenFile> token_file_;
};

}  // namespace trelvik::kube
