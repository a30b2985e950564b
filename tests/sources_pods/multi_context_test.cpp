// One pod log over pods of two clusters, each a test API server of its own behind a context of
// one kubeconfig: pods added to an open log merge by timestamp without losing or repeating the
// lines shown, pods are named with their context once there are two, and a cluster that goes
// away leaves the other's streams alone.
#include <gtest/gtest.h>

#include <fstream>

#include "kube_server/scenario.hpp"
#include "sources/pod_source.hpp"
#include "kube_server/test_process.hpp"
#include "processing/log_processor.hpp"
#include "sources/kube_svc.hpp"
#include "support/line_text.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace trelvik::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using scenario::container;
using scenario::pod;

// A pod whose history has lines `tag`0.. at the given seconds from its server's start, then a
// line every 0.2 s for a minute.
json history_pod(const std::string& name, const std::string& tag, std::vector<int> stamps) {
    json logs = json::array();
    for (size_t i = 0; i < stamps.size(); ++i) logs.push_back(tag + std::to_string(i));
    json follow = json::array();
    for (int i = 0; i < 300; ++i) follow.push_back(tag + " live " + std::to_string(i));
    return pod(name, {container("app", {{"logs", logs},
                                        {"stamps", stamps},
                                        {"followLines", follow},
                                        {"followInterval", 0.2}})});
}

json cluster(std::vector<json> pods, int clock_offset = 0) {
    json scenario = {{"users", {{"admin", {{"token", "admin-token"}}}}},
                     {"namespaces", {"shop"}},
                     {"pods", std::move(pods)}};
    if (clock_offset != 0) scenario["clockOffset"] = clock_offset;
    return scenario;
}

PodData pod_data(const std::string& name) {
    PodData data;
    data.name = name;
    data.pod_namespace = "shop";
    data.containers = {"app"};
    return data;
}

LoadPodsData request(std::string context, std::vector<std::string> pods) {
    LoadPodsData load;
    for (const auto& name : pods) load.pods.push_back(pod_data(name));
    load.since_seconds = 3600;
    load.kube_context = std::move(context);
    load.follow_new_pods = false;
    return load;
}

class MultiContextTest : public ::testing::Test {
protected:
    void start(const json& staging, const json& prod) {
        auto a = KubeTestServer::start(staging);
        ASSERT_TRUE(a) << a.error().to_string();
        staging_ = std::move(*a);
        auto b = KubeTestServer::start(prod);
        ASSERT_TRUE(b) << b.error().to_string();
        prod_ = std::move(*b);
        std::ofstream kubeconfig(dir_.path() / "kubeconfig");
        kubeconfig << "clusters:\n";
        const std::pair<const char*, KubeTestServer*> servers[] = {{"staging", staging_.get()},
                                                                   {"prod", prod_.get()}};
        for (const auto& [name, server] : servers)
            kubeconfig << "- {name: " << name << ", cluster: {server: \"" << server->url()
                       << "\", certificate-authority: \"" << (server->pki() / "ca.crt").string()
                       << "\"}}\n";
        kubeconfig << "users:\n- {name: admin, user: {token: admin-token}}\n"
                   << "contexts:\n"
                   << "- {name: staging, context: {cluster: staging, user: admin}}\n"
                   << "- {name: prod, context: {cluster: prod, user: admin}}\n";
        kubeconfig.close();
        KubeSvcOptions options;
        options.kube_env = kube::EnvVars{{"KUBECONFIG", (dir_.path() / "kubeconfig").string()},
                                         {"HOME", dir_.path().string()}};
        auto svc = KubeSvc::create(std::move(options));
        ASSERT_TRUE(svc) << svc.error().to_string();
        svc_ = std::move(*svc);
    }

    // The contents of the log's lines that came from its history (not "live"), in order, with
    // the pod as the log names it.
    std::vector<std::string> history(OpenLog& log) {
        std::vector<std::string> out;
        const LogSnapshot snapshot = log.snapshot();
        for (const LogDataRef& line : snapshot.all()) {
            const std::string content = content_of(*line);
            if (content.find("live") == std::string::npos)
                out.push_back(std::string(line->pod()) + " " + content);
        }
        return out;
    }
    size_t lines_of(OpenLog& log, std::string_view pod) {
        size_t count = 0;
        const LogSnapshot snapshot = log.snapshot();
        for (const LogDataRef& line : snapshot.all()) count += line->pod() == pod;
        return count;
    }
    std::optional<StreamStatusEntry> row(OpenLog& log, const std::string& context,
                                         const std::string& pod_name) {
        for (const StreamStatusEntry& entry : log.source_status().streams)
            if (entry.context == context && entry.pod == pod_name) return entry;
        return std::nullopt;
    }

    TempDir dir_;
    std::unique_ptr<KubeTestServer> staging_;
    std::unique_ptr<KubeTestServer> prod_;
    std::shared_ptr<KubeSvc> svc_;
};

TEST_F(MultiContextTest, PodsOfAnotherClusterJoinInOrderAndAClusterThatGoesAwayStaysApart) {
    start(cluster({history_pod("web-1", "s", {-120, -100, -80}),
                   history_pod("web-2", "t", {-90})}),
          cluster({history_pod("web-1", "p", {-110, -70})}));
    std::unique_ptr<OpenLog> log = svc_->open_pod_log(request("staging", {"web-1"}), std::nullopt,
                                                      std::vector<SavedSearch>{}, [] {});
    ASSERT_TRUE(wait_until([&] { return history(*log).size() == 3; }, 20s));
    EXPECT_EQ(history(*log), (std::vector<std::string>{"web-1 s0", "web-1 s1", "web-1 s2"}));

    // A pod of the same cluster: the lines shown stay, its own merge in.
    ASSERT_TRUE(svc_->add_pods(*log, request("staging", {"web-2"}), std::nullopt));
    ASSERT_TRUE(wait_until([&] { return history(*log).size() == 4; }, 20s));
    EXPECT_EQ(history(*log),
              (std::vector<std::string>{"web-1 s0", "web-1 s1", "web-2 t0", "web-1 s2"}));

    // A pod of the other cluster: from now on every pod is named with its context.
    ASSERT_TRUE(svc_->add_pods(*log, request("prod", {"web-1"}), std::nullopt));
    ASSERT_TRUE(wait_until([&] { return history(*log).size() == 6; }, 20s));
    EXPECT_EQ(history(*log), (std::vector<std::string>{
                                 "staging/web-1 s0", "prod/web-1 p0", "staging/web-1 s1",
                                 "staging/web-2 t0", "staging/web-1 s2", "prod/web-1 p1"}));
    EXPECT_EQ(log->find_source<PodSource>()->contexts(), (std::vector<std::string>{"staging", "prod"}));
    ASSERT_TRUE(wait_until(
        [&] {
            const LogSnapshot snapshot = log->snapshot();
            const auto& counts = snapshot.facets().counts;
            const auto pods = counts.find("Pod");
            const auto contexts = counts.find("Context");
            return pods != counts.end() && contexts != counts.end() &&
                   pods->second.contains("prod/web-1") && !pods->second.contains("web-1") &&
                   contexts->second.at("staging") + contexts->second.at("prod") ==
                       int32_t(snapshot.all().size());
        },
        20s));

    // The prod cluster goes away: its stream reconnects, staging's go on streaming.
    ASSERT_TRUE(wait_until([&] { return lines_of(*log, "prod/web-1") > 2; }, 20s));
    prod_.reset();
    ASSERT_TRUE(wait_until(
        [&] {
            const auto prod = row(*log, "prod", "web-1");
            return prod && prod->state == StreamState::Reconnecting;
        },
        30s));
    const size_t before = lines_of(*log, "staging/web-1");
    ASSERT_TRUE(wait_until([&] { return lines_of(*log, "staging/web-1") > before + 2; }, 20s));
    EXPECT_EQ(row(*log, "staging", "web-1")->state, StreamState::Streaming);
    EXPECT_EQ(row(*log, "staging", "web-2")->state, StreamState::Streaming);
}

// Clocks of two clusters may differ: lines merge by their own timestamps, so a cluster an hour
// behind shows its lines an hour earlier, none lost or repeated.
TEST_F(MultiContextTest, ASkewedClusterMergesByItsOwnTimestamps) {
    start(cluster({history_pod("web-1", "s", {-20, -10})}),
          cluster({history_pod("web-1", "p", {-15, -5})}, -3600));
    std::unique_ptr<OpenLog> log = svc_->open_pod_log(request("staging", {"web-1"}), std::nullopt,
                                                      std::vector<SavedSearch>{}, [] {});
    ASSERT_TRUE(svc_->add_pods(*log, request("prod", {"web-1"}), std::nullopt));
    ASSERT_TRUE(wait_until([&] { return history(*log).size() == 4; }, 20s));
    EXPECT_EQ(history(*log), (std::vector<std::string>{"prod/web-1 p0", "prod/web-1 p1",
                                                       "staging/web-1 s0", "staging/web-1 s1"}));
}

}  // namespace
}  // namespace trelvik::testing
