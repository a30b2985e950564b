#include "sources/kube/kube_client.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "sources/kube/base64.hpp"

namespace trelvik::kube {
namespace {

using json = nlohmann::json;

// ---- URLs ----

struct UrlParts {
    std::string scheme;    // lower case
    std::string userinfo;  // secret when present
    std::string host;      // without IPv6 brackets
    std::string port;      // empty when not given
    std::string rest;      // path, query and fragment
    bool ipv6 = false;
};

bool valid_scheme(std::string_view scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    return std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

bool valid_reg_name(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
               c == '~' || c == '%';
    });
}

Result<UrlParts> parse_url(std::string_view text) {
    if (text.find_first_of(" \t\r\n") != std::string_view::npos)
        return make_error("it contains white space");
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos)
        return make_error("it has no scheme (expected http://host:port)");
    UrlParts url;
    url.scheme = to_lower_ascii(text.substr(0, scheme_end));
    if (!valid_scheme(url.scheme)) return make_error("the scheme is not valid");
    std::string_view rest = text.substr(scheme_end + 3);
    const auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, authority_end);
    url.rest = std::string(rest.substr(authority_end));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        url.userinfo = std::string(authority.substr(0, at));
        authority.remove_prefix(at + 1);
    }
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return make_error("an IPv6 address lacks its ']'");
        url.host = std::string(authority.substr(1, close - 1));
        url.ipv6 = true;
        const auto after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) return make_error("the host is not valid");
        if (!after.empty()) port = after.substr(1);
        in6_addr address{};
        if (inet_pton(AF_INET6, url.host.c_str(), &address) != 1)
            return make_error("the IPv6 address is not valid");
    } else {
        const auto colon = authority.rfind(':');
        url.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
        if (!valid_reg_name(url.host)) return make_error("the host is missing or not valid");
        if (authority.substr(0, colon).find(':') != std::string_view::npos)
            return make_error("the host is not valid");
    }
    if (authority.ends_with(':')) return make_error("the port is empty");
    if (!port.empty()) {
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c));
            }))
            return make_error("the port is not a number");
        if (const int number = std::stoi(std::string(port)); number < 1 || number > 65535)
            return make_error("the port is out of range");
        url.port = std::string(port);
    }
    return url;
}

std::string default_port(const std::string& scheme) { return scheme == "https" ? "443" : "80"; }

// ---- NO_PROXY, with the rules of Go's net/http ----

struct IpAddress {
    int family = 0;
    std::array<uint8_t, 16> bytes{};
    size_t size() const { return family == AF_INET ? 4 : 16; }
};

std::optional<IpAddress> parse_ip(const std::string& text) {
    IpAddress ip;
    if (inet_pton(AF_INET, text.c_str(), ip.bytes.data()) == 1) {
        ip.family = AF_INET;
        return ip;
    }
    if (inet_pton(AF_INET6, text.c_str(), ip.bytes.data()) == 1) {
        ip.family = AF_INET6;
        return ip;
    }
    return std::nullopt;
}

bool is_loopback(const IpAddress& ip) {
    if (ip.family == AF_INET) return ip.bytes[0] == 127;
    static constexpr std::array<uint8_t, 16> ONE{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const bool v4_mapped =
        std::all_of(ip.bytes.begin(), ip.bytes.begin() + 10, [](uint8_t b) { return b == 0; }) &&
        ip.bytes[10] == 0xff && ip.bytes[11] == 0xff;
    return ip.bytes == ONE || (v4_mapped && ip.bytes[12] == 127);
}

bool in_network(const IpAddress& ip, const IpAddress& network, int prefix) {
    if (ip.family != network.family) return false;
    for (size_t i = 0; i < ip.size() && prefix > 0; ++i, prefix -= 8) {
        const uint8_t mask = prefix >= 8 ? 0xff : uint8_t(0xff << (8 - prefix));
        if ((ip.bytes[i] & mask) != (network.bytes[i] & mask)) return false;
    }
    return true;
}

bool same_ip(const IpAddress& a, const IpAddress& b) {
    return a.family == b.family && a.bytes == b.bytes;
}

// Whether a NO_PROXY entry exempts host:port.
bool exempts(std::string entry, const std::string& host, const std::optional<IpAddress>& ip,
             const std::string& port) {
    if (entry == "*") return true;
    if (const auto slash = entry.find('/'); slash != std::string::npos) {
        const auto network = parse_ip(entry.substr(0, slash));
        const std::string bits = entry.substr(slash + 1);
        if (!network || bits.empty() || bits.size() > 3 ||
            !std::all_of(bits.begin(), bits.end(), [](char c) { return std::isdigit(c); }))
            return false;
        const int prefix = std::stoi(bits);
        return ip && prefix <= int(network->size() * 8) && in_network(*ip, *network, prefix);
    }
    std::string entry_host = entry;
    std::string entry_port;
    if (entry.starts_with('[')) {
        const auto close = entry.find(']');
        if (close == std::string::npos) return false;
        entry_host = entry.substr(1, close - 1);
        if (entry.size() > close + 2 && entry[close + 1] == ':')
            entry_port = entry.substr(close + 2);
    } else if (const auto colon = entry.rfind(':');
               colon != std::string::npos && entry.find(':') == colon) {
        entry_host = entry.substr(0, colon);
        entry_port = entry.substr(colon + 1);
    }
    if (const auto entry_ip = parse_ip(entry_host)) {
        return ip && same_ip(*ip, *entry_ip) && (entry_port.empty() || entry_port == port);
    }
    if (!entry_port.empty() && entry_port != port) return false;
    if (entry_host.starts_with("*.")) entry_host.erase(0, 1);
    // "example.com" covers the domain and its subdomains, ".example.com" only subdomains.
    const bool match_domain_itself = !entry_host.starts_with('.');
    if (match_domain_itself) entry_host.insert(0, ".");
    return host.ends_with(entry_host) || (match_domain_itself && host == entry_host.substr(1));
}

bool use_env_proxy(const std::string& host, const std::string& port, const EnvVars& env) {
    const std::string name = to_lower_ascii(host);
    const auto ip = parse_ip(name);
    if (name == "localhost" || (ip && is_loopback(*ip))) return false;
    const std::string list =
        env_value(env, "NO_PROXY").value_or(env_value(env, "no_proxy").value_or(""));
    size_t start = 0;
    while (start <= list.size()) {
        const auto comma = std::min(list.find(',', start), list.size());
        const std::string entry =
            to_lower_ascii(trim(std::string_view(list).substr(start, comma - start), " \t"));
        if (!entry.empty() && exempts(entry, name, ip, port)) return false;
        start = comma + 1;
    }
    return true;
}

Result<std::string> accept_proxy(const std::string& address, const std::string& source) {
    std::string shown = redact_url(address);
    shown.insert(shown.begin(), '"');
    shown.push_back('"');
    auto url = parse_url(address);
    if (!url)
        return std::unexpected(
            std::move(url.error()).context("invalid proxy address " + shown + " (" + source + ")"));
    if (url->scheme == "socks5" || url->scheme == "socks5h")
        return make_error("invalid proxy address " + shown + " (" + source +
                          "): the socks5 proxy protocol is not enabled; use an http proxy");
    if (url->scheme != "http")
        return make_error("invalid proxy address " + shown + " (" + source +
                          "): unsupported proxy scheme \"" + url->scheme +
                          "\"; only http proxies are supported");
    if (!url->rest.empty() && url->rest != "/")
        return make_error("invalid proxy address " + shown + " (" + source +
                          "): a proxy address has no path, query or fragment");
    const std::string host = url->ipv6 ? "[" + url->host + "]" : url->host;
    return "http://" + (url->userinfo.empty() ? "" : url->userinfo + "@") + host + ":" +
           (url->port.empty() ? default_port(url->scheme) : url->port);
}

// ---- JSON answers ----

std::string string_at(const json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const json* object_at(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

std::vector<std::string> container_names(const json& spec, const char* key) {
    std::vector<std::string> names;
    const auto it = spec.find(key);
    if (it == spec.end() || !it->is_array()) return names;
    for (const auto& container : *it) names.push_back(string_at(container, "name"));
    return names;
}

int int_at(const json& object, const char* key) {
    if (!object.is_object()) return 0;
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<int>() : 0;
}

KubeContainerStatus decode_container_status(const json& object, bool init) {
    using State = KubeContainerStatus::State;
    KubeContainerStatus status;
    status.name = string_at(object, "name");
    status.restart_count = int_at(object, "restartCount");
    status.init = init;
    if (const json* state = object_at(object, "state")) {
        if (const json* waiting = object_at(*state, "waiting")) {
            status.state = State::Waiting;
            status.reason = string_at(*waiting, "reason");
        } else if (object_at(*state, "running")) {
            status.state = State::Running;
        } else if (const json* terminated = object_at(*state, "terminated")) {
            status.state = State::Terminated;
            status.reason = string_at(*terminated, "reason");
            status.exit_code = int_at(*terminated, "exitCode");
        }
    }
    return status;
}

void decode_container_statuses(const json& status, const char* key, bool init,
                               std::vector<KubeContainerStatus>& out) {
    const auto it = status.find(key);
    if (it == status.end() || !it->is_array()) return;
    for (const auto& item : *it) out.push_back(decode_container_status(item, init));
}

std::optional<KubeOwner> controller_of(const json& metadata) {
    const auto it = metadata.find("ownerReferences");
    if (it == metadata.end() || !it->is_array()) return std::nullopt;
    for (const auto& reference : *it) {
        const auto controller = reference.is_object() ? reference.find("controller") : it->end();
        if (controller == reference.end() || !controller->is_boolean() || !controller->get<bool>())
            continue;
        return KubeOwner{string_at(reference, "kind"), string_at(reference, "name"),
                         string_at(reference, "uid")};
    }
    return std::nullopt;
}

KubePod decode_pod(const json& object) {
    KubePod pod;
    if (const json* metadata = object_at(object, "metadata")) {
        pod.name = string_at(*metadata, "name");
        if (pod.name.empty()) pod.name = string_at(*metadata, "generateName");
        pod.pod_namespace = string_at(*metadata, "namespace");
        if (const auto created = string_at(*metadata, "creationTimestamp"); !created.empty())
            pod.created_at = parse_rfc3339(created);
        pod.owner = controller_of(*metadata);
        pod.deleting = !string_at(*metadata, "deletionTimestamp").empty();
    }
    if (const json* spec = object_at(object, "spec")) {
        pod.has_spec = true;
        pod.init_containers = container_names(*spec, "initContainers");
        pod.containers = container_names(*spec, "containers");
        pod.restart_policy = string_at(*spec, "restartPolicy");
    }
    if (const json* status = object_at(object, "status")) {
        if (const auto phase = string_at(*status, "phase"); !phase.empty()) pod.phase = phase;
        decode_container_statuses(*status, "initContainerStatuses", true, pod.container_statuses);
        decode_container_statuses(*status, "containerStatuses", false, pod.container_statuses);
    }
    return pod;
}

KubeReplicaSet decode_replica_set(const json& object) {
    KubeReplicaSet replica_set;
    if (const json* metadata = object_at(object, "metadata")) {
        replica_set.name = string_at(*metadata, "name");
        replica_set.uid = string_at(*metadata, "uid");
        replica_set.owner = controller_of(*metadata);
    }
    return replica_set;
}

KubeError plain_error(Error error) { return KubeError{0, {}, std::move(error)}; }

std::string printable_excerpt(std::string_view body) {
    std::string out;
    for (const char c : body.substr(0, 200))
        out.push_back(std::isprint(static_cast<unsigned char>(c)) ? c : ' ');
    return std::string(trim(out, " \t"));
}

// An error answer: the server's Status message when there is one.
KubeError api_error(long status, std::string_view body) {
    KubeError error;
    error.http_status = status;
    const auto object = json::parse(body, nullptr, false);
    if (!object.is_discarded() && string_at(object, "kind") == "Status") {
        error.reason = string_at(object, "reason");
        std::string message = string_at(object, "message");
        if (message.empty()) message = error.reason;
        if (!message.empty()) {
            error.error = Error(message);
            return error;
        }
    }
    std::string message = "the API server answered with HTTP status " + std::to_string(status);
    if (const auto excerpt = printable_excerpt(body); !excerpt.empty()) message += ": " + excerpt;
    error.error = Error(message);
    return error;
}

KubeResult<json> json_answer(Result<HttpResponse> response) {
    if (!response) return std::unexpected(plain_error(std::move(response.error())));
    if (response->status < 200 || response->status > 299)
        return std::unexpected(api_error(response->status, response->body));
    auto object = json::parse(response->body, nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return std::unexpected(plain_error(Error("the API server's answer is not a JSON object")));
    return object;
}

KubeResult<std::vector<json>> items_of(const json& list) {
    const auto it = list.find("items");
    if (it == list.end() || it->is_null()) return std::vector<json>{};
    if (!it->is_array())
        return std::unexpected(plain_error(Error("the API server's list has no items array")));
    return it->get<std::vector<json>>();
}

// Path segments and query values are escaped, so names cannot change the request's target.
std::string escape(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 15]);
        }
    }
    return out;
}

template <class T>
KubeResult<T> wait_for(const std::shared_ptr<HttpClient>& http,
                       const std::function<Transfer(std::function<void(KubeResult<T>)>)>& start) {
    if (http->on_network_thread())
        return std::unexpected(
            plain_error(Error("a blocking API call cannot be made on the network thread")));
    // Shared with the callback, so the promise outlives a set_value that is still returning.
    auto promise = std::make_shared<std::promise<KubeResult<T>>>();
    auto future = promise->get_future();
    Transfer transfer =
        start([promise](KubeResult<T> result) { promise->set_value(std::move(result)); });
    return future.get();
}

// Every page of a list, one request after the other. A continue token the server no longer
// honours (410 Gone: its snapshot was compacted) restarts the list as a single request, as
// kubectl does.
template <class T>
KubeResult<std::vector<T>> read_all_pages(
    const std::shared_ptr<HttpClient>& http,
    const std::function<Transfer(const PageRequest&,
                                 std::function<void(KubeResult<ListPage<T>>)>)>& page) {
    std::vector<T> items;
    PageRequest request;
    while (true) {
        auto answer = wait_for<ListPage<T>>(
            http, [&](auto done) { return page(request, std::move(done)); });
        if (!answer && answer.error().http_status == 410 && !request.continue_token.empty()) {
            items.clear();
            request = PageRequest{0, {}};
            continue;
        }
        if (!answer) return std::unexpected(std::move(answer.error()));
        items.insert(items.end(), std::make_move_iterator(answer->items.begin()),
                     std::make_move_iterator(answer->items.end()));
        if (request.limit == 0 || answer->continue_token.empty()) return items;
        request.continue_token = std::move(answer->continue_token);
    }
}

}  // namespace

const KubeContainerStatus* KubePod::container_status(const std::string& container) const {
    for (const auto& status : container_statuses)
        if (status.name == container) return &status;
    return nullptr;
}

bool KubePod::finished() const { return phase && (*phase == "Succeeded" || *phase == "Failed"); }

bool KubePod::container_started(const std::string& container) const {
    const KubeContainerStatus* status = container_status(container);
    return status && (status->state == KubeContainerStatus::State::Running ||
                      status->state == KubeContainerStatus::State::Terminated);
}

std::optional<DateTime> parse_http_date(std::string_view text) {
    // IMF-fixdate, the form HTTP/1.1 servers send: "Sun, 06 Nov 1994 08:49:37 GMT".
    static constexpr std::array<std::string_view, 12> MONTHS{
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    text = trim(text, " \t");
    if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT")
        return std::nullopt;
    const auto number = [&](size_t at, size_t digits) -> std::optional<unsigned> {
        unsigned value = 0;
        for (size_t i = at; i < at + digits; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
            value = value * 10 + unsigned(text[i] - '0');
        }
        return value;
    };
    const auto month = std::find(MONTHS.begin(), MONTHS.end(), text.substr(8, 3));
    const auto day = number(5, 2), year = number(12, 4), hour = number(17, 2),
               minute = number(20, 2), second = number(23, 2);
    if (month == MONTHS.end() || !day || !year || !hour || !minute || !second ||
        text[7] != ' ' || text[11] != ' ' || text[16] != ' ' || text[19] != ':' ||
        text[22] != ':' || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    const int64_t days =
        days_from_civil(*year, unsigned(month - MONTHS.begin()) + 1, *day);
    return DateTime{days * 86400 + *hour * 3600 + *minute * 60 + *second, 0};
}

std::string log_query(const LogParams& params) {
    std::vector<std::string> parts;
    if (params.container) parts.push_back("container=" + escape(*params.container));
    if (params.follow) parts.push_back("follow=true");
    if (params.previous) parts.push_back("previous=true");
    if (params.since_seconds)
        parts.push_back("sinceSeconds=" + std::to_string(*params.since_seconds));
    if (params.tail_lines) parts.push_back("tailLines=" + std::to_string(*params.tail_lines));
    if (params.timestamps) parts.push_back("timestamps=true");
    std::string query;
    for (const auto& part : parts) query += (query.empty() ? "" : "&") + part;
    return query;
}

Result<std::string> choose_proxy(const std::string& server, const std::string& kubeconfig_proxy,
                                 const std::optional<ProxyConfig>& setting, const EnvVars& env) {
    if (setting && setting->use_proxy && !setting->proxy_url.empty())
        return accept_proxy(setting->proxy_url, "proxy setting");
    if (!kubeconfig_proxy.empty()) return accept_proxy(kubeconfig_proxy, "kubeconfig proxy-url");

    auto url = parse_url(server);
    if (!url) return std::unexpected(std::move(url.error()).context("invalid server address"));
    const bool https = url->scheme == "https";
    const auto variable =
        https ? env_value(env, "HTTPS_PROXY").or_else([&] { return env_value(env, "https_proxy"); })
              : env_value(env, "HTTP_PROXY").or_else([&] { return env_value(env, "http_proxy"); });
    if (!variable) return std::string();
    const std::string port = url->port.empty() ? default_port(url->scheme) : url->port;
    if (!use_env_proxy(url->host, port, env)) return std::string();
    // As in Go, an address without a scheme is an http proxy.
    const std::string address =
        variable->find("://") == std::string::npos ? "http://" + *variable : *variable;
    return accept_proxy(address, https ? "HTTPS_PROXY" : "HTTP_PROXY");
}

// ---- the client ----

struct KubeClient::Impl {
    std::shared_ptr<HttpClient> http;
    ClusterConnection connection;
    std::string proxy;
    std::optional<std::chrono::milliseconds> timeout;
    EnvVars env;
    // The credential plugin, used only when the user entry has no other credential.
    bool use_exec = false;
    std::shared_ptr<ExecCredentialCache> credentials;
    ExecClusterInfo exec_cluster;
    std::string exec_key;
    // The token of a tokenFile, read again once older than `refresh`; a failed read keeps the
    // last token. Any thread: guarded by `mutex`.
    struct TokenFile {
        std::mutex mutex;
        std::string token;
        std::chrono::steady_clock::time_point read_at;
        std::chrono::milliseconds refresh{};
    };
    std::shared_ptr<TokenFile> token_file;

    // The bearer token of the user entry, or of its tokenFile as last read.
    std::string current_token() const;
    // The request with the user entry's own credentials.
    HttpRequest request(const std::string& path, const char* accept) const;
    // Start a request or stream, adding the plugin's credential when one is used: at once
    // when it is cached, else once the plugin has answered (the call does not wait for it).
    Transfer send(HttpRequest request, std::function<void(Result<HttpResponse>)> done) const;
    Transfer stream(HttpRequest request, StreamHandlers handlers) const;
    std::function<void(HttpClient::RequestReady)> with_plugin_credential(
        HttpRequest request) const;
    void forget_credential() const {
        if (use_exec) credentials->invalidate(exec_key);
    }
};

namespace {

void add_credential(HttpRequest& request, const ExecCredential& credential) {
    if (!credential.token.empty())
        request.headers.emplace_back("Authorization", "Bearer " + credential.token);
    if (!credential.client_cert_pem.empty()) {
        request.tls.client_cert_pem = credential.client_cert_pem;
        request.tls.client_key_pem = credential.client_key_pem;
    }
}

}  // namespace

std::string KubeClient::Impl::current_token() const {
    if (!token_file) return connection.token;
    std::lock_guard lock(token_file->mutex);
    const auto now = std::chrono::steady_clock::now();
    if (now - token_file->read_at >= token_file->refresh) {
        token_file->read_at = now;
        // A file being rewritten may be empty or unreadable for a moment: keep the last token.
        if (auto fresh = read_token_file(connection.token_file); fresh && !fresh->empty())
            token_file->token = std::move(*fresh);
    }
    return token_file->token;
}

HttpRequest KubeClient::Impl::request(const std::string& path, const char* accept) const {
    HttpRequest request;
    request.url = connection.server + path;
    request.tls = connection.tls;
    request.proxy = proxy;
    request.connect_timeout = timeout;
    request.read_timeout = timeout;
    request.headers = {{"Accept", accept}, {"User-Agent", "trelvik/" TRELVIK_VERSION}};
    if (const std::string token = current_token(); !token.empty()) {
        request.headers.emplace_back("Authorization", "Bearer " + token);
    } else if (!connection.username.empty() || !connection.password.empty()) {
        request.headers.emplace_back(
            "Authorization",
            "Basic " + encode_base64(connection.username + ":" + connection.password));
    }
    return request;
}

std::function<void(HttpClient::RequestReady)> KubeClient::Impl::with_plugin_credential(
    HttpRequest request) const {
    // Called at once by the HttpClient, while this client is alive; the plugin's answer may
    // come later, from the plugin's thread.
    return [this, request = std::move(request)](HttpClient::RequestReady ready) {
        credentials->obtain(exec_key, *connection.exec, exec_cluster, env,
                            [request, ready](Result<ExecCredential> credential) mutable {
                                if (!credential) return ready(std::unexpected(credential.error()));
                                add_credential(request, *credential);
                                ready(std::move(request));
                            });
    };
}

Transfer KubeClient::Impl::send(HttpRequest request,
                                std::function<void(Result<HttpResponse>)> done) const {
    if (!use_exec) return http->send(std::move(request), std::move(done));
    if (const auto credential = credentials->get(exec_key)) {
        add_credential(request, *credential);
        return http->send(std::move(request), std::move(done));
    }
    return http->send_prepared(with_plugin_credential(std::move(request)), std::move(done));
}

Transfer KubeClient::Impl::stream(HttpRequest request, StreamHandlers handlers) const {
    if (!use_exec) return http->stream(std::move(request), std::move(handlers));
    if (const auto credential = credentials->get(exec_key)) {
        add_credential(request, *credential);
        return http->stream(std::move(request), std::move(handlers));
    }
    return http->stream_prepared(with_plugin_credential(std::move(request)), std::move(handlers));
}

namespace {

// Forgets a plugin credential the server rejected, so that the next request runs the plugin.
std::function<void(const KubeError&)> on_failure_of(
    const std::shared_ptr<const KubeClient::Impl>& impl) {
    if (!impl->use_exec) return [](const KubeError&) {};
    return [credentials = impl->credentials, key = impl->exec_key](const KubeError& error) {
        if (error.http_status == 401) credentials->invalidate(key);
    };
}

// The answer as it came; a credential the server rejected (401) is forgotten.
Transfer get_raw(const std::shared_ptr<const KubeClient::Impl>& impl, const std::string& path,
                 std::function<void(Result<HttpResponse>)> done) {
    return impl->send(impl->request(path, "application/json"),
                      [failure = on_failure_of(impl), done](Result<HttpResponse> response) {
                          if (response && response->status == 401)
                              failure(KubeError{401, "Unauthorized", Error("Unauthorized")});
                          done(std::move(response));
                      });
}

Transfer get_json(const std::shared_ptr<const KubeClient::Impl>& impl, const std::string& path,
                  std::function<void(KubeResult<json>)> done) {
    return get_raw(impl, path, [done](Result<HttpResponse> response) {
        done(json_answer(std::move(response)));
    });
}

// The query of one page: the page size, and where to go on from (kubectl's paging).
std::string page_query(const PageRequest& request) {
    std::vector<std::string> parts;
    if (request.limit > 0) parts.push_back("limit=" + std::to_string(request.limit));
    if (!request.continue_token.empty())
        parts.push_back("continue=" + escape(request.continue_token));
    std::string query;
    for (const auto& part : parts) query += (query.empty() ? "?" : "&") + part;
    return query;
}

std::string continue_of(const json& list) {
    const json* metadata = object_at(list, "metadata");
    return metadata ? string_at(*metadata, "continue") : std::string();
}

std::string resource_version_of(const json& object) {
    const json* metadata = object_at(object, "metadata");
    return metadata ? string_at(*metadata, "resourceVersion") : std::string();
}

// A watch's events, one JSON object per line, as they come.
struct WatchState {
    WatchHandlers handlers;
    long status = 0;
    bool opened = false;
    std::string pending;  // the start of an event whose line has not ended yet
    std::string error_body;
};

PodWatchEvent decode_watch_event(const json& event) {
    PodWatchEvent out;
    out.type = string_at(event, "type");
    const json* object = object_at(event, "object");
    if (object == nullptr) return out;
    out.resource_version = resource_version_of(*object);
    if (out.type == "ERROR") {
        const auto code = object->find("code");
        out.error_code = code != object->end() && code->is_number_integer() ? code->get<long>() : 0;
        out.error_message = string_at(*object, "message");
    } else {
        out.pod = decode_pod(*object);
    }
    return out;
}

std::string pods_path(const std::string& ns) {
    return ns.empty() ? "/api/v1/pods" : "/api/v1/namespaces/" + escape(ns) + "/pods";
}

// What a log stream keeps between the HTTP callbacks.
struct LogStreamState {
    LogStreamHandlers handlers;
    std::function<void(const KubeError&)> failure;
    long status = 0;
    bool opened = false;
    std::string error_body;
};

constexpr size_t MAX_ERROR_BODY = 64 * 1024;

}  // namespace

const std::string& KubeClient::context() const { return impl_->connection.context; }
const std::string& KubeClient::server() const { return impl_->connection.server; }
const std::optional<std::string>& KubeClient::default_namespace() const {
    return impl_->connection.default_namespace;
}
std::string KubeClient::proxy_for_display() const { return redact_url(impl_->proxy); }

Transfer KubeClient::fetch_namespaces_page(const PageRequest& request,
                                           std::function<void(Result<HttpResponse>)> done) const {
    return get_raw(impl_, "/api/v1/namespaces" + page_query(request), std::move(done));
}

Transfer KubeClient::fetch_pods_page(const std::string& ns, const PageRequest& request,
                                     std::function<void(Result<HttpResponse>)> done) const {
    return get_raw(impl_, pods_path(ns) + page_query(request), std::move(done));
}

KubeResult<ListPage<std::string>> KubeClient::decode_namespaces_page(Result<HttpResponse> answer) {
    auto object = json_answer(std::move(answer));
    if (!object) return std::unexpected(object.error());
    auto items = items_of(*object);
    if (!items) return std::unexpected(items.error());
    ListPage<std::string> page{{}, continue_of(*object), resource_version_of(*object)};
    for (const auto& item : *items) {
        const json* metadata = object_at(item, "metadata");
        page.items.push_back(metadata ? string_at(*metadata, "name") : std::string());
    }
    return page;
}

KubeResult<ListPage<KubePod>> KubeClient::decode_pods_page(Result<HttpResponse> answer) {
    auto object = json_answer(std::move(answer));
    if (!object) return std::unexpected(object.error());
    auto items = items_of(*object);
    if (!items) return std::unexpected(items.error());
    ListPage<KubePod> page{{}, continue_of(*object), resource_version_of(*object)};
    page.items.reserve(items->size());
    for (const auto& item : *items) page.items.push_back(decode_pod(item));
    return page;
}

Transfer KubeClient::list_namespaces_page(
    const PageRequest& request,
    std::function<void(KubeResult<ListPage<std::string>>)> done) const {
    return fetch_namespaces_page(request, [done](Result<HttpResponse> answer) {
        done(decode_namespaces_page(std::move(answer)));
    });
}

Transfer KubeClient::list_pods_page(
    const std::string& ns, const PageRequest& request,
    std::function<void(KubeResult<ListPage<KubePod>>)> done) const {
    return fetch_pods_page(ns, request, [done](Result<HttpResponse> answer) {
        done(decode_pods_page(std::move(answer)));
    });
}

Transfer KubeClient::get_pod(const std::string& ns, const std::string& name,
                             std::function<void(KubeResult<KubePod>)> done) const {
    return get_json(impl_, pods_path(ns) + "/" + escape(name), [done](KubeResult<json> answer) {
        if (!answer) return done(std::unexpected(answer.error()));
        done(decode_pod(*answer));
    });
}

Transfer KubeClient::get_replica_set(
    const std::string& ns, const std::string& name,
    std::function<void(KubeResult<KubeReplicaSet>)> done) const {
    const std::string path =
        "/apis/apps/v1/namespaces/" + escape(ns) + "/replicasets/" + escape(name);
    return get_json(impl_, path, [done](KubeResult<json> answer) {
        if (!answer) return done(std::unexpected(answer.error()));
        done(decode_replica_set(*answer));
    });
}

Transfer KubeClient::stream_log(const std::string& ns, const std::string& pod,
                                const LogParams& params, LogStreamHandlers handlers) const {
    std::string path = pods_path(ns) + "/" + escape(pod) + "/log";
    if (const auto query = log_query(params); !query.empty()) path += "?" + query;

    auto state = std::make_shared<LogStreamState>();
    state->handlers = std::move(handlers);
    state->failure = on_failure_of(impl_);
    const auto open_failed = [state](KubeError error) {
        state->failure(error);
        if (state->handlers.on_open) state->handlers.on_open(std::unexpected(std::move(error)));
    };

    StreamHandlers http;
    http.on_head = [state](long status, const HttpHeaders& headers) {
        state->status = status;
        state->opened = status == 200;
        if (state->handlers.on_server_date) {
            for (const auto& [name, value] : headers) {
                if (to_lower_ascii(name) != "date") continue;
                if (auto date = parse_http_date(value)) state->handlers.on_server_date(*date);
                break;
            }
        }
        if (state->opened && state->handlers.on_open) state->handlers.on_open({});
    };
    http.on_data = [state](std::string_view chunk) {
        if (state->opened)
            return state->handlers.on_data ? state->handlers.on_data(chunk)
                                           : StreamControl::Continue;
        if (state->error_body.size() < MAX_ERROR_BODY) state->error_body.append(chunk);
        return StreamControl::Continue;
    };
    http.on_end = [state, open_failed](Status outcome) {
        if (state->opened) {
            if (state->handlers.on_end) state->handlers.on_end(std::move(outcome));
            return;
        }
        if (state->status != 0) return open_failed(api_error(state->status, state->error_body));
        open_failed(plain_error(outcome ? Error("the stream ended before the server answered")
                                        : outcome.error()));
    };

    return impl_->stream(impl_->request(path, "application/json, */*"), std::move(http));
}

Transfer KubeClient::watch_pods(const std::string& ns, const std::string& resource_version,
                               WatchHandlers handlers, const std::string& field_selector) const {
    std::string path = pods_path(ns) + "?watch=true&allowWatchBookmarks=true";
    if (!resource_version.empty()) path += "&resourceVersion=" + escape(resource_version);
    if (!field_selector.empty()) path += "&fieldSelector=" + escape(field_selector);

    auto state = std::make_shared<WatchState>();
    state->handlers = std::move(handlers);
    const auto open_failed = [state](KubeError error) {
        if (state->handlers.on_open) state->handlers.on_open(std::unexpected(std::move(error)));
    };
    StreamHandlers http;
    http.on_head = [state](long status, const HttpHeaders&) {
        state->status = status;
        state->opened = status == 200;
        if (state->opened && state->handlers.on_open) state->handlers.on_open({});
    };
    http.on_data = [state](std::string_view chunk) {
        if (!state->opened) {
            if (state->error_body.size() < MAX_ERROR_BODY) state->error_body.append(chunk);
            return StreamControl::Continue;
        }
        state->pending.append(chunk);
        size_t start = 0;
        for (size_t end; (end = state->pending.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const auto event = json::parse(
                std::string_view(state->pending).substr(start, end - start), nullptr, false);
            if (event.is_object() && state->handlers.on_event)
                state->handlers.on_event(decode_watch_event(event));
        }
        state->pending.erase(0, start);
        return StreamControl::Continue;
    };
    http.on_end = [state, open_failed](Status outcome) {
        if (state->opened) {
            if (state->handlers.on_end) state->handlers.on_end(std::move(outcome));
            return;
        }
        if (state->status != 0) return open_failed(api_error(state->status, state->error_body));
        open_failed(plain_error(outcome ? Error("the watch ended before the server answered")
                                        : outcome.error()));
    };
    return impl_->stream(impl_->request(path, "application/json"), std::move(http));
}

KubeResult<std::vector<std::string>> KubeClient::list_namespaces() const {
    return read_all_pages<std::string>(impl_->http, [this](const PageRequest& page, auto done) {
        return list_namespaces_page(page, std::move(done));
    });
}

KubeResult<std::vector<KubePod>> KubeClient::list_pods(const std::string& ns) const {
    return read_all_pages<KubePod>(impl_->http, [this, &ns](const PageRequest& page, auto done) {
        return list_pods_page(ns, page, std::move(done));
    });
}

KubeResult<KubePod> KubeClient::get_pod(const std::string& ns, const std::string& name) const {
    return wait_for<KubePod>(
        impl_->http, [this, &ns, &name](auto done) { return get_pod(ns, name, std::move(done)); });
}

Result<KubeClient> make_kube_client(const KubeEnvironment& environment,
                                    ClusterConnection connection,
                                    std::optional<std::chrono::milliseconds> timeout,
                                    const std::optional<ProxyConfig>& proxy) {
    if (!environment.http) return make_error("no HTTP client");
    auto chosen = choose_proxy(connection.server, connection.proxy_url, proxy, environment.env);
    if (!chosen) return std::unexpected(chosen.error());

    auto impl = std::make_shared<KubeClient::Impl>();
    impl->http = environment.http;
    impl->proxy = std::move(*chosen);
    impl->timeout = timeout;
    impl->env = environment.env;
    // Like client-go, a plugin is only asked when no other credential is configured.
    impl->use_exec = connection.exec && connection.token.empty() && connection.username.empty() &&
                     connection.password.empty() && connection.tls.client_cert_pem.empty();
    if (impl->use_exec) {
        impl->credentials = environment.credentials ? environment.credentials
                                                    : std::make_shared<ExecCredentialCache>();
        impl->exec_cluster =
            ExecClusterInfo{connection.server, connection.tls.server_name, connection.tls.insecure,
                            connection.tls.ca_pem, connection.proxy_url};
        impl->exec_key = ExecCredentialCache::key_of(*connection.exec, impl->exec_cluster);
    }
    if (!connection.token_file.empty()) {
        impl->token_file = std::make_shared<KubeClient::Impl::TokenFile>();
        impl->token_file->token = connection.token;
        impl->token_file->read_at = std::chrono::steady_clock::now();
        impl->token_file->refresh = environment.token_file_refresh;
    }
    impl->connection = std::move(connection);
    return KubeClient(std::move(impl));
}

Result<KubeClient> get_kube_client(const KubeEnvironment& environment,
                                   std::optional<std::chrono::milliseconds> timeout,
                                   const std::string& context,
                                   const std::optional<ProxyConfig>& proxy) {
    auto config = load_kubeconfig(environment.env);
    if (!config) return std::unexpected(config.error());
    auto connection = resolve_context(*config, context);
    if (!connection) return std::unexpected(connection.error());
    return make_kube_client(environment, std::move(*connection), timeout, proxy);
}

}  // namespace trelvik::kube
