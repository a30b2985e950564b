// The cluster client against the test API server: authentication, TLS, API answers and log
// streams.
#include <gtest/gtest.h>

#include <regex>

#include "net/http_date.hpp"
#include "sources_kube/kube_fixture.hpp"
#include "support/kube_blocking.hpp"

namespace trelvik::kube::testing {
namespace {

using namespace std::chrono_literals;

// Fixture for the tests that talk to the shared test server. A test writes a kubeconfig, gets a
// client for one of its contexts, sends requests, then compares the answers with what the server
// recorded in requests(). server() and client() dereference cluster_, so they may be used once
// SetUp has passed its check.
class KubeClientTest : public ::testing::Test {
protected:
    // The assertion returns before server() can dereference a null cluster. The server is shared,
    // so its request log is emptied here; otherwise tests that count requests or read requests[0]
    // would see those of an earlier test.
    void SetUp() override {
        cluster_ = shared_cluster();
        ASSERT_NE(cluster_, nullptr);
        server().clear_requests();
    }

    const KubeTestServer& server() const { return *cluster_->server; }

    // Hands back the Result unchecked, so that each test can add its own context to a failure. A
    // timeout of nullopt sets no read timeout, which the silent log streams further down depend
    // on.
    Result<KubeClient> client(const Kubeconfig& config, const std::string& context,
                              std::optional<std::chrono::milliseconds> timeout = 10s,
                              const EnvVars& extra_env = {}) const {
        return get_kube_client(config.environment(cluster_->http, extra_env), timeout, context,
                               std::nullopt);
    }

    // A kubeconfig with one context per user, all on the test server.
    Kubeconfig admin_config() const { return Kubeconfig(server(), ADMIN_YAML); }

    // Two users on one cluster: admin may list namespaces, while viewer is refused and so gives
    // the forbidden answer. The `$` words are placeholders that Kubeconfig fills in, because the
    // server's port is known only at run time.
    static constexpr const char* ADMIN_YAML = R"yaml(
clusters:
- name: test
  cluster: {server: "$SERVER", certificate-authority: "$PKI/ca.crt"}
users:
- {name: admin, user: {token: admin-token}}
- {name: viewer, user: {token: viewer-token}}
contexts:
- {name: admin, context: {cluster: test, user: admin}}
- {name: viewer, context: {cluster: test, user: viewer}}
)yaml";

    // Set by SetUp and not deleted here, since the cluster is shared beyond a single test.
    SharedCluster* cluster_ = nullptr;
};

// A shell script standing in for a credential plugin: it records its calls and environment
// and prints a token or a client certificate.
const char* const PLUGIN = R"sh(#!/bin/sh
here=$(dirname "$0")
echo "$*" >> "$here/plugin-calls"
printf '%s' "$KUBERNETES_EXEC_INFO" > "$here/exec-info"
case "$1" in
  token)
    token=$(cat "$here/current-token" 2>/dev/null || echo "$PLUGIN_TOKEN")
    expiry=${PLUGIN_EXPIRY:-2999-01-01T00:00:00Z}
    printf '{"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential",'
    printf '"status":{"token":"%s","expirationTimestamp":"%s"}}' "$token" "$expiry" ;;
  cert)
    cert=$(awk '{printf "%s\\n", $0}' "$2")
    key=$(awk '{printf "%s\\n", $0}' "$3")
    printf '{"apiVersion":"client.authentication.k8s.io/v1beta1","kind":"ExecCredential",'
    printf '"status":{"clientCertificateData":"%s","clientKeyData":"%s"}}' "$cert" "$key" ;;
  fail)
    echo "please log in first" >&2
    exit 3 ;;
  garbage)
    echo "not json: s3cret-token" ;;
esac
)sh";

// The script appends its arguments as one line per run, so the size of the result is the number of
// times the plugin ran, whichever user of this kubeconfig ran it.
std::vector<std::string> plugin_calls(const Kubeconfig& config) {
    std::vector<std::string> calls;
    std::istringstream in(trelvik::testing::read_file(config.dir().path() / "plugin-calls"));
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
}

// One context per way a credential plugin can succeed or fail, all on the same cluster. The
// commands also differ in form: an absolute path, a path relative to the kubeconfig, a bare name
// and a folder. plain.sh is not written here, so a test that uses exec-not-executable has to
// create it first.
Kubeconfig plugin_config(const KubeTestServer& server) {
    return Kubeconfig(server, R"yaml(
clusters:
- name: test
  cluster: {server: "$SERVER", certificate-authority: "$PKI/ca.crt"}
users:
- name: exec-token
  user:
    exec:
      apiVersion: client.authentication.k8s.io/v1
      command: "$DIR/plugin.sh"
      args: [token]
      env: [{name: PLUGIN_TOKEN, value: plugin-token}]
      interactiveMode: Never
- name: exec-expired
  user:
    exec:
      apiVersion: client.authentication.k8s.io/v1
      command: "$DIR/plugin.sh"
      args: [token]
      env:
      - {name: PLUGIN_TOKEN, value: plugin-token}
      - {name: PLUGIN_EXPIRY, value: "2001-01-01T00:00:00Z"}
      interactiveMode: IfAvailable
- name: exec-cert
  user:
    exec:
      apiVersion: client.authentication.k8s.io/v1beta1
      command: ./plugin.sh
      args: [cert, "$PKI/carol.crt", "$PKI/carol.key"]
- name: exec-fail
  user:
    exec: {apiVersion: client.authentication.k8s.io/v1, command: ./plugin.sh, args: [fail],
           interactiveMode: Never}
- name: exec-garbage
  user:
    exec: {apiVersion: client.authentication.k8s.io/v1, command: ./plugin.sh, args: [garbage],
           interactiveMode: Never}
- name: exec-missing
  user:
    exec:
      apiVersion: client.authentication.k8s.io/v1
      command: no-such-plugin-anywhere
      interactiveMode: Never
      installHint: "Install it with: apt install no-such-plugin"
- name: exec-interactive
  user:
    exec: {apiVersion: client.authentication.k8s.io/v1, command: ./plugin.sh,
           interactiveMode: Always}
- name: exec-not-executable
  user:
    exec: {apiVersion: client.authentication.k8s.io/v1, command: "$DIR/plain.sh",
           interactiveMode: Never, installHint: "Install it with: apt install plain"}
- name: exec-folder
  user:
    exec: {apiVersion: client.authentication.k8s.io/v1, command: "$DIR/",
           interactiveMode: Never}
contexts:
- {name: exec-token, context: {cluster: test, user: exec-token}}
- {name: exec-expired, context: {cluster: test, user: exec-expired}}
- {name: exec-cert, context: {cluster: test, user: exec-cert}}
- {name: exec-fail, context: {cluster: test, user: exec-fail}}
- {name: exec-garbage, context: {cluster: test, user: exec-garbage}}
- {name: exec-missing, context: {cluster: test, user: exec-missing}}
- {name: exec-interactive, context: {cluster: test, user: exec-interactive}}
- {name: exec-not-executable, context: {cluster: test, user: exec-not-executable}}
- {name: exec-folder, context: {cluster: test, user: exec-folder}}
)yaml",
                      {{"plugin.sh", PLUGIN}});
}

// The server's record of the user it recognised is what proves that the intended credential was
// sent; a successful answer alone would not tell admin from bob. Exactly one request per case also
// shows that the client does not first try without credentials.
TEST_F(KubeClientTest, EveryKindOfCredentialAuthenticates) {
    const Kubeconfig config = plugin_config(server());
    // The trailing newline must not become part of the token that is sent. The tokenFile entry
    // below is a relative path, which leads to this file because both kubeconfigs lie in this
    // folder.
    config.dir().write("token", "admin-token\n");
    // A second file in KUBECONFIG adds users and contexts on the first file's cluster.
    const auto extra = config.dir().write("extra", config.expand(R"yaml(
clusters:
- name: test-data
  cluster: {server: "$SERVER", certificate-authority-data: "$B64(ca.crt)"}
users:
- {name: token, user: {token: admin-token}}
- {name: token-file, user: {tokenFile: token}}
- {name: basic, user: {username: bob, password: hunter2}}
- name: cert-files
  user: {client-certificate: "$PKI/alice.crt", client-key: "$PKI/alice.key"}
- name: cert-data
  user: {client-certificate-data: "$B64(alice.crt)", client-key-data: "$B64(alice.key)"}
contexts:
- {name: token, context: {cluster: test, user: token}}
- {name: token-file, context: {cluster: test, user: token-file}}
- {name: basic, context: {cluster: test, user: basic}}
- {name: cert-files, context: {cluster: test, user: cert-files}}
- {name: cert-data, context: {cluster: test-data, user: cert-data}}
)yaml"));

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"token", "admin"},      {"token-file", "admin"}, {"basic", "bob"},
        {"cert-files", "alice"}, {"cert-data", "alice"},  {"exec-token", "plugin-user"},
        {"exec-cert", "carol"},
    };
    // KUBECONFIG is a list separated by colons. The exec contexts come from the first file and the
    // others from the second, so the cases also cover merging the two.
    const EnvVars both_files{{"KUBECONFIG", config.path().string() + ":" + extra.string()}};
    for (const auto& [context, user] : cases) {
        // Emptied for each case, so that requests[0] below belongs to this context and not to the
        // previous one.
        server().clear_requests();
        auto made = client(config, context, 10s, both_files);
        ASSERT_TRUE(made) << context << ": " << made.error().to_string();
        auto names = list_namespaces(*made);
        ASSERT_TRUE(names) << context << ": " << names.error().error.to_string();
        EXPECT_EQ(*names, (std::vector<std::string>{"default", "shop", "secret", "empty"}));
        const auto requests = server().requests();
        ASSERT_EQ(requests.size(), 1u) << context;
        EXPECT_EQ(requests[0]["user"], user) << context;
    }
    // Each plugin run overwrites exec-info, so this is what the last case, exec-cert, was given.
    // That user sets no interactiveMode, and the plugin must still be told that no terminal is
    // available.
    const std::string exec_info = trelvik::testing::read_file(config.dir().path() / "exec-info");
    EXPECT_NE(exec_info.find("\"interactive\":false"), std::string::npos) << exec_info;
}

// As kubectl: an address without a scheme is https when a client certificate is set (a token
// must never go out in clear), and a tokenFile is read again once its token may have rotated.
TEST_F(KubeClientTest, ConnectsAndAuthenticatesAsKubectlDoes) {
    const Kubeconfig config(server(), R"yaml(
clusters:
- name: bare
  cluster: {server: "127.0.0.1:$PORT"}
- name: test
  cluster: {server: "$SERVER", certificate-authority: "$PKI/ca.crt"}
users:
- name: cert-token
  user: {client-certificate: "$PKI/alice.crt", client-key: "$PKI/alice.key", token: admin-token}
- {name: rotating, user: {tokenFile: token}}
contexts:
- {name: bare-cert, context: {cluster: bare, user: cert-token}}
- {name: rotating, context: {cluster: test, user: rotating}}
)yaml");
    // Only the address is examined and no request is sent: this cluster names no certificate
    // authority. It also keeps the request count at the end of the test at three.
    auto bare = client(config, "bare-cert");
    ASSERT_TRUE(bare) << bare.error().to_string();
    EXPECT_TRUE(bare->server().starts_with("https://")) << bare->server();

    config.dir().write("token", "admin-token\n");
    KubeEnvironment environment = config.environment(cluster_->http);
    // With a refresh interval of zero the token file is due to be read again at every request, so
    // the test need not wait for a cached token to age.
    environment.token_file_refresh = 0ms;
    auto rotating = get_kube_client(environment, 10s, "rotating", std::nullopt);
    ASSERT_TRUE(rotating) << rotating.error().to_string();
    ASSERT_TRUE(get_pod(*rotating, "shop", "web-1"));
    config.dir().write("token", "viewer-token\n");
    ASSERT_TRUE(get_pod(*rotating, "shop", "web-1"));
    config.dir().write("token", "");  // a file being rewritten: the last token stays
    ASSERT_TRUE(get_pod(*rotating, "shop", "web-1"));
    // The three recorded users follow the file's contents: admin-token gives admin, viewer-token
    // gives viewer, and the empty file leaves viewer in place. An empty token sent as it stands
    // would not have been recognised as viewer.
    const auto requests = server().requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["user"], "admin");
    EXPECT_EQ(requests[1]["user"], "viewer");
    EXPECT_EQ(requests[2]["user"], "viewer");
}

// The valid dates are checked against seconds since 1970; 1709251199 is one second before 1 March
// 2024, so the leap day is counted. The rejected ones are the older dashed form, a zone other than
// GMT, an unknown month, a one-digit day, hour 25 and days their month lacks. 2100 is no leap
// year, being divisible by 100 but not by 400.
TEST(HttpDateTest, ReadsTheServersClock) {
    EXPECT_EQ(net::parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), (DateTime{784111777, 0}));
    EXPECT_EQ(net::parse_http_date("Thu, 29 Feb 2024 23:59:59 GMT"), (DateTime{1709251199, 0}));
    for (const char* bad : {"", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 UTC",
                            "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 6 Nov 1994 08:49:37 GMT",
                            "Sun, 06 Nov 1994 25:49:37 GMT", "Fri, 31 Feb 2023 12:00:00 GMT",
                            "Tue, 29 Feb 2100 00:00:00 GMT", "Thu, 31 Apr 2027 00:00:00 GMT"})
        EXPECT_FALSE(net::parse_http_date(bad)) << bad;
}

// The number of plugin runs is the measure here. Three clients built from one environment share
// its cache and cause a single run, so the credential outlives the client that fetched it.
TEST_F(KubeClientTest, PluginCredentialsAreCachedUntilTheyExpire) {
    const Kubeconfig config = plugin_config(server());
    KubeEnvironment environment = config.environment(cluster_->http);
    // A cache of its own keeps credentials fetched elsewhere from hiding a plugin run that this
    // test has to count.
    environment.credentials = std::make_shared<ExecCredentialCache>();

    for (int i = 0; i < 3; ++i) {
        auto made = get_kube_client(environment, 10s, "exec-token", std::nullopt);
        ASSERT_TRUE(made) << made.error().to_string();
        ASSERT_TRUE(list_namespaces(*made));
    }
    EXPECT_EQ(plugin_calls(config).size(), 1u);

    // This user's plugin reports an expiry in 2001, so its credential is already stale when it
    // arrives. It is still used for the request it was fetched for, but each of the two requests
    // needs a run of its own: 1 + 2 = 3.
    auto expired = get_kube_client(environment, 10s, "exec-expired", std::nullopt);
    ASSERT_TRUE(expired) << expired.error().to_string();
    ASSERT_TRUE(list_namespaces(*expired));
    ASSERT_TRUE(list_namespaces(*expired));
    EXPECT_EQ(plugin_calls(config).size(), 3u);  // an expired credential is fetched again
}

// A credential can be refused long before its stated expiry, here in 2999. The 401 is passed on to
// the caller, and the same client runs the plugin again for its next request.
TEST_F(KubeClientTest, RejectedPluginTokenIsFetchedAgain) {
    const Kubeconfig config = plugin_config(server());
    // The script prefers this file to PLUGIN_TOKEN, which lets the test change the token between
    // two runs without touching the kubeconfig.
    config.dir().write("current-token", "stale-token");
    auto made = client(config, "exec-token");
    ASSERT_TRUE(made) << made.error().to_string();

    auto rejected = list_namespaces(*made);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().http_status, 401);
    EXPECT_EQ(rejected.error().error.to_string(), "Unauthorized");

    config.dir().write("current-token", "plugin-token");
    EXPECT_TRUE(list_namespaces(*made));
    // One run fetched the stale token and one the new token. A third would mean that the rejected
    // request had been retried within the same call.
    EXPECT_EQ(plugin_calls(config).size(), 2u);
}

// The plugin is not run when the client is made but when a request needs its credential. That is
// why every client here is created successfully and the failure shows up in list_namespaces.
TEST_F(KubeClientTest, PluginFailuresExplainThemselvesWithoutSecrets) {
    const Kubeconfig config = plugin_config(server());
    const std::string dir = config.dir().path().string();
    config.dir().write("plain.sh", PLUGIN);  // without the execute permission
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"exec-fail", "failed with exit code 3: please log in first"},
        {"exec-garbage", "did not print an ExecCredential"},
        {"exec-missing", "was not found\nInstall it with: apt install no-such-plugin"},
        {"exec-interactive", "needs an interactive terminal"},
        {"exec-not-executable", "credential plugin \"" + dir + "/plain.sh\" is not executable"},
        {"exec-folder", "credential plugin \"" + dir + "/\" is not executable"},
    };
    for (const auto& [context, expected] : cases) {
        auto made = client(config, context);
        ASSERT_TRUE(made) << context;
        auto names = list_namespaces(*made);
        ASSERT_FALSE(names) << context;
        const std::string text = names.error().error.to_string();
        EXPECT_NE(text.find(expected), std::string::npos) << context << ": " << text;
        // The garbage plugin prints a token-like text that is not JSON. The error has to say what
        // went wrong without quoting that output, or a secret could end up on screen or in a log.
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        // This user has an installHint too, but the hint belongs to a command that was not found.
        // The file exists here, so advice to install it would mislead.
        if (context == "exec-not-executable") {
            EXPECT_EQ(text.find("Install"), std::string::npos) << text;
        }
        // Zero means that no HTTP answer was received, which tells a local failure from a refusal
        // by the server such as 401.
        EXPECT_EQ(names.error().http_status, 0);
    }
    EXPECT_TRUE(server().requests().empty());  // no request without credentials
}

// Each context varies how the server's certificate is checked. It must fail when the authority is
// a different one, when none is configured and the system's do not know the test authority, and
// when the expected name is not in the certificate. The insecure context succeeds without naming
// any authority.
TEST_F(KubeClientTest, VerifiesTheServerAsConfigured) {
    const Kubeconfig config(server(), R"yaml(
clusters:
- {name: ca-file, cluster: {server: "$SERVER", certificate-authority: "$PKI/ca.crt"}}
- {name: ca-data, cluster: {server: "$SERVER", certificate-authority-data: "$B64(ca.crt)"}}
- name: by-name
  cluster: {server: "https://localhost:$PORT", certificate-authority: "$PKI/ca.crt"}
- {name: insecure, cluster: {server: "$SERVER", insecure-skip-tls-verify: true}}
- {name: other-ca, cluster: {server: "$SERVER", certificate-authority: "$PKI/other-ca.crt"}}
- {name: system-ca, cluster: {server: "$SERVER"}}
- name: server-name
  cluster: {server: "$SERVER", certificate-authority: "$PKI/ca.crt",
            tls-server-name: kubernetes.trelvik.test}
- name: wrong-name
  cluster: {server: "$SERVER", certificate-authority: "$PKI/ca.crt",
            tls-server-name: wrong.trelvik.test}
users:
- {name: admin, user: {token: admin-token}}
contexts:
- {name: ca-file, context: {cluster: ca-file, user: admin}}
- {name: ca-data, context: {cluster: ca-data, user: admin}}
- {name: by-name, context: {cluster: by-name, user: admin}}
- {name: insecure, context: {cluster: insecure, user: admin}}
- {name: other-ca, context: {cluster: other-ca, user: admin}}
- {name: system-ca, context: {cluster: system-ca, user: admin}}
- {name: server-name, context: {cluster: server-name, user: admin}}
- {name: wrong-name, context: {cluster: wrong-name, user: admin}}
)yaml");
    struct Case {
        std::string context;
        bool works;
    };
    for (const auto& c : std::vector<Case>{{"ca-file", true},
                                           {"ca-data", true},
                                           {"by-name", true},
                                           {"insecure", true},
                                           {"other-ca", false},
                                           {"system-ca", false},
                                           {"server-name", true},
                                           {"wrong-name", false}}) {
        auto made = client(config, c.context);
        // Making the client succeeds even for the contexts that cannot work, since the certificate
        // is checked only once a connection is made.
        ASSERT_TRUE(made) << c.context << ": " << made.error().to_string();
        auto names = list_namespaces(*made);
        EXPECT_EQ(names.has_value(), c.works)
            << c.context << ": " << (names ? "" : names.error().error.to_string());
        if (!c.works) {
            // The TLS handshake fails before any HTTP is exchanged, so there is no status to
            // report.
            EXPECT_EQ(names.error().http_status, 0);
        }
    }
    // The configured server name replaces the address's only for TLS: the request still
    // names the address it was sent to.
    server().clear_requests();
    ASSERT_TRUE(list_namespaces(*client(config, "server-name")));
    // The recorded host must be the address with its port. If tls-server-name leaked into the
    // request, this would show kubernetes.trelvik.test instead.
    EXPECT_EQ(server().requests().at(0)["host"], "127.0.0.1:" + std::to_string(server().port()));
}

// The texts are compared whole, so the server's own message must arrive without a prefix or
// rewording. forbidden() has to separate a refusal from other failures: it is true for viewer and
// false for the 404.
TEST_F(KubeClientTest, ErrorAnswersKeepTheServersMessage) {
    const Kubeconfig config = admin_config();
    auto viewer = client(config, "viewer");
    ASSERT_TRUE(viewer);
    auto forbidden = list_namespaces(*viewer);
    ASSERT_FALSE(forbidden);
    EXPECT_TRUE(forbidden.error().forbidden());
    EXPECT_EQ(forbidden.error().reason, "Forbidden");
    EXPECT_EQ(forbidden.error().error.to_string(),
              "namespaces is forbidden: User \"viewer\" cannot list resource \"namespaces\" in API "
              "group \"\" at the cluster scope");

    auto admin = client(config, "admin");
    ASSERT_TRUE(admin);
    auto missing = get_pod(*admin, "shop", "nope");
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().forbidden());
    EXPECT_EQ(missing.error().http_status, 404);
    EXPECT_EQ(missing.error().error.to_string(), "pods \"nope\" not found");

    // A pod that has failed is not a failed request: the call succeeds and the failure is found in
    // the pod's phase.
    auto pod = get_pod(*admin, "shop", "web-2");
    ASSERT_TRUE(pod) << pod.error().error.to_string();
    EXPECT_EQ(pod->phase, "Failed");
}

// Checks how absent parts of a pod are represented, because callers must be able to tell "not
// given" from "empty".
TEST_F(KubeClientTest, ReadsPodsAsTheApiDescribesThem) {
    auto admin = client(admin_config(), "admin");
    ASSERT_TRUE(admin);
    // An empty namespace argument lists the pods of all namespaces.
    auto all = list_pods(*admin, "");
    ASSERT_TRUE(all) << all.error().error.to_string();
    // Keyed by name alone, which works as long as no two pods share a name across namespaces; a
    // duplicate would replace the earlier pod and lower the count of 8 below.
    std::map<std::string, KubePod> by_name;
    for (const auto& pod : *all) by_name[pod.name] = pod;
    EXPECT_EQ(by_name.size(), 8u);

    const KubePod& web = by_name.at("web-1");
    EXPECT_EQ(web.pod_namespace, "shop");
    EXPECT_EQ(web.init_containers, (std::vector<std::string>{"init"}));
    EXPECT_EQ(web.containers, (std::vector<std::string>{"app", "sidecar"}));
    EXPECT_EQ(web.phase, "Running");
    ASSERT_TRUE(web.created_at);
    EXPECT_EQ(to_rfc3339(*web.created_at, 0), "2024-05-01T10:00:00Z");

    // A missing status gives no phase at all, not an empty string.
    EXPECT_EQ(by_name.at("no-status").phase, std::nullopt);
    EXPECT_TRUE(by_name.contains("job-"));  // no name: the generated name
    // has_spec records that the spec was absent, which the empty container list checked next could
    // not show by itself.
    EXPECT_FALSE(by_name.at("no-spec").has_spec);
    EXPECT_TRUE(by_name.at("no-spec").containers.empty());

    // A namespace without pods is a success with an empty list, not an error.
    auto empty = list_pods(*admin, "empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// Each of the six threads works on its own copy of the client, and the copies share one HTTP
// client underneath. With five requests per thread, all 6 * 5 = 30 must succeed.
TEST_F(KubeClientTest, ConcurrentRequestsShareOneClient) {
    auto admin = client(admin_config(), "admin");
    ASSERT_TRUE(admin);
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([copy = *admin, &succeeded] {
            for (int i = 0; i < 5; ++i)
                if (list_pods(copy, "shop")) ++succeeded;
        });
    // Every thread must be joined before the counter is read, and before the counter, which the
    // threads hold by reference, goes out of scope.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(succeeded, 30);
}

// ---- log streams ----

class LogStreamTest : public KubeClientTest {
protected:
    // A failed assertion in the base SetUp returns from that function only. Without the check this
    // one would go on and call server() through a null cluster.
    void SetUp() override {
        KubeClientTest::SetUp();
        if (HasFatalFailure()) return;
        config_.emplace(server(), ADMIN_YAML);
    }

    // By default there is no read timeout, so a silent stream is left open. Many tests call
    // stream_log on the temporary returned here, so a stream has to carry on after the client that
    // opened it is gone; the Transfer handle is what keeps it running.
    KubeClient admin(std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
        auto made = client(*config_, "admin", timeout);
        EXPECT_TRUE(made) << made.error().to_string();
        return *made;
    }

    // Optional because a Kubeconfig needs the running server, which is known only in SetUp. It
    // stays alive for the whole test, as admin() may be called several times.
    std::optional<Kubeconfig> config_;
};

// A UTC time with up to nine fractional digits, a space, then the log text. Group 1 is the
// optional fraction, so the text is group 2: "2024-05-01T10:00:00.5Z l3" gives "l3".
const std::regex TIMESTAMPED("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{1,9})?Z (.*)");

// Strips the timestamps, whose values change from run to run. A line without one is kept in angle
// brackets, so "l3" becomes "<l3>" and the comparison with the expected lines fails instead of
// passing unnoticed.
std::vector<std::string> contents(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        std::smatch match;
        out.push_back(std::regex_match(line, match, TIMESTAMPED) ? match[2].str()
                                                                 : "<" + line + ">");
    }
    return out;
}

// The recorded query is compared as a whole, so a parameter that was left unset must be missing
// altogether; sending follow=false or an empty tailLines would fail. Its values are arrays because
// a query may repeat a key.
TEST_F(LogStreamTest, SendsExactlyTheParametersThatAreSet) {
    struct Case {
        std::string pod;
        LogParams params;
        nlohmann::json query;
        std::vector<std::string> lines;
    };
    // The last three lines are about 0, 60 and 120 seconds old and fall within 150 seconds, while
    // one before them would be 180 seconds old. That gives l3, l4 and l5, with 30 seconds to spare
    // on either side.
    LogParams since;
    since.container = "app";
    since.since_seconds = 150;  // lines are 60 s apart, the last one now
    since.timestamps = true;
    LogParams previous;
    previous.container = "app";
    previous.previous = true;
    previous.tail_lines = 2;
    previous.timestamps = true;
    // The server ends this container's stream by itself, as it must for wait_done to succeed: a
    // followed stream otherwise stays open.
    LogParams follow;
    follow.container = "follow";
    follow.follow = true;
    follow.timestamps = true;
    const std::vector<Case> cases = {
        {"web-1",
         since,
         {{"container", {"app"}}, {"sinceSeconds", {"150"}}, {"timestamps", {"true"}}},
         {"l3", "l4", "l5"}},
        {"web-1",
         previous,
         {{"container", {"app"}},
          {"previous", {"true"}},
          {"tailLines", {"2"}},
          {"timestamps", {"true"}}},
         {"old-2", "old-3"}},
        {"streamer",
         follow,
         {{"container", {"follow"}}, {"follow", {"true"}}, {"timestamps", {"true"}}},
         {"a", "b", "c", "d", "e"}},
    };
    for (const auto& c : cases) {
        server().clear_requests();
        // Declared before the stream, so it is destroyed after it. Destroying the handle cancels
        // the stream, which therefore cannot call the handlers of a recorder that no longer
        // exists. The other stream tests keep the same order.
        StreamRecorder recorder;
        net::Transfer stream = admin().stream_log(c.pod == "web-1" ? "shop" : "default", c.pod,
                                                  c.params, recorder.handlers());
        ASSERT_TRUE(recorder.wait_done());
        ASSERT_TRUE(recorder.opened() && *recorder.opened());
        ASSERT_TRUE(recorder.ended() && *recorder.ended()) << recorder.ended()->error().to_string();
        EXPECT_EQ(contents(recorder.lines()), c.lines);
        const auto requests = requests_to(server(), "/log");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["query"], c.query);
    }
}

// An error answer must arrive through the open result with its status and message. Its body must
// not be delivered as log text, which is why the recorded text has to be empty.
TEST_F(LogStreamTest, OpeningFailsWithTheApiError) {
    struct Case {
        std::string ns, pod, container;
        long status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"shop", "pending-1", "app", 400,
         "container \"app\" in pod \"pending-1\" is waiting to start: ContainerCreating"},
        {"shop", "web-1", "nope", 400, "container nope is not valid for pod web-1"},
        {"shop", "ghost", "app", 404, "pods \"ghost\" not found"},
    };
    for (const auto& c : cases) {
        StreamRecorder recorder;
        LogParams params;
        params.container = c.container;
        net::Transfer stream = admin().stream_log(c.ns, c.pod, params, recorder.handlers());
        ASSERT_TRUE(recorder.wait_done());
        ASSERT_TRUE(recorder.opened());
        ASSERT_FALSE(*recorder.opened()) << c.pod;
        EXPECT_EQ(recorder.opened()->error().http_status, c.status);
        EXPECT_EQ(recorder.opened()->error().error.to_string(), c.message);
        EXPECT_TRUE(recorder.text().empty());
        EXPECT_FALSE(recorder.ended());  // nothing follows a failed open
    }
}

// The lines that came before the cut are kept, and the end carries an error. Without that error a
// truncated log would look like a complete one.
TEST_F(LogStreamTest, CutStreamEndsWithAnError) {
    StreamRecorder recorder;
    LogParams params;
    params.container = "cut";
    net::Transfer stream = admin().stream_log("default", "streamer", params, recorder.handlers());
    ASSERT_TRUE(recorder.wait_done());
    ASSERT_TRUE(recorder.opened() && *recorder.opened());
    EXPECT_EQ(recorder.lines(), (std::vector<std::string>{"1", "2", "3"}));
    ASSERT_TRUE(recorder.ended());
    EXPECT_FALSE(*recorder.ended());
}

// The container sends one line and then falls silent. The same stream is opened twice, with a read
// timeout and without, to show that the timeout alone is what ends it.
TEST_F(LogStreamTest, ReadTimeoutEndsAStalledStream) {
    LogParams params;
    params.container = "stall";
    params.follow = true;
    StreamRecorder limited;
    const auto start = std::chrono::steady_clock::now();
    net::Transfer stream =
        admin(1000ms).stream_log("default", "streamer", params, limited.handlers());
    ASSERT_TRUE(limited.wait_done(15s));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(limited.text(), "only\n");
    ASSERT_TRUE(limited.ended());
    ASSERT_FALSE(*limited.ended());
    EXPECT_NE(limited.ended()->error().to_string().find("timed out"), std::string::npos);
    // Slightly less than the timeout of 1000 ms, to allow for timer inaccuracy, yet enough to show
    // that the stream was not dropped at once.
    EXPECT_GE(waited, 900ms);

    // Without a timeout a silent followed stream stays open until it is cancelled.
    StreamRecorder unlimited;
    net::Transfer open_stream =
        admin().stream_log("default", "streamer", params, unlimited.handlers());
    // 1500 ms is longer than the timeout that ended the first stream, so a limit wrongly applied
    // here would show up within the wait.
    EXPECT_FALSE(unlimited.wait_done(1500ms));
    EXPECT_TRUE(open_stream.active());
    open_stream.cancel();
    EXPECT_FALSE(unlimited.ended());  // a cancelled stream reports nothing
}

// The handlers answer each piece with Pause, so after a piece the transfer stands still until
// resume() is called.
TEST_F(LogStreamTest, PausedStreamReceivesNothingUntilResumed) {
    LogParams params;
    params.container = "bulk";
    StreamRecorder recorder;
    net::Transfer stream = admin().stream_log("default", "streamer", params,
                                              recorder.handlers(net::StreamControl::Pause));
    ASSERT_TRUE(recorder.wait_for_bytes(1));
    // Gives further pieces time to arrive; if the pause had no effect, more than one would be
    // counted by now.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(recorder.chunks(), 1u);  // held after the first piece

    // Resuming after every piece delivers the whole log.
    size_t seen = 1;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The handlers pause again after each piece, so a single resume() would not be enough. The
    // deadline keeps a stream that got stuck from hanging the test, and the check after the loop
    // tells the two ways out apart.
    while (!recorder.ended() && std::chrono::steady_clock::now() < deadline) {
        stream.resume();
        std::this_thread::sleep_for(1ms);
        seen = std::max(seen, recorder.chunks());
    }
    ASSERT_TRUE(recorder.ended() && *recorder.ended());
    // More than two pieces means the stream really was paused and resumed along the way. The 1000
    // lines, numbered 0 to 999, then show that nothing was lost or repeated at those points.
    EXPECT_GT(seen, 2u);
    const auto lines = recorder.lines();
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_EQ(lines.front(), "bulk line 0 " + std::string(40, 'x'));
    EXPECT_EQ(lines.back(), "bulk line 999 " + std::string(40, 'x'));
}

// Uses an HTTP client of its own, since destroying the shared one would break the other tests.
TEST_F(LogStreamTest, StoppingTheHttpClientEndsItsStreams) {
    auto created = net::HttpClient::create();
    ASSERT_TRUE(created);
    std::shared_ptr<net::HttpClient> http = std::move(*created);
    LogParams params;
    params.container = "stall";
    params.follow = true;
    StreamRecorder recorder;
    net::Transfer stream;
    {
        // The cluster client is confined to this block because it shares ownership of the HTTP
        // client. If it lived on, the reset below would not release the last owner and nothing
        // would stop.
        auto made = get_kube_client(config_->environment(http), std::nullopt, "admin", std::nullopt);
        ASSERT_TRUE(made) << made.error().to_string();
        stream = made->stream_log("default", "streamer", params, recorder.handlers());
        // Five bytes are the whole of "only\n", so the stream is known to be open and idle before
        // the client is taken away.
        ASSERT_TRUE(recorder.wait_for_bytes(5));
    }
    http.reset();  // the last owner: the network thread ends
    // There is no wait here: by the time reset() returns, the end must already have been reported.
    // The handle outlives the client and must still answer active() correctly.
    ASSERT_TRUE(recorder.ended());
    ASSERT_FALSE(*recorder.ended());
    EXPECT_EQ(recorder.ended()->error().to_string(), "the HTTP client has stopped");
    EXPECT_FALSE(stream.active());
}

// On Linux /proc/self/task holds one entry per thread of the process, and directory_iterator
// leaves out "." and "..", so the distance is the number of threads.
int thread_count() {
    return int(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator()));
}

TEST_F(LogStreamTest, ManyStreamsRunOnOneNetworkThread) {
    const KubeClient client = admin();
    LogParams params;
    params.container = "stall";
    params.follow = true;
    // Counted after the client was made, so the network thread is already included and any
    // increase would come from the streams.
    const int before = thread_count();
    // Held by pointer so that growing the vector does not move a recorder whose handlers are in
    // use. The vector comes before the streams and is therefore destroyed after them.
    std::vector<std::unique_ptr<StreamRecorder>> recorders;
    std::vector<net::Transfer> streams;
    for (int i = 0; i < 40; ++i) {
        recorders.push_back(std::make_unique<StreamRecorder>());
        streams.push_back(
            client.stream_log("default", "streamer", params, recorders.back()->handlers()));
    }
    // Waits until every stream has delivered its one line, so that all 40 are open at the same
    // time when threads and transfers are counted.
    for (const auto& recorder : recorders) ASSERT_TRUE(recorder->wait_for_bytes(5));
    EXPECT_EQ(thread_count(), before);
    // An exact count on the shared client, so it also fails if an earlier test left a transfer
    // running.
    EXPECT_EQ(cluster_->http->active_transfers(), 40u);

    const auto start = std::chrono::steady_clock::now();
    streams.clear();  // each handle's destruction cancels its stream
    // The streams are silent and have no read timeout, so cancelling must not wait for the server
    // to send something. The transfer count must be back at zero as soon as clear() returns.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(cluster_->http->active_transfers(), 0u);
    for (const auto& recorder : recorders) EXPECT_FALSE(recorder->ended());
}

}  // namespace
}  // namespace trelvik::kube::testing
