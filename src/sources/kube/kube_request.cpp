#include "sources/kube/kube_request.hpp"

#include <cctype>

#include "sources/kube/base64.hpp"

namespace trelvik::kube {
namespace {

void add_credential(net::HttpRequest& request, const ExecCredential& credential) {
    if (!credential.token.empty())
        request.headers.emplace_back("Authorization", "Bearer " + credential.token);
    if (!credential.client_cert_pem.empty()) {
        request.tls.client_cert_pem = credential.client_cert_pem;
        request.tls.client_key_pem = credential.client_key_pem;
    }
}

}  // namespace

std::string escape_url_part(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // The cast keeps bytes from 0x80 up non-negative, which isalnum and the index into HEX
        // need.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            // High four bits first: '/' is 0x2F, which gives 2 and 15 and so "%2F".
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 15]);
        }
    }
    return out;
}

KubeRequester::KubeRequester(const KubeEnvironment& environment, ClusterConnection connection,
                             std::string proxy, std::optional<std::chrono::milliseconds> timeout)
    : http_(environment.http),
      proxy_(std::move(proxy)),
      timeout_(timeout),
      max_response_body_(environment.max_response_body),
      request_deadline_(environment.request_deadline),
      env_(environment.env) {
    // Like client-go, a plugin is only asked when no other credential is configured.
    use_exec_ = connection.exec && connection.token.empty() && connection.username.empty() &&
                connection.password.empty() && connection.tls.client_cert_pem.empty();
    if (use_exec_) {
        credentials_ = environment.credentials ? environment.credentials
                                               : std::make_shared<ExecCredentialCache>();
        exec_cluster_ =
            ExecClusterInfo{connection.server, connection.tls.server_name, connection.tls.insecure,
                            connection.tls.ca_pem, connection.proxy_url};
        exec_key_ = ExecCredentialCache::key_of(*connection.exec, exec_cluster_);
    }
    if (!connection.token_file.empty()) {
        token_file_ = std::make_shared<TokenFile>();
        token_file_->token = connection.token;
        token_file_->read_at = std::chrono::steady_clock::now();
        token_file_->refresh = environment.token_file_refresh;
    }
    connection_ = std::move(connection);
}

std::string KubeRequester::current_token() const {
    if (!token_file_) return connection_.token;
    std::lock_guard lock(token_file_->mutex);
    const auto now = std::chrono::steady_clock::now();
    if (now - token_file_->read_at >= token_file_->refresh) {
        // Set before the read and whatever its outcome, so a failing file is tried once per
        // refresh interval and not on every request.
        token_file_->read_at = now;
        // A file being rewritten may be empty or unreadable for a moment: keep the last token.
        if (auto fresh = read_token_file(connection_.token_file); fresh && !fresh->empty())
            token_file_->token = std::move(*fresh);
    }
    return token_file_->token;
}

net::HttpRequest KubeRequester::request(const std::string& path, const char* accept) const {
    net::HttpRequest request;
    request.url = connection_.server + path;
    request.tls = connection_.tls;
    request.proxy = proxy_;
    request.connect_timeout = timeout_;
    request.read_timeout = timeout_;
    request.max_body = max_response_body_;
    request.headers = {{"Accept", accept}, {"User-Agent", "trelvik/" TRELVIK_VERSION}};
    if (const std::string token = current_token(); !token.empty()) {
        request.headers.emplace_back("Authorization", "Bearer " + token);
    } else if (!connection_.username.empty() || !connection_.password.empty()) {
        request.headers.emplace_back(
            "Authorization",
            "Basic " + encode_base64(connection_.username + ":" + connection_.password));
    }
    return request;
}

std::function<void(net::HttpClient::RequestReady)> KubeRequester::with_plugin_credential(
    net::HttpRequest request) const {
    // Called at once by the HttpClient, while this requester is alive; the plugin's answer
    // may come later, from the plugin's thread.
    return [this, request = std::move(request)](net::HttpClient::RequestReady ready) {
        credentials_->obtain(exec_key_, *connection_.exec, exec_cluster_, env_,
                             [request, ready](Result<ExecCredential> credential) mutable {
                                 if (!credential) return ready(std::unexpected(credential.error()));
                                 add_credential(request, *credential);
                                 ready(std::move(request));
                             });
    };
}

net::Transfer KubeRequester::get(const std::string& path,
                                 std::function<void(Result<net::HttpResponse>)> done) const {
    auto checked = [rejected = rejection_handler(), done](Result<net::HttpResponse> response) {
        if (response && response->status == 401)
            rejected(KubeError{401, "Unauthorized", Error("Unauthorized")});
        done(std::move(response));
    };
    net::HttpRequest request = this->request(path, "application/json");
    request.deadline = request_deadline_;
    if (!use_exec_) return http_->send(std::move(request), std::move(checked));
    if (const auto credential = credentials_->get(exec_key_)) {
        add_credential(request, *credential);
        return http_->send(std::move(request), std::move(checked));
    }
    return http_->send_prepared(with_plugin_credential(std::move(request)), std::move(checked));
}

net::Transfer KubeRequester::stream(const std::string& path, const char* accept,
                                    net::StreamHandlers handlers) const {
    net::HttpRequest request = this->request(path, accept);
    if (!use_exec_) return http_->stream(std::move(request), std::move(handlers));
    if (const auto credential = credentials_->get(exec_key_)) {
        add_credential(request, *credential);
        return http_->stream(std::move(request), std::move(handlers));
    }
    return http_->stream_prepared(with_plugin_credential(std::move(request)),
                                  std::move(handlers));
}

std::function<void(const KubeError&)> KubeRequester::rejection_handler() const {
    if (!use_exec_) return [](const KubeError&) {};
    // Holds the cache pointer and the key by value instead of `this`, which is what lets it
    // outlive the requester.
    return [credentials = credentials_, key = exec_key_](const KubeError& error) {
        if (error.http_status == 401) credentials->invalidate(key);
    };
}

}  // namespace trelvik::kube
