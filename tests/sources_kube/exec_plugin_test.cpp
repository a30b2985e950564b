// Credential plugins run beside the caller, never on it: requests that need a plugin's
// credential wait for one shared run, and a plugin that does not finish is stopped.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

#include "sources/kube/exec_credential.hpp"
#include "sources_kube/kube_fixture.hpp"
#include "support/kube_blocking.hpp"
#include "support/temp_dir.hpp"

namespace trelvik::kube::testing {
namespace {

using namespace std::chrono_literals;

// Counts its runs and answers only once the test has created the file "go" (or after 10 s,
// so that a caller which waits for it shows up as a failure, not a hang). "sleepy" records
// its process id and sleeps far past any time limit; "flood-out" and "flood-err" record it and
// print without end on their standard output or error.
const char* const PLUGIN = R"sh(#!/bin/sh
here=$(dirname "$0")
echo run >> "$here/runs"
case "$1" in
  gated)
    i=0
    while [ ! -e "$here/go" ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); done
    printf '{"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential",'
    printf '"status":{"token":"plugin-token"}}' ;;
  sleepy)
    echo $$ > "$here/pid"
    exec sleep 60 ;;
  flood-out)
    echo $$ > "$here/pid"
    exec yes ;;
  flood-err)
    echo $$ > "$here/pid"
    exec yes >&2 ;;
esac
)sh";

const char* const CONFIG = R"yaml(
clusters:
- name: test
  cluster: {server: "$SERVER", certificate-authority: "$PKI/ca.crt"}
users:
- name: gated
  user:
    exec: {apiVersion: client.authentication.k8s.io/v1, command: "$DIR/plugin.sh",
           args: [gated], interactiveMode: Never}
- name: sleepy
  user:
    exec: {apiVersion: client.authentication.k8s.io/v1, command: ./plugin.sh,
           args: [sleepy], interactiveMode: Never}
- name: flood-out
  user:
    exec: {apiVersion: client.authentication.k8s.io/v1, command: ./plugin.sh,
           args: [flood-out], interactiveMode: Never}
- name: flood-err
  user:
    exec: {apiVersion: client.authentication.k8s.io/v1, command: ./plugin.sh,
           args: [flood-err], interactiveMode: Never}
contexts:
- {name: gated, context: {cluster: test, user: gated}}
- {name: sleepy, context: {cluster: test, user: sleepy}}
- {name: flood-out, context: {cluster: test, user: flood-out}}
- {name: flood-err, context: {cluster: test, user: flood-err}}
)yaml";

class ExecPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        cluster_ = shared_cluster();
        ASSERT_NE(cluster_, nullptr);
        cluster_->server->clear_requests();
        config_.emplace(*cluster_->server, CONFIG,
                        std::vector<std::pair<std::string, std::string>>{{"plugin.sh", PLUGIN}});
    }

    KubeClient client(const std::string& context, std::chrono::milliseconds plugin_timeout) {
        KubeEnvironment environment = config_->environment(cluster_->http);
        environment.credentials = std::make_shared<ExecCredentialCache>(plugin_timeout);
        auto made = get_kube_client(environment, std::nullopt, context, std::nullopt);
        EXPECT_TRUE(made) << made.error().to_string();
        return std::move(*made);
    }

    size_t runs() const {
        const auto text = trelvik::testing::read_file(config_->dir().path() / "runs");
        return size_t(std::count(text.begin(), text.end(), '\n'));
    }

    SharedCluster* cluster_ = nullptr;
    std::optional<Kubeconfig> config_;
};

TEST_F(ExecPluginTest, TenStreamsWaitingForACredentialShareOneRun) {
    const KubeClient gated = client("gated", 30s);
    LogParams params;
    params.container = "app";
    std::vector<std::unique_ptr<StreamRecorder>> recorders;
    std::vector<net::Transfer> streams;
    for (int i = 0; i < 10; ++i) {
        recorders.push_back(std::make_unique<StreamRecorder>());
        streams.push_back(gated.stream_log("shop", "web-1", params, recorders.back()->handlers()));
    }
    // Every call has returned while the plugin still waits: nothing went out yet.
    for (const auto& recorder : recorders) EXPECT_FALSE(recorder->opened());
    EXPECT_TRUE(requests_to(*cluster_->server, "/log").empty());

    config_->dir().write("go", "");
    for (const auto& recorder : recorders) {
        ASSERT_TRUE(recorder->wait_done());
        ASSERT_TRUE(recorder->opened() && *recorder->opened());
        EXPECT_EQ(recorder->lines().front(), "l1");
    }
    EXPECT_EQ(runs(), 1u);
    EXPECT_EQ(requests_to(*cluster_->server, "/log").size(), 10u);
    // The credential is kept: a later request runs nothing.
    EXPECT_TRUE(list_namespaces(gated));
    EXPECT_EQ(runs(), 1u);
}

TEST_F(ExecPluginTest, PluginPastItsTimeLimitIsStoppedWithAClearError) {
    const KubeClient sleepy = client("sleepy", 300ms);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        StreamRecorder recorder;
        LogParams params;
        params.container = "app";
        net::Transfer stream = sleepy.stream_log("shop", "web-1", params, recorder.handlers());
        ASSERT_TRUE(recorder.wait_done());
        ASSERT_TRUE(recorder.opened());
        ASSERT_FALSE(*recorder.opened());
        // A relative command is found beside the kubeconfig, and named so.
        const std::string plugin = (config_->dir().path() / "plugin.sh").string();
        EXPECT_EQ(recorder.opened()->error().error.to_string(),
                  "credential plugin \"" + plugin +
                      "\" did not finish within 300 ms and was stopped");
        EXPECT_EQ(recorder.opened()->error().http_status, 0);
        // The plugin itself is gone, not left sleeping.
        const pid_t pid = std::stoi(trelvik::testing::read_file(config_->dir().path() / "pid"));
        EXPECT_EQ(kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
        // A failed run is not remembered: the next request runs the plugin again.
        EXPECT_EQ(runs(), size_t(attempt));
    }
    EXPECT_TRUE(cluster_->server->requests().empty());
}

// A plugin that floods either output is stopped once it passes the limit, long before its time
// limit (which would end it with another error), and is not left running.
TEST_F(ExecPluginTest, PluginFloodingItsOutputIsStoppedAtTheLimit) {
    const std::string plugin = (config_->dir().path() / "plugin.sh").string();
    for (const char* context : {"flood-out", "flood-err"}) {
        SCOPED_TRACE(context);
        const auto listed = list_namespaces(client(context, 60s));
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error().error.to_string(),
                  "credential plugin \"" + plugin + "\" printed more than 16 MiB and was stopped");
        const pid_t pid = std::stoi(trelvik::testing::read_file(config_->dir().path() / "pid"));
        EXPECT_EQ(kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
    EXPECT_TRUE(cluster_->server->requests().empty());
}

// What a plugin prints is outside input: fields of the wrong type are refused with a reason,
// never thrown.
TEST(ExecCredentialParse, OutputOfTheWrongShapeIsRefusedWithAReason) {
    const struct {
        std::string output;
        const char* message;
    } cases[] = {
        {R"({"kind": {"token": "t"}, "status": {"token": "t"}})", "is not an ExecCredential"},
        {R"({"kind": "ExecCredential", "apiVersion": 1, "status": {"token": "t"}})",
         "answered with apiVersion \"\""},
        {R"({"kind": "ExecCredential", "apiVersion": "client.authentication.k8s.io/v1",
             "status": {"token": 7}})",
         "neither a token nor a client certificate"},
        {R"([1, 2])", "did not print an ExecCredential as JSON"},
        {R"({"kind": "ExecCredential", "status": )" + std::string(1'000'000, '[') +
             std::string(1'000'000, ']') + "}",
         "credential plugin \"plugin\" printed JSON nested deeper than 512 levels"},
    };
    ExecConfig config;
    config.command = "plugin";
    config.api_version = "client.authentication.k8s.io/v1";
    for (const auto& c : cases) {
        const auto parsed = parse_exec_credential(c.output, config);
        ASSERT_FALSE(parsed) << c.output.substr(0, 100);
        EXPECT_NE(parsed.error().to_string().find(c.message), std::string::npos)
            << parsed.error().to_string();
    }
}

}  // namespace
}  // namespace trelvik::kube::testing
