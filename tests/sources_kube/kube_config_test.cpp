// Reading and merging kubeconfig files with kubectl's rules.
#include "sources/kube/kube_config.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace trelvik::kube {
namespace {

using testing::TempDir;

// Two files that overlap: the first to name an entry (or current-context) wins.
const char* const FIRST = R"(
clusters:
- name: shared
  cluster: {server: "https://first.example:6443", certificate-authority: certs/ca.crt}
- name: only-first
  cluster: {server: "https://only-first.example"}
users:
- name: shared
  user: {token: first-token, client-certificate: ../keys/client.crt, client-key: /abs/client.key}
contexts:
- name: beta
  context: {cluster: shared, user: shared, namespace: team-b}
- name: alpha
  context: {cluster: only-first, user: shared}
current-context: beta
)";

// Redefines the cluster and user "shared" and the context "alpha" with other values than FIRST, so
// a value taken from the wrong file shows up at once. "only-second", "plugin" and "gamma" exist
// here alone and have to survive the merge.
const char* const SECOND = R"(
clusters:
- name: shared
  cluster: {server: "https://second.example"}
- name: only-second
  cluster: {server: "https://only-second.example", insecure-skip-tls-verify: true}
users:
- name: shared
  user: {token: second-token}
- name: plugin
  user:
    tokenFile: token.txt
    exec:
      apiVersion: client.authentication.k8s.io/v1
      command: bin/get-token
      args: [--cluster, prod]
      env: [{name: REGION, value: eu}]
      installHint: install get-token
      interactiveMode: Never
contexts:
- name: alpha
  context: {cluster: only-second, user: plugin, namespace: ignored}
- name: gamma
  context: {cluster: only-second, user: plugin, namespace: ""}
current-context: gamma
)";

// Members are initialised in the order they are declared: `dir` must come first because both
// writes use it, and `env` last because it joins the two paths. HOME points to a folder without a
// config, so that the result can come from the KUBECONFIG list alone. The files live as long as
// this object, so a test keeps it for its whole body.
struct TwoFiles {
    TempDir dir;
    std::filesystem::path first = dir.write("one/config", FIRST);
    std::filesystem::path second = dir.write("two/config", SECOND);
    EnvVars env{{"KUBECONFIG", first.string() + ":" + second.string()}, {"HOME", "/nowhere"}};
};

TEST(KubeConfigTest, MergesFilesWithTheFirstDefinitionWinning) {
    TwoFiles files;
    auto config = load_kubeconfig(files.env);
    ASSERT_TRUE(config) << config.error().to_string();

    // Names come in the order of first appearance, not sorted: FIRST gives beta and alpha, the
    // second alpha is dropped, and gamma is appended.
    EXPECT_EQ(config->context_names(), (std::vector<std::string>{"beta", "alpha", "gamma"}));
    EXPECT_EQ(config->current_context, "beta");
    EXPECT_EQ(config->clusters.at("shared").server, "https://first.example:6443");
    EXPECT_EQ(config->users.at("shared").token, "first-token");
    EXPECT_TRUE(config->clusters.contains("only-second"));
    EXPECT_TRUE(config->users.contains("plugin"));

    // The pointer leads into `config`, which has to outlive it. ASSERT stops the test before a
    // null pointer would be dereferenced.
    const KubeContext* alpha = config->find_context("alpha");
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->cluster, "only-first");  // the whole entry comes from the first file
    // SECOND gives alpha the namespace "ignored". Merging field by field would fill the gap in the
    // first definition with it, so an unset value here shows that entries are taken whole.
    EXPECT_EQ(alpha->default_namespace, std::nullopt);
    EXPECT_EQ(config->find_context("beta")->default_namespace, "team-b");
    // An empty namespace string in the file counts as no namespace, so gamma ends up like a
    // context that leaves the field out.
    EXPECT_EQ(config->find_context("gamma")->default_namespace, std::nullopt);
}

// The two files lie in different folders, one/ and two/, so resolving a relative path against the
// working directory, or against the first file for all entries, would give a different string.
TEST(KubeConfigTest, ResolvesPathsAgainstTheFileThatNamesThem) {
    TwoFiles files;
    auto config = load_kubeconfig(files.env);
    ASSERT_TRUE(config) << config.error().to_string();
    const auto one = files.dir.path() / "one";
    const auto two = files.dir.path() / "two";

    EXPECT_EQ(config->clusters.at("shared").certificate_authority, (one / "certs/ca.crt").string());
    const KubeUser& shared = config->users.at("shared");
    // The path is compared as text, so "../keys/client.crt" seen from one/ must also be
    // normalised: the ".." cancels "one" and leaves keys/client.crt directly under the temporary
    // folder.
    EXPECT_EQ(shared.client_certificate, (files.dir.path() / "keys/client.crt").string());
    // An absolute path is kept as written.
    EXPECT_EQ(shared.client_key, "/abs/client.key");

    const KubeUser& plugin = config->users.at("plugin");
    EXPECT_EQ(plugin.token_file, (two / "token.txt").string());
    ASSERT_TRUE(plugin.exec);
    // The command is a relative path with a folder part, so it follows the same rule as the token
    // file. The arguments are passed on untouched, even where they could be read as file names.
    EXPECT_EQ(plugin.exec->command, (two / "bin/get-token").string());
    EXPECT_EQ(plugin.exec->args, (std::vector<std::string>{"--cluster", "prod"}));
    // The size is asserted first because the next line indexes element 0.
    ASSERT_EQ(plugin.exec->env.size(), 1u);
    EXPECT_EQ(plugin.exec->env[0].name, "REGION");
    EXPECT_EQ(plugin.exec->install_hint, "install get-token");
}

TEST(KubeConfigTest, ChoosesTheFilesLikeKubectl) {
    TempDir dir;
    const auto a = dir.write("a", "contexts: [{name: from-a, context: {cluster: c}}]\n");
    // This context has a name and no body. Loading accepts that; a missing cluster matters only
    // once the context is resolved.
    const auto home_config = dir.write("home/.kube/config", "contexts: [{name: from-home}]\n");
    const std::string missing = (dir.path() / "missing").string();

    struct Case {
        const char* what;
        EnvVars env;
        std::vector<std::string> contexts;
    };
    // The first list splits into four entries: a missing file, an empty string between the two
    // colons, and the same file twice. The context "from-a" must still appear once, since a name
    // repeated across list entries is merged, while a name repeated inside one file is an error.
    const std::vector<Case> cases = {
        {"missing and empty entries are skipped",
         {{"KUBECONFIG", missing + "::" + a.string() + ":" + a.string()}},
         {"from-a"}},
        {"no KUBECONFIG: the home folder's config",
         {{"HOME", (dir.path() / "home").string()}},
         {"from-home"}},
        {"an empty KUBECONFIG counts as unset",
         {{"KUBECONFIG", ""}, {"HOME", (dir.path() / "home").string()}},
         {"from-home"}},
    };
    for (const auto& c : cases) {
        auto config = load_kubeconfig(c.env);
        ASSERT_TRUE(config) << c.what << ": " << config.error().to_string();
        EXPECT_EQ(config->context_names(), c.contexts) << c.what;
        // One readable file is enough to keep the notice empty, although the first case also names
        // a missing one.
        EXPECT_EQ(config->notice, "") << c.what;
    }

    // A list that names no existing file is an empty configuration, as for kubectl, and says
    // why when a context is asked for.
    auto none = load_kubeconfig({{"KUBECONFIG", missing}});
    // Loading succeeds here, so a caller that checks only for an error sees a valid configuration
    // without contexts. The reason is kept in `notice`.
    ASSERT_TRUE(none) << none.error().to_string();
    EXPECT_TRUE(none->context_names().empty());
    EXPECT_NE(none->notice.find(missing), std::string::npos) << none->notice;
    // Resolving carries the notice into its error, so the user reads which path KUBECONFIG named
    // and not merely that "prod" is unknown.
    auto resolved = resolve_context(*none, "prod");
    ASSERT_FALSE(resolved);
    EXPECT_NE(resolved.error().to_string().find("KUBECONFIG names " + missing), std::string::npos)
        << resolved.error().to_string();
}

// These are the faults that make loading itself fail: bad syntax, a wrong top-level shape, wrong
// field types and repeated names. Faults in what an entry refers to are left to resolve_context.
TEST(KubeConfigTest, ReportsUnreadableAndMalformedFilesWithTheirPath) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string file_content;  // empty: the file does not exist
        std::string expected;      // part of the error text
    };
    // Each expected text is a fragment, which leaves the rest of the message free to change. The
    // field type case also pins that the message names the cluster and the field, since a file may
    // hold many entries.
    const std::vector<Case> cases = {
        {"broken YAML", "clusters: [unclosed\n", "invalid YAML"},
        {"not a mapping", "- just\n- a list\n", "not a kubeconfig"},
        {"wrong field type", "clusters: [{name: c, cluster: {server: [1, 2]}}]\n",
         "cluster \"c\": field \"server\" must be a string"},
        {"bad boolean", "clusters: [{name: c, cluster: {insecure-skip-tls-verify: maybe}}]\n",
         "must be true or false"},
        {"duplicate names", "contexts: [{name: x}, {name: x}]\n", "duplicate name \"x\""},
    };
    for (const auto& c : cases) {
        const auto path = dir.path() / "config";
        // All cases share one path, so the file of the previous case is removed first. In the
        // first pass there is nothing to remove, which std::filesystem::remove reports as false
        // and not as an error.
        std::filesystem::remove(path);
        if (!c.file_content.empty()) dir.write("config", c.file_content);
        auto config = load_kubeconfig({{"KUBECONFIG", path.string()}});
        ASSERT_FALSE(config) << c.what;
        const std::string text = config.error().to_string();
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.what << ": " << text;
        // KUBECONFIG may list several files, so the message has to say which of them is broken.
        EXPECT_NE(text.find(path.string()), std::string::npos) << c.what << ": " << text;
    }

    // Without KUBECONFIG a missing default file is an error of its own.
    auto missing = load_kubeconfig({{"HOME", (dir.path() / "nobody").string()}});
    // The folder "nobody" is never created. This differs from a KUBECONFIG list that names a
    // missing file, which loads as an empty configuration.
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().to_string().find("nobody/.kube/config"), std::string::npos);
}

// One file holds a broken entry for each cause, and it must still load: an entry is judged when a
// context that uses it is resolved, so one bad user or cluster does not block the others.
TEST(KubeConfigTest, ResolvingFailsWithTheCauseAndWithoutSecrets) {
    TempDir dir;
    // The relative names no-such-ca.crt and nothing-here are resolved against the folder of this
    // file, which is why the expected errors hold full paths. In the header-injection token the
    // raw string keeps the backslashes, and the YAML parser turns \r\n into a real carriage return
    // and line feed.
    const auto config_path = dir.write("config", R"(
clusters:
- name: ok
  cluster: {server: "https://ok.example"}
- name: bad-ca-data
  cluster: {server: "https://x.example", certificate-authority-data: "not base64!"}
- name: missing-ca-file
  cluster: {server: "https://x.example", certificate-authority: no-such-ca.crt}
- name: garbage-ca
  cluster: {server: "https://x.example", certificate-authority-data: "aGVsbG8="}
- name: no-server
  cluster: {}
users:
- name: two-methods
  user: {token: s3cret-token, username: admin, password: s3cret-password}
- name: bad-token-file
  user: {tokenFile: nothing-here}
- name: bad-key-data
  user: {client-certificate-data: "aGVsbG8=", client-key-data: "s3cret%%"}
- name: cert-without-key
  user: {client-certificate-data: "aGVsbG8="}
- name: gcp
  user: {auth-provider: {name: gcp, config: {access-token: s3cret}}}
- name: header-injection
  user: {token: "s3cret\r\nX-Evil: 1"}
contexts:
- {name: unknown-cluster, context: {cluster: nope, user: two-methods}}
- {name: unknown-user, context: {cluster: ok, user: nope}}
- {name: no-cluster, context: {user: two-methods}}
- {name: bad-ca-data, context: {cluster: bad-ca-data}}
- {name: missing-ca-file, context: {cluster: missing-ca-file}}
- {name: garbage-ca, context: {cluster: garbage-ca}}
- {name: no-server, context: {cluster: no-server}}
- {name: two-methods, context: {cluster: ok, user: two-methods}}
- {name: bad-token-file, context: {cluster: ok, user: bad-token-file}}
- {name: bad-key-data, context: {cluster: ok, user: bad-key-data}}
- {name: cert-without-key, context: {cluster: ok, user: cert-without-key}}
- {name: gcp, context: {cluster: ok, user: gcp}}
- {name: header-injection, context: {cluster: ok, user: header-injection}}
)");
    auto config = load_kubeconfig({{"KUBECONFIG", config_path.string()}});
    ASSERT_TRUE(config) << config.error().to_string();

    // Pairs of context name and expected error fragment. "removed" is not in the file at all.
    // "unknown-cluster" and "no-cluster" also use the user "two-methods", yet the cluster's error
    // is expected, so the order of the checks matters here.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"removed", "context \"removed\" does not exist"},
        {"unknown-cluster", "cluster \"nope\" of context \"unknown-cluster\" does not exist"},
        {"unknown-user", "user \"nope\" of context \"unknown-user\" does not exist"},
        {"no-cluster", "context \"no-cluster\" names no cluster"},
        {"bad-ca-data", "certificate-authority-data is not valid base64"},
        {"missing-ca-file", (dir.path() / "no-such-ca.crt").string()},
        {"garbage-ca", "holds no valid PEM certificate"},
        {"no-server", "cluster \"no-server\" has no server address"},
        {"two-methods", "more than one authentication method found for user \"two-methods\""},
        {"bad-token-file", (dir.path() / "nothing-here").string()},
        {"bad-key-data", "client-key-data is not valid base64"},
        {"cert-without-key", "needs both certificate and key"},
        {"gcp", "user \"gcp\": auth provider \"gcp\" is not supported"},
        {"header-injection", "the token contains invalid characters"},
    };
    for (const auto& [context, expected] : cases) {
        auto resolved = resolve_context(*config, context);
        ASSERT_FALSE(resolved) << context;
        const std::string text = resolved.error().to_string();
        EXPECT_NE(text.find(expected), std::string::npos) << context << ": " << text;
        // The planted credentials share the marker "s3cret", so this one search covers tokens,
        // passwords and key data in each message. A new secret in the file should carry the marker
        // too, or a leak of it would go unnoticed.
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << context << ": " << text;
    }
}

TEST(KubeConfigTest, ResolvesTokensServersAndNamespaces) {
    TempDir dir;
    // The spaces and the newline around the token are deliberate: they must be trimmed, as
    // "file-token" is expected below.
    dir.write("token", "  file-token\n");
    // Both server addresses lack a scheme, so it has to be derived from the cluster's other
    // settings. The first also ends in a slash, which must not stay in the result.
    const auto config_path = dir.write("config", R"(
clusters:
- name: plain
  cluster: {server: "kube.example:8080/"}
- name: insecure
  cluster:
    server: "kube.example:6443"
    insecure-skip-tls-verify: true
    tls-server-name: api.internal
    proxy-url: "http://proxy:3128"
users:
- name: file
  user: {tokenFile: token}
- name: both
  user: {token: inline-token, tokenFile: token}
- name: basic
  user: {username: ann, password: pw}
contexts:
- {name: file, context: {cluster: plain, user: file, namespace: team}}
- {name: both, context: {cluster: insecure, user: both}}
- {name: basic, context: {cluster: plain, user: basic}}
)");
    auto config = load_kubeconfig({{"KUBECONFIG", config_path.string()}});
    ASSERT_TRUE(config) << config.error().to_string();

    auto file = resolve_context(*config, "file");
    ASSERT_TRUE(file) << file.error().to_string();
    EXPECT_EQ(file->token, "file-token");
    EXPECT_EQ(file->server, "http://kube.example:8080");  // no TLS settings: plain http
    EXPECT_EQ(file->default_namespace, "team");

    auto both = resolve_context(*config, "both");
    ASSERT_TRUE(both) << both.error().to_string();
    // An inline token wins over tokenFile. The two together do not count as more than one
    // authentication method, unlike a token next to a user name and password.
    EXPECT_EQ(both->token, "inline-token");
    // The same kind of address gets https here, because this cluster has TLS settings.
    EXPECT_EQ(both->server, "https://kube.example:6443");
    EXPECT_TRUE(both->tls.insecure);
    EXPECT_EQ(both->tls.server_name, "api.internal");
    EXPECT_EQ(both->proxy_url, "http://proxy:3128");

    auto basic = resolve_context(*config, "basic");
    ASSERT_TRUE(basic) << basic.error().to_string();
    // Basic credentials stay a separate pair and are not turned into a token.
    EXPECT_EQ(basic->username, "ann");
    EXPECT_EQ(basic->password, "pw");
}

TEST(KubeConfigTest, RedactsCredentialsInAddresses) {
    EXPECT_EQ(redact_url("http://user:pw@proxy:3128"), "http://***@proxy:3128");
    EXPECT_EQ(redact_url("http://proxy:3128/p@th"), "http://proxy:3128/p@th");
    EXPECT_EQ(redact_url("user:pw@proxy"), "***@proxy");
}

}  // namespace
}  // namespace trelvik::kube
