// Requests through an HTTP CONNECT proxy. The cluster is addressed by a name only the proxy
// can resolve, so a request that bypassed the proxy could not succeed.
#include <gtest/gtest.h>

#include "sources_kube/kube_fixture.hpp"
#include "support/kube_blocking.hpp"

namespace trelvik::kube::testing {
namespace {

using namespace std::chrono_literals;

// Checks which proxy a client picks and what it sends there, by comparing what the proxies
// recorded with what the API server recorded. One cluster and two proxies, one open and one that
// wants a user and password, serve the whole suite. Before each test the records are cleared and a
// new kubeconfig is written around the open proxy's URL. A test then builds a client from a
// context, an optional proxy setting and environment variables, sends requests and reads the
// records.
class KubeProxyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cluster_ = shared_cluster();
        // Without a cluster no proxy is started; the checks in SetUp then report the failure for
        // each test.
        if (cluster_ == nullptr) return;
        const std::string route = std::string(SERVER_NAME) + "=127.0.0.1";
        auto open = TestProxy::start({route});
        auto guarded = TestProxy::start({route}, "proxy-user:s3cret-pw");
        // Both checks come before either pointer is stored, so a failed start leaves both null.
        // That is why SetUp needs to look at proxy_ only.
        ASSERT_TRUE(open) << open.error().to_string();
        ASSERT_TRUE(guarded) << guarded.error().to_string();
        proxy_ = std::move(*open).release();
        guarded_proxy_ = std::move(*guarded).release();
    }
    static void TearDownTestSuite() {
        // release() made the suite the owner of both proxies, so they are deleted here. After a
        // setup that returned early the pointers are null, and deleting null does nothing.
        delete proxy_;
        delete guarded_proxy_;
    }

    void SetUp() override {
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests use these
        // pointers unchecked.
        ASSERT_NE(cluster_, nullptr);
        ASSERT_NE(proxy_, nullptr);
        proxy_->clear_requests();
        guarded_proxy_->clear_requests();
        cluster_->server->clear_requests();
        // The proxy's URL is known only once it runs, so it is spliced in between two raw strings.
        // The context by-name has no proxy-url and works only if a setting or a variable supplies
        // a proxy.
        config_.emplace(*cluster_->server, R"yaml(
clusters:
- name: by-name
  cluster: {server: "https://kubernetes.trelvik.test:$PORT", certificate-authority: "$PKI/ca.crt"}
- name: by-name-with-proxy
  cluster:
    server: "https://kubernetes.trelvik.test:$PORT"
    certificate-authority: "$PKI/ca.crt"
    proxy-url: ")yaml" + proxy_->url() + R"yaml("
- name: broken-proxy
  cluster:
    server: "https://kubernetes.trelvik.test:$PORT"
    certificate-authority: "$PKI/ca.crt"
    proxy-url: "http://127.0.0.1:9"
- name: by-address
  cluster:
    server: "$SERVER"
    certificate-authority: "$PKI/ca.crt"
    tls-server-name: kubernetes.trelvik.test
users:
- {name: admin, user: {token: admin-token}}
contexts:
- {name: by-name, context: {cluster: by-name, user: admin}}
- {name: by-name-with-proxy, context: {cluster: by-name-with-proxy, user: admin}}
- {name: broken-proxy, context: {cluster: broken-proxy, user: admin}}
- {name: by-address, context: {cluster: by-address, user: admin}}
)yaml");
    }

    Result<KubeClient> client(const std::string& context, const std::optional<ProxyConfig>& proxy,
                              const EnvVars& env = {}) const {
        return get_kube_client(config_->environment(cluster_->http, env), 10s, context, proxy);
    }

    // Lists namespaces and pods and reads a log: every kind of request.
    static void use(const KubeClient& client, const std::string& what) {
        // A fatal assertion returns from this function only, not from the calling test, so the
        // caller's own checks still run after a failure here.
        auto names = list_namespaces(client);
        ASSERT_TRUE(names) << what << ": " << names.error().error.to_string();
        auto pods = list_pods(client, "shop");
        ASSERT_TRUE(pods) << what << ": " << pods.error().error.to_string();
        StreamRecorder recorder;
        LogParams params;
        params.container = "app";
        net::Transfer stream = client.stream_log("shop", "web-1", params, recorder.handlers());
        ASSERT_TRUE(recorder.wait_done()) << what;
        // The first half makes sure an end was reported at all, the second that it was reported as
        // a success.
        ASSERT_TRUE(recorder.ended() && *recorder.ended()) << what;
        EXPECT_EQ(recorder.lines().size(), 5u) << what;
    }

    // A CONNECT request names its target as host:port. Seeing the name here, not an address, shows
    // that the client left resolving it to the proxy.
    std::string target() const {
        return std::string(SERVER_NAME) + ":" + std::to_string(cluster_->server->port());
    }

    static SharedCluster* cluster_;
    static TestProxy* proxy_;
    static TestProxy* guarded_proxy_;
    std::optional<Kubeconfig> config_;
};

SharedCluster* KubeProxyTest::cluster_ = nullptr;
TestProxy* KubeProxyTest::proxy_ = nullptr;
TestProxy* KubeProxyTest::guarded_proxy_ = nullptr;

TEST_F(KubeProxyTest, EveryRequestGoesThroughTheChosenProxy) {
    struct Case {
        const char* what;
        std::string context;
        std::optional<ProxyConfig> setting;
        EnvVars env;
    };
    // Each case has one working way to the proxy, and together they fix the precedence: a setting
    // that is on wins over proxy-url, one that is off leaves proxy-url in force even though its
    // own address is dead, and the environment serves a context with neither.
    const std::vector<Case> cases = {
        {"setting", "by-name", ProxyConfig{true, proxy_->url()}, {}},
        {"kubeconfig proxy-url", "by-name-with-proxy", std::nullopt, {}},
        {"kubeconfig proxy-url, setting off",
         "by-name-with-proxy",
         ProxyConfig{false, "http://127.0.0.1:9"},
         {}},
        {"setting over a broken proxy-url", "broken-proxy", ProxyConfig{true, proxy_->url()}, {}},
        {"HTTPS_PROXY", "by-name", std::nullopt, {{"HTTPS_PROXY", proxy_->url()}}},
        {"https_proxy without scheme",
         "by-name",
         std::nullopt,
         {{"https_proxy", "127.0.0.1:" + std::to_string(proxy_->port())}}},
    };
    for (const auto& c : cases) {
        // The records would otherwise add up over the cases and break the exact count at the end
        // of the loop.
        proxy_->clear_requests();
        cluster_->server->clear_requests();
        // A client of its own, so that no connection of an earlier case is reused.
        auto http = net::HttpClient::create();
        ASSERT_TRUE(http);
        auto made = get_kube_client(config_->environment(*http, c.env), 10s, c.context, c.setting);
        ASSERT_TRUE(made) << c.what << ": " << made.error().to_string();
        use(*made, c.what);
        const auto tunnels = proxy_->requests();
        ASSERT_FALSE(tunnels.empty()) << c.what;
        for (const auto& tunnel : tunnels) {
            EXPECT_EQ(tunnel["method"], "CONNECT") << c.what;
            EXPECT_EQ(tunnel["target"], target()) << c.what;
        }
        // One request each for namespaces, pods and the log. The tunnels are not counted, because
        // several requests may share one.
        EXPECT_EQ(cluster_->server->requests().size(), 3u) << c.what;
    }
}

// The entry .trelvik.test matches the server's name by its suffix, so HTTPS_PROXY is passed over.
// Building the client still succeeds; only the request fails.
TEST_F(KubeProxyTest, NoProxyKeepsTheEnvironmentsProxyAway) {
    auto made = client("by-name", std::nullopt,
                       {{"HTTPS_PROXY", proxy_->url()}, {"NO_PROXY", "localhost,.trelvik.test"}});
    ASSERT_TRUE(made) << made.error().to_string();
    auto names = list_namespaces(*made);
    ASSERT_FALSE(names);  // the name only resolves through the proxy
    EXPECT_TRUE(proxy_->requests().empty());
}

// Here the URL holds the address and the name is given only for TLS. The name must not leak into
// the CONNECT target.
TEST_F(KubeProxyTest, TunnelGoesToTheServerAddressWhenATlsServerNameIsSet) {
    auto made = client("by-address", ProxyConfig{true, proxy_->url()});
    ASSERT_TRUE(made) << made.error().to_string();
    ASSERT_TRUE(list_namespaces(*made));
    const auto tunnels = proxy_->requests();
    ASSERT_EQ(tunnels.size(), 1u);
    EXPECT_EQ(tunnels[0]["target"], "127.0.0.1:" + std::to_string(cluster_->server->port()));
}

TEST_F(KubeProxyTest, ProxyCredentialsAreSentAndNeverShown) {
    const std::string address = "127.0.0.1:" + std::to_string(guarded_proxy_->port());
    auto made = client("by-name", ProxyConfig{true, "http://proxy-user:s3cret-pw@" + address});
    ASSERT_TRUE(made) << made.error().to_string();
    EXPECT_EQ(made->proxy_for_display(), "http://***@" + address);
    ASSERT_TRUE(list_namespaces(*made));
    ASSERT_FALSE(guarded_proxy_->requests().empty());
    EXPECT_EQ(guarded_proxy_->requests()[0]["user"], "proxy-user");

    // No credentials, then a wrong password. Both still give a client, since the proxy refuses
    // only when the first request asks for a tunnel, with status 407. The text searched for last
    // is part of the wrong password, so finding it would mean that the error repeats the proxy
    // URL.
    for (const std::string credentials : {"", "proxy-user:wrong-s3cret@"}) {
        auto refused = client("by-name", ProxyConfig{true, "http://" + credentials + address});
        ASSERT_TRUE(refused);
        auto names = list_namespaces(*refused);
        ASSERT_FALSE(names);
        const std::string text = names.error().error.to_string();
        EXPECT_NE(text.find("407"), std::string::npos) << text;
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    }
}

// These addresses are turned down while the client is built, before a request is sent, each with a
// message that names its own cause.
TEST_F(KubeProxyTest, OnlyHttpProxiesCanBeUsed) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"socks5://127.0.0.1:1080", "socks5 proxy protocol is not enabled"},
        {"https://127.0.0.1:3129", "unsupported proxy scheme \"https\""},
        {"not a url", "invalid proxy address"},
    };
    for (const auto& [address, expected] : cases) {
        auto made = client("by-name", ProxyConfig{true, address});
        ASSERT_FALSE(made) << address;
        EXPECT_NE(made.error().to_string().find(expected), std::string::npos)
            << made.error().to_string();
    }
}

}  // namespace
}  // namespace trelvik::kube::testing
