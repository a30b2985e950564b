// The test API server must answer as a cluster does, or the client tests prove nothing: the
// real kubectl is pointed at it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "kube_server/test_process.hpp"
#include "support/temp_dir.hpp"

namespace trelvik::testing {
namespace {

// Used both for the check that kubectl exists and as the program to run, so the two cannot differ.
const char* const KUBECTL = "/usr/bin/kubectl";

// The tests depend on these exact names. Admin and viewer sign in by token and alice by
// certificate; "forbid" lists verb and resource pairs that viewer is refused. Container "side" is
// waiting, which gives the log error case, and the ReplicaSet's owner carries the Deployment's
// uid.
nlohmann::json scenario() {
    return nlohmann::json::parse(R"({
      "users": {"admin": {"token": "admin-token"}, "alice": {"cert": true},
                "viewer": {"token": "viewer-token",
                           "forbid": ["list namespaces", "get replicasets"]}},
      "namespaces": ["default", "shop"],
      "pods": [{"name": "web-1", "namespace": "shop", "phase": "Running",
                "creationTimestamp": "2024-05-01T10:00:00Z",
                "initContainers": [{"name": "init", "logs": ["migrated"]}],
                "containers": [{"name": "app", "logs": ["hello", "world"]},
                               {"name": "side", "waiting": "ContainerCreating"}]}],
      "replicaSets": [{"name": "web-5d9", "namespace": "shop", "uid": "rs-1",
                       "owner": {"kind": "Deployment", "name": "web", "uid": "deploy-1"}}],
      "deployments": [{"name": "web", "namespace": "shop", "uid": "deploy-1"}]
    })");
}

// One server serves the whole suite, and its request log keeps growing from test to test. Checks
// on the log therefore look for a request that only their own test makes, or filter for it, and do
// not count all requests. The home directory and kubeconfig are new for each test.
class KubectlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto started = KubeTestServer::start(scenario());
        ASSERT_TRUE(started) << started.error().to_string();
        // Ownership passes from the smart pointer to the static raw pointer; TearDownTestSuite
        // deletes it.
        server_ = std::move(*started).release();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running.
        if (!std::filesystem::exists(KUBECTL))
            GTEST_SKIP() << "kubectl is not installed at " << KUBECTL
                         << " (scripts/bootstrap.sh does not provide it)";
        // Null when the server failed to start; the fatal failure here stops the body before it
        // uses the pointer.
        ASSERT_NE(server_, nullptr);
        // Three contexts share one cluster and differ in the user. Only admin's names the
        // namespace shop, so its commands need no "-n", while those of alice and viewer must pass
        // it to reach anything in shop. The indentation inside the raw strings is part of the YAML
        // and must be kept.
        kubeconfig_ = home_.write("kubeconfig", R"(apiVersion: v1
kind: Config
clusters:
- name: test
  cluster:
    server: )" + server_->url() + R"(
    certificate-authority: )" + (server_->pki() / "ca.crt").string() +
                                                    R"(
users:
- name: admin
  user: {token: admin-token}
- name: viewer
  user: {token: viewer-token}
- name: alice
  user:
    client-certificate: )" + (server_->pki() / "alice.crt").string() +
                                                    R"(
    client-key: )" + (server_->pki() / "alice.key").string() +
                                                    R"(
contexts:
- {name: admin, context: {cluster: test, user: admin, namespace: shop}}
- {name: viewer, context: {cluster: test, user: viewer}}
- {name: alice, context: {cluster: test, user: alice}}
current-context: admin
)");
    }

    CommandOutput kubectl(std::vector<std::string> args) {
        // The options go in front of the caller's arguments. A test can still choose another
        // context, as "--context" is accepted ahead of the command.
        args.insert(args.begin(), {KUBECTL, "--kubeconfig", kubeconfig_.string()});
        // kubectl keeps its discovery cache under HOME, so a fresh directory makes each test
        // discover the API anew.
        return run_command(args, {"HOME=" + home_.path().string(), "KUBECONFIG="});
    }

    static KubeTestServer* server_;
    TempDir home_;
    std::filesystem::path kubeconfig_;
};

KubeTestServer* KubectlTest::server_ = nullptr;

TEST_F(KubectlTest, ListsNamespacesAndPodsForTokenAndCertificateUsers) {
    const auto namespaces = kubectl({"get", "namespaces"});
    ASSERT_EQ(namespaces.exit_code, 0) << namespaces.err;
    // The leading newline ties the name to the start of a row below the header, and the blanks
    // after it rule out longer names.
    EXPECT_TRUE(std::regex_search(namespaces.out, std::regex("\\ndefault +")));
    EXPECT_TRUE(std::regex_search(namespaces.out, std::regex("\\nshop +")));

    const auto pods = kubectl({"--context", "alice", "get", "pods", "-n", "shop"});
    ASSERT_EQ(pods.exit_code, 0) << pods.err;
    EXPECT_TRUE(std::regex_search(pods.out, std::regex("\\nweb-1 +"))) << pods.out;

    // Her kubeconfig entry has a certificate and no token, so her name in the request log shows
    // that the server took the user from the certificate.
    bool alice_seen = false;
    for (const auto& request : server_->requests())
        alice_seen = alice_seen || request["user"] == "alice";
    EXPECT_TRUE(alice_seen);
}

// The apps group is discovered; a ReplicaSet names its Deployment as its controller.
TEST_F(KubectlTest, ListsReplicaSetsAndDeploymentsWithTheirOwners) {
    const auto listed = kubectl({"get", "rs,deploy", "-o", "name"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out, "replicaset.apps/web-5d9\ndeployment.apps/web\n");
    // Asks across all namespaces, a different request path from the one for a single namespace.
    const auto all = kubectl({"get", "deploy", "--all-namespaces", "-o", "name"});
    EXPECT_EQ(all.out, "deployment.apps/web\n") << all.err;
    const auto owner = kubectl(
        {"get", "rs", "web-5d9", "-o",
         "jsonpath={.metadata.ownerReferences[0].kind}/{.metadata.ownerReferences[0].uid}"});
    EXPECT_EQ(owner.out, "Deployment/deploy-1") << owner.err;
}

// kubectl lists, then watches from the list's resource version and prints each change.
TEST_F(KubectlTest, WatchesPodsAsTheyChange) {
    // The pod must be added while the watch is running. Added earlier, it would be part of the
    // first list, which --watch-only does not print. The delay of 2.5 seconds gives kubectl time
    // to start, and the 6 second timeout leaves about 3.5 seconds for the change to arrive.
    std::thread change([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        run_command({"curl", "-s", "--cacert", (server_->pki() / "ca.crt").string(), "-X", "POST",
                     "--data", R"({"add": [{"name": "web-2", "namespace": "shop", "phase": "Running",
                                   "containers": [{"name": "app"}]}]})",
                     server_->url() + "/test/pods"});
    });
    const auto watched =
        kubectl({"get", "pods", "--watch-only", "-o", "name", "--request-timeout=6s"});
    // Joined before the checks, since destroying a thread that is still joinable ends the whole
    // process.
    change.join();
    // web-1 is absent because it existed before the watch. The timeout is what ends kubectl, so
    // its exit code is not compared.
    EXPECT_EQ(watched.out, "pod/web-2\n") << watched.err;
    bool watch_seen = false;
    for (const auto& request : server_->requests())
        watch_seen = watch_seen || (request["query"].contains("watch") &&
                                    request["query"].contains("resourceVersion"));
    EXPECT_TRUE(watch_seen);
}

TEST_F(KubectlTest, PagesListsWithContinueTokens) {
    // One item per page: kubectl follows metadata.continue until the list ends.
    const auto namespaces = kubectl({"get", "namespaces", "--chunk-size=1", "-o", "name"});
    ASSERT_EQ(namespaces.exit_code, 0) << namespaces.err;
    EXPECT_EQ(namespaces.out, "namespace/default\nnamespace/shop\n");
    size_t continued = 0;
    for (const auto& request : server_->requests())
        if (request["path"] == "/api/v1/namespaces" && request["query"].contains("continue")) {
            // Query values are lists of strings, hence the index and the quoted number.
            EXPECT_EQ(request["query"]["limit"][0], "1");
            ++continued;
        }
    // Two namespaces at one a page take two requests, and only the second carries a token.
    EXPECT_EQ(continued, 1u);
}

TEST_F(KubectlTest, StreamsContainerLogsWithTimestamps) {
    const auto logs = kubectl({"logs", "web-1", "-c", "app", "--timestamps"});
    ASSERT_EQ(logs.exit_code, 0) << logs.err;
    // A UTC time with an optional fraction of a second, one blank, then the log text.
    const std::regex line("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d+)?Z (hello|world)");
    std::vector<std::string> lines;
    std::istringstream in(logs.out);
    for (std::string text; std::getline(in, text);) lines.push_back(text);
    ASSERT_EQ(lines.size(), 2u) << logs.out;
    EXPECT_TRUE(std::regex_match(lines[0], line)) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" hello"));
    EXPECT_TRUE(lines[1].ends_with(" world"));

    // Logs of an init container are reached by name like those of any other container.
    const auto init = kubectl({"logs", "web-1", "-c", "init"});
    ASSERT_EQ(init.exit_code, 0) << init.err;
    EXPECT_EQ(init.out, "migrated\n");
}

TEST_F(KubectlTest, ReportsTheServersErrorAnswers) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Covers a waiting container, an unknown container, an unknown pod and ReplicaSet, and both of
    // viewer's refusals. The refusal text differs by scope: listing namespaces is refused at the
    // cluster scope, reading a ReplicaSet in its namespace.
    const std::vector<Case> cases = {
        {{"logs", "web-1", "-c", "side"},
         "Error from server (BadRequest): container \"side\" in pod \"web-1\" is waiting to "
         "start: ContainerCreating"},
        {{"logs", "web-1", "-c", "nope"}, "container nope is not valid for pod web-1"},
        {{"logs", "missing", "-c", "app"},
         "Error from server (NotFound): pods \"missing\" not found"},
        {{"--context", "viewer", "get", "namespaces"},
         "Error from server (Forbidden): namespaces is forbidden: User \"viewer\" cannot list "
         "resource \"namespaces\" in API group \"\" at the cluster scope"},
        {{"--context", "viewer", "get", "rs", "web-5d9", "-n", "shop"},
         "Error from server (Forbidden): replicasets.apps \"web-5d9\" is forbidden: User "
         "\"viewer\" cannot get resource \"replicasets\" in API group \"apps\" in the namespace "
         "\"shop\""},
        {{"get", "rs", "web-4a1"},
         "Error from server (NotFound): replicasets.apps \"web-4a1\" not found"},
    };
    for (const auto& c : cases) {
        const auto result = kubectl(c.args);
        EXPECT_NE(result.exit_code, 0) << c.args[0];
        // Searches for the message within the error output, so other text around it does not fail
        // the case.
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace trelvik::testing
