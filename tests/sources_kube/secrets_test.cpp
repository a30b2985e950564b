// The secrets of a kubeconfig (bearer tokens, a client key, a basic-auth password, a credential
// plugin's token, a proxy's password) never reach the program's log file, its standard output
// or error, nor any error text it hands out (query results, the readers' status rows). The
// source service runs at trace level, logging through the program's own set-up, against the
// test API server and a CONNECT proxy that wants credentials: connects, refusals of every kind
// and log streams that are cut and attached again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "kube_server/scenario.hpp"
#include "sources/kube/base64.hpp"
#include "sources/kube_svc.hpp"
#include "sources_kube/kube_fixture.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"

namespace trelvik::kube::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using trelvik::testing::read_file;
using trelvik::testing::wait_until;
namespace scenario = trelvik::testing::scenario;

// Each secret is distinctive, so that any match is a leak.
constexpr const char* TOKEN = "tok-5e1f0a9c-bearer";
constexpr const char* WRONG_TOKEN = "tok-77d2b4e6-wrong";
constexpr const char* BASIC_USER = "basic-user";
constexpr const char* PASSWORD = "pw-3c8a61f0-basic";
constexpr const char* EXEC_TOKEN = "tok-9b04e7d3-exec";
constexpr const char* WRONG_EXEC_TOKEN = "tok-a6f3021c-exec-wrong";
constexpr const char* PROXY_USER = "pxuser";
constexpr const char* PROXY_PASSWORD = "pw-d41e9b27-proxy";
constexpr const char* WRONG_PROXY_PASSWORD = "pw-0f6c3a85-proxy-wrong";
constexpr const char* SLASHED_PROXY_PASSWORD = "pw/5b7e20d1-slashed";

// The credential plugin prints an ExecCredential with the token it is given, of the API
// version given next (v1 when none is).
constexpr const char* PLUGIN = R"sh(#!/bin/sh
printf '{"apiVersion":"%s","kind":"ExecCredential",' "${2:-client.authentication.k8s.io/v1}"
printf '"status":{"token":"%s"}}' "$1"
)sh";

json server_scenario() {
    // One container per case that streams: every attach gets three lines and is then cut.
    json containers = json::array();
    for (const char* name :
         {"cut-token", "cut-key", "cut-basic", "cut-exec", "cut-proxy", "cut-setting"}) {
        const json logs = json::array({"c1", "c2", "c3", "c4", "c5"});
        containers.push_back(scenario::container(name, {{"logs", logs}, {"cutAfter", 3}}));
    }
    json hidden = scenario::pod("hidden", json::array({scenario::container("x")}));
    hidden["namespace"] = "vault";
    return {
        {"users",
         {{"bearer",
           {{"token", TOKEN},
            {"forbid", json::array({"list pods:vault", "get pods/log:vault"})}}},
          {"cert-user", {{"cert", true}}},
          {"basic", {{"basic", std::string(BASIC_USER) + ":" + PASSWORD}}},
          {"plugin", {{"token", EXEC_TOKEN}}}}},
        {"namespaces", json::array({"shop", "vault"})},
        {"pods", json::array({scenario::pod("web-1", containers), hidden})},
    };
}

// A port on the loopback that nobody listens on (it was free a moment ago).
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string proxy_url(const std::string& password, int port) {
    return "http://" + std::string(PROXY_USER) + ":" + password + "@127.0.0.1:" +
           std::to_string(port);
}

std::string kubeconfig_yaml(int proxy_port, int dead_port) {
    auto cluster = [](const std::string& name, const std::string& proxy) {
        return "- name: " + name + "\n  cluster: {server: \"$SERVER\", certificate-authority: " +
               "\"$PKI/ca.crt\"" + (proxy.empty() ? "" : ", proxy-url: \"" + proxy + "\"") + "}\n";
    };
    return "clusters:\n" + cluster("direct", "") +
           cluster("proxied", proxy_url(PROXY_PASSWORD, proxy_port)) +
           cluster("proxied-wrong", proxy_url(WRONG_PROXY_PASSWORD, proxy_port)) +
           cluster("proxied-dead", proxy_url(PROXY_PASSWORD, dead_port)) +
           cluster("proxied-slashed", proxy_url(SLASHED_PROXY_PASSWORD, proxy_port)) +
           std::string(R"yaml(users:
- {name: bearer, user: {token: )yaml") + TOKEN + R"yaml(}}
- {name: wrong-token, user: {token: )yaml" + WRONG_TOKEN + R"yaml(}}
- name: client-key
  user:
    client-certificate-data: "$B64(cert-user.crt)"
    client-key-data: "$B64(cert-user.key)"
- {name: basic, user: {username: )yaml" + BASIC_USER + ", password: " + PASSWORD + R"yaml(}}
- name: exec
  user:
    exec: {apiVersion: client.authentication.k8s.io/v1, command: "$DIR/plugin.sh",
           args: [)yaml" + EXEC_TOKEN + R"yaml(], interactiveMode: Never}
- name: wrong-exec
  user:
    exec: {apiVersion: client.authentication.k8s.io/v1, command: "$DIR/plugin.sh",
           args: [)yaml" + WRONG_EXEC_TOKEN + R"yaml(], interactiveMode: Never}
- name: bad-exec
  user:
    exec: {apiVersion: client.authentication.k8s.io/v1, command: "$DIR/plugin.sh",
           args: [)yaml" + EXEC_TOKEN + R"yaml(, client.authentication.k8s.io/v1beta1],
           interactiveMode: Never}
contexts:
- {name: token, context: {cluster: direct, user: bearer}}
- {name: wrong-token, context: {cluster: direct, user: wrong-token}}
- {name: client-key, context: {cluster: direct, user: client-key}}
- {name: basic, context: {cluster: direct, user: basic}}
- {name: exec, context: {cluster: direct, user: exec}}
- {name: wrong-exec, context: {cluster: direct, user: wrong-exec}}
- {name: bad-exec, context: {cluster: direct, user: bad-exec}}
- {name: proxy, context: {cluster: proxied, user: client-key}}
- {name: proxy-wrong-password, context: {cluster: proxied-wrong, user: bearer}}
- {name: proxy-refused, context: {cluster: proxied-dead, user: basic}}
- {name: proxy-slashed-password, context: {cluster: proxied-slashed, user: exec}}
)yaml";
}

// Standard output and error go to files while it lives (spdlog's echo and anything else the
// program prints), and are put back afterwards.
class OutputCapture {
public:
    OutputCapture(const std::filesystem::path& out, const std::filesystem::path& err)
        : saved_out_(redirect(STDOUT_FILENO, out)), saved_err_(redirect(STDERR_FILENO, err)) {}
    ~OutputCapture() { restore(); }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    void restore() {
        if (saved_out_ < 0) return;
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(saved_out_, STDOUT_FILENO);
        ::dup2(saved_err_, STDERR_FILENO);
        ::close(saved_out_);
        ::close(saved_err_);
        saved_out_ = saved_err_ = -1;
    }

private:
    static int redirect(int fd, const std::filesystem::path& to) {
        std::fflush(stdout);
        std::fflush(stderr);
        const int saved = ::dup(fd);
        const int file = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, fd);
        ::close(file);
        return saved;
    }

    int saved_out_;
    int saved_err_;
};

// A case: a context (and maybe the user's proxy setting) whose namespaces and pods are
// queried and one of whose containers is followed.
struct Case {
    std::string name;
    std::string context;
    std::optional<ProxyConfig> setting;
    std::string ns;         // queried for its pods; the streamed pod's namespace
    std::string pod;        // streamed
    std::string container;  // streamed
    // The streamed container's server user when the stream succeeds (it is then cut and
    // attached again); empty: every request fails, with `error` in the error texts.
    std::string user;
    std::string error;
};

struct Secret {
    std::string name;
    std::string value;
};

struct Text {
    std::string where;
    std::string text;
};

class SecretsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto server = KubeTestServer::start(server_scenario());
        ASSERT_TRUE(server) << server.error().to_string();
        server_ = std::move(*server).release();
        auto proxy = TestProxy::start({}, std::string(PROXY_USER) + ":" + PROXY_PASSWORD);
        ASSERT_TRUE(proxy) << proxy.error().to_string();
        proxy_ = std::move(*proxy).release();
    }
    static void TearDownTestSuite() {
        delete proxy_;
        delete server_;
    }

    // Every secret of the kubeconfig and the proxy setting, with the forms a leak could take:
    // the key whole, as base64 and line by line, the basic-auth and proxy headers' base64.
    std::vector<Secret> secrets() const {
        std::vector<Secret> out = {
            {"bearer token", TOKEN},
            {"rejected bearer token", WRONG_TOKEN},
            {"basic-auth password", PASSWORD},
            {"basic-auth header", encode_base64(std::string(BASIC_USER) + ":" + PASSWORD)},
            {"plugin token", EXEC_TOKEN},
            {"rejected plugin token", WRONG_EXEC_TOKEN},
            {"proxy password", PROXY_PASSWORD},
            {"rejected proxy password", WRONG_PROXY_PASSWORD},
            {"proxy password with a slash", SLASHED_PROXY_PASSWORD},
            {"proxy header", encode_base64(std::string(PROXY_USER) + ":" + PROXY_PASSWORD)},
        };
        const std::string key = server_->read_pki("cert-user.key");
        const std::string key_data = encode_base64(key);
        out.push_back({"client key", key});
        out.push_back({"client-key-data", key_data});
        out.push_back({"client-key-data, middle", key_data.substr(key_data.size() / 2, 24)});
        std::istringstream lines(key);
        for (std::string line; std::getline(lines, line);)
            if (!line.starts_with("-----") && line.size() >= 16)
                out.push_back({"client key line", line});
        return out;
    }

    static KubeTestServer* server_;
    static TestProxy* proxy_;
};

KubeTestServer* SecretsTest::server_ = nullptr;
TestProxy* SecretsTest::proxy_ = nullptr;

// Log requests the server answered for a container with 200, by a user.
size_t attaches(const KubeTestServer& server, const std::string& container,
                const std::string& user) {
    size_t count = 0;
    for (const auto& request : server.requests())
        if (request["path"].get<std::string>().ends_with("/log") &&
            request["query"]["container"] == json({container}) && request["user"] == user &&
            request["status"] == 200)
            ++count;
    return count;
}

TEST_F(SecretsTest, NoSecretReachesTheLogTheOutputOrAnErrorText) {
    ASSERT_NE(server_, nullptr);
    const int dead_port = closed_port();
    const Kubeconfig config(*server_, kubeconfig_yaml(proxy_->port(), dead_port),
                            {{"plugin.sh", PLUGIN}});
    const std::vector<Case> cases = {
        {"bearer token", "token", {}, "shop", "web-1", "cut-token", "bearer", ""},
        {"client key", "client-key", {}, "shop", "web-1", "cut-key", "cert-user", ""},
        {"basic auth", "basic", {}, "shop", "web-1", "cut-basic", "basic", ""},
        {"credential plugin", "exec", {}, "shop", "web-1", "cut-exec", "plugin", ""},
        {"kubeconfig proxy with credentials", "proxy", {}, "shop", "web-1", "cut-proxy",
         "cert-user", ""},
        {"proxy setting with credentials", "token",
         ProxyConfig{true, proxy_url(PROXY_PASSWORD, proxy_->port())}, "shop", "web-1",
         "cut-setting", "bearer", ""},
        {"rejected token (401)", "wrong-token", {}, "shop", "web-1", "cut-token", "",
         "Unauthorized"},
        {"rejected plugin token (401)", "wrong-exec", {}, "shop", "web-1", "cut-exec", "",
         "Unauthorized"},
        {"plugin answer not accepted", "bad-exec", {}, "shop", "web-1", "cut-exec", "",
         "apiVersion"},
        {"forbidden namespace (403)", "token", {}, "vault", "hidden", "x", "", "forbidden"},
        {"proxy refuses the password (407)", "proxy-wrong-password", {}, "shop", "web-1",
         "cut-token", "", "407"},
        {"proxy port closed", "proxy-refused", {}, "shop", "web-1", "cut-basic", "",
         "onnect"},
        {"proxy address not valid", "proxy-slashed-password", {}, "shop", "web-1", "cut-exec",
         "", "invalid proxy address"},
    };

    TempDir logs;
    auto log_file = logging::init(logs.path(), spdlog::level::trace, logging::Echo::Stdout);
    ASSERT_TRUE(log_file) << log_file.error().to_string();
    OutputCapture output(logs.path() / "stdout", logs.path() / "stderr");

    KubeSvcOptions options;
    options.kube_env = config.environment(nullptr).env;
    auto svc = KubeSvc::create(std::move(options));
    ASSERT_TRUE(svc) << svc.error().to_string();

    std::vector<Text> errors;
    std::vector<std::unique_ptr<OpenLog>> open_logs;
    for (const auto& c : cases) {
        auto namespaces = (*svc)->get_namespaces(c.context, c.setting);
        auto pods = (*svc)->get_pods(c.context, {NamespaceData{c.ns, c.ns, false, false}},
                                     c.setting);
        ASSERT_TRUE(wait_until([&] { return namespaces.is_ready() && pods.is_ready(); }))
            << c.name;
        if (!*namespaces.ready())
            errors.push_back({c.name + ": namespaces", namespaces.ready()->error().to_string()});
        if (!*pods.ready())
            errors.push_back({c.name + ": pods", pods.ready()->error().to_string()});
        EXPECT_EQ(bool(*pods.ready()), !c.user.empty()) << c.name;

        PodData pod;
        pod.name = c.pod;
        pod.pod_namespace = c.ns;
        pod.containers = {c.container};
        open_logs.push_back((*svc)->open_pod_log(LoadPodsData{{pod}, 3600, c.context, false},
                                                 c.setting, {}, [] {}));
    }

    // A stream that succeeds is cut after three lines and attached again; one that cannot be
    // opened shows why in its row.
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const bool done = wait_until(
            [&] {
                const auto row = open_logs[i]->snapshot().streams().at(0);
                if (c.user.empty()) return !row.last_error.empty();
                return row.lines >= 5 && !row.last_error.empty() &&
                       attaches(*server_, c.container, c.user) >= 2;
            },
            30s, 20ms);
        EXPECT_TRUE(done) << c.name;
        const auto row = open_logs[i]->snapshot().streams().at(0);
        errors.push_back({c.name + ": stream row", row.last_error + "\n" + row.reason});
        if (!c.user.empty()) continue;
        EXPECT_NE(row.last_error.find(c.error), std::string::npos)
            << c.name << ": " << row.last_error;
    }
    open_logs.clear();
    svc->reset();
    logging::flush();
    output.restore();

    // The failures and the cuts were logged.
    const std::string log_text = read_file(*log_file);
    for (const char* logged :
         {"Unauthorized", "forbidden", "407", "onnect", "apiVersion", "Log stream cut"})
        EXPECT_NE(log_text.find(logged), std::string::npos) << logged;

    std::vector<Text> texts = errors;
    texts.push_back({"log file", log_text});
    texts.push_back({"standard output", read_file(logs.path() / "stdout")});
    texts.push_back({"standard error", read_file(logs.path() / "stderr")});
    for (const auto& secret : secrets()) {
        for (const auto& [where, text] : texts) {
            const auto at = text.find(secret.value);
            EXPECT_EQ(at, std::string::npos)
                << secret.name << " in " << where << ": "
                << text.substr(at == std::string::npos ? 0 : at - std::min<size_t>(at, 80), 200);
        }
    }
}

}  // namespace
}  // namespace trelvik::kube::testing
