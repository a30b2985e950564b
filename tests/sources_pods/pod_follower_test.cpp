// "Follow new pods" through a Deployment's life against the test API server: the log is opened
// with one pod of Deployment "web" (ReplicaSet web-5d9), after the pod list was read as the pod
// list view reads it, and then pods come and go. Which pods join, which stay out, what the log
// says, and how often the follower reads a ReplicaSet.
#include <map>
#include <set>

#include "pod_stream_fixture.hpp"

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::PodStreamFixture;
using testing::scenario::container;
using testing::scenario::pod;

json owner(const std::string& kind, const std::string& name, const std::string& uid) {
    return {{"kind", kind}, {"name", name}, {"uid", uid}};
}

const json WEB_OLD = owner("ReplicaSet", "web-5d9", "rs-web-5d9");  // Deployment web
const json WEB_NEW = owner("ReplicaSet", "web-7f4", "rs-web-7f4");  // web's next rollout
const json API = owner("ReplicaSet", "api-6b8", "rs-api-6b8");      // Deployment api
const json DB = owner("StatefulSet", "db", "sts-db");

// A running pod of `workload` whose one container logs a line naming the pod.
json workload_pod(const std::string& name, const json& workload,
                  const std::string& ns = "shop") {
    json made = pod(name, {container("app", {{"logs", {R"({"level":"info","msg":"listening on )"
                                                       R"(:8080","pod":")" + name + "\"}"}}})},
                    {{"owner", workload}});
    made["namespace"] = ns;
    return made;
}

json scenario() {
    const json deployment_web = owner("Deployment", "web", "deploy-web");
    return {
        {"users",
         {{"admin", {{"token", "admin-token"}}},
          {"pods-only",
           {{"token", "pods-only-token"}, {"forbid", {"get replicasets", "list replicasets"}}}}}},
        {"namespaces", {"shop", "stage", "loop"}},
        {"endlessWatchNamespaces", {"loop"}},
        {"replicaSets",
         {{{"name", "web-5d9"}, {"uid", "rs-web-5d9"}, {"owner", deployment_web}},
          {{"name", "web-7f4"}, {"uid", "rs-web-7f4"}, {"owner", deployment_web}},
          {{"name", "api-6b8"},
           {"uid", "rs-api-6b8"},
           {"owner", owner("Deployment", "api", "deploy-api")}},
          {{"name", "web-2c1"},
           {"namespace", "stage"},
           {"uid", "rs-web-2c1"},
           {"owner", owner("Deployment", "web", "deploy-web-stage")}}}},
        {"deployments",
         {{{"name", "web"}, {"uid", "deploy-web"}, {"replicas", 2}},
          {{"name", "api"}, {"uid", "deploy-api"}},
          {{"name", "web"}, {"namespace", "stage"}, {"uid", "deploy-web-stage"}}}},
        {"pods",
         {workload_pod("web-5d9-a", WEB_OLD),
          // In the pod list but not ticked: it never joins.
          workload_pod("web-5d9-b", WEB_OLD), workload_pod("api-6b8-a", API),
          workload_pod("db-0", DB),
          workload_pod("web-2c1-a", owner("ReplicaSet", "web-2c1", "rs-web-2c1"), "stage"),
          workload_pod("db-loop-0", DB, "loop")}}};
}

struct FollowCase {
    std::string name;
    std::string context = "direct";
    std::vector<PodData> chosen = {};
    json before_open = {};  // the change between the pod list's query and the log's opening
    json after_open = {};   // the change once the log watches its namespaces
    json then = {};         // a change after that one
    std::set<std::string> joined = {};     // pods whose reader joins
    std::set<std::string> outsiders = {};  // pods never read (in the change before the joiners)
    bool delete_joined = false;            // then the joined pods are deleted: their rows end
    std::map<std::string, size_t> logged = {};             // text -> lines that contain it
    std::map<std::string, size_t> replica_set_reads = {};  // "namespace/name" -> GETs
};

PodData chosen(const std::string& name, const std::string& ns = "shop") {
    PodData data;
    data.name = name;
    data.pod_namespace = ns;
    data.containers = {"app"};
    return data;
}

class PodFollowerTest : public PodStreamFixture {
protected:
    static void SetUpTestSuite() { start_servers(scenario()); }

    void change(const json& body) {
        if (body.empty()) return;
        net::HttpRequest request;
        request.method = "POST";
        request.url = server_->url() + "/test/pods";
        request.tls.ca_pem = server_->read_pki("ca.crt");
        request.body = body.dump();
        auto answer = svc_->kube_environment().http->perform(request);
        ASSERT_TRUE(answer && answer->status == 200);
    }

    // The pods of shop and stage as the pod list view has them, by namespace.
    std::map<std::string, std::set<std::string>> pod_list(const std::string& context) {
        std::map<std::string, std::set<std::string>> listed;
        auto query = svc_->get_pods(
            context, {{"shop", "shop", true, false}, {"stage", "stage", true, false}}, {});
        const Result<std::vector<PodData>>* found = nullptr;
        EXPECT_TRUE(wait_for([&] { return (found = query.ready()) != nullptr; }, 15s));
        if (found == nullptr || !*found) return listed;
        for (const auto& row : **found) listed[row.pod_namespace].insert(row.name);
        return listed;
    }

    size_t requests_to(const std::string& path, bool watch) const {
        size_t count = 0;
        for (const auto& r : server_->requests())
            if (r["path"] == path && r["query"].contains("watch") == watch) ++count;
        return count;
    }
};

TEST_F(PodFollowerTest, PodsOfTheChosenPodsDeploymentJoinWhateverTheirReplicaSet) {
    const std::string chosen_line =
        R"(web-5d9-a/app {"level":"info","msg":"listening on :8080","pod":"web-5d9-a"})";
    const std::vector<FollowCase> cases = {
        {.name = "scale-up of the chosen pod's ReplicaSet; its pod ends when deleted",
         .chosen = {chosen("web-5d9-a")},
         .after_open = {{"add", {workload_pod("web-5d9-up", WEB_OLD)}}},
         .joined = {"web-5d9-up"},
         .delete_joined = true,
         .logged = {{"Pod web-5d9-up of Deployment web joined the log", 1}},
         .replica_set_reads = {{"shop/web-5d9", 1}}},
        {.name = "rollout: the new ReplicaSet's pods, its owner read once",
         .chosen = {chosen("web-5d9-a")},
         .after_open = {{"add", {workload_pod("web-7f4-r1", WEB_NEW),
                                 workload_pod("web-7f4-r2", WEB_NEW)}}},
         .joined = {"web-7f4-r1", "web-7f4-r2"},
         .logged = {{"Pod web-7f4-r1 of Deployment web joined the log", 1}},
         .replica_set_reads = {{"shop/web-5d9", 1}, {"shop/web-7f4", 1}}},
        {.name = "rollout: a pod created before its container runs joins when it runs, attached "
                 "once",
         .chosen = {chosen("web-5d9-a")},
         .after_open = {{"add",
                         {[] {
                             json pending = workload_pod("web-7f4-slow", WEB_NEW);
                             pending["phase"] = "Pending";
                             pending["containers"][0]["waiting"] = "ContainerCreating";
                             return pending;
                         }()}}},
         .then = {{"modify",
                   {{{"name", "web-7f4-slow"},
                     {"phase", "Running"},
                     {"containers", workload_pod("web-7f4-slow", WEB_NEW)["containers"]}}}}},
         .joined = {"web-7f4-slow"},
         .logged = {{"Pod web-7f4-slow of Deployment web joined the log", 1},
                    {"is waiting to start", 0}}},
        {.name = "another Deployment's and a StatefulSet's new pods stay out",
         .chosen = {chosen("web-5d9-a")},
         .after_open = {{"add", {workload_pod("api-6b8-new", API), workload_pod("db-1", DB),
                                 workload_pod("web-7f4-r3", WEB_NEW)}}},
         .joined = {"web-7f4-r3"},
         .outsiders = {"api-6b8-new", "db-1"},
         .replica_set_reads = {{"shop/api-6b8", 1}, {"shop/web-7f4", 1}}},
        {.name = "created between the pod list's query and the opening of the log",
         .chosen = {chosen("web-5d9-a")},
         .before_open = {{"add", {workload_pod("api-6b8-early", API),
                                  workload_pod("web-7f4-early", WEB_NEW)}}},
         .joined = {"web-7f4-early"},
         .outsiders = {"api-6b8-early"}},
        {.name = "ReplicaSets forbidden: followed by ReplicaSet, said once for the log",
         .context = "pods-only",
         .chosen = {chosen("web-5d9-a"), chosen("web-2c1-a", "stage")},
         .after_open = {{"add", {workload_pod("web-7f4-hidden", WEB_NEW),
                                 workload_pod("web-5d9-seen", WEB_OLD)}}},
         .joined = {"web-5d9-seen"},
         .outsiders = {"web-7f4-hidden"},
         .logged = {{"Following by ReplicaSet in namespace", 1},
                    {"Pod web-5d9-seen of ReplicaSet web-5d9 joined the log", 1}},
         .replica_set_reads = {{"shop/web-5d9", 1}, {"stage/web-2c1", 1}, {"shop/web-7f4", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->clear_requests();
        lines_.clear();
        std::map<std::string, size_t> logged_before;
        for (const auto& [text, count] : c.logged) logged_before[text] = capture_.count(text);

        auto req = request(c.chosen, 3600, false, c.context);
        req.follow_new_pods = true;
        req.listed_pods = pod_list(c.context);
        change(c.before_open);
        auto status = make_stream_status(req, {});
        start(req, std::nullopt, status);
        // Each namespace's follower has learnt its workloads once it watches.
        for (const auto& pod_data : c.chosen) {
            const std::string pods_path = "/api/v1/namespaces/" + pod_data.pod_namespace + "/pods";
            ASSERT_TRUE(wait_for([&] { return requests_to(pods_path, true) > 0; }, 15s));
        }
        change(c.after_open);
        change(c.then);

        // The chosen pods' lines, then one line per joined pod.
        const auto lines = receive(c.chosen.size() + c.joined.size());
        EXPECT_NE(std::find(lines.begin(), lines.end(), chosen_line), lines.end());
        std::set<std::string> read;
        for (const auto& line : lines) read.insert(line.substr(0, line.find('/')));
        for (const auto& pod_name : c.joined) EXPECT_TRUE(read.contains(pod_name)) << pod_name;
        EXPECT_EQ(lines.size(), c.chosen.size() + c.joined.size());

        // One row per chosen pod, one joined row per joined pod: no second reader anywhere.
        std::multiset<std::string> chosen_rows, joined_rows;
        for (const auto& row : status->snapshot())
            (row.joined ? joined_rows : chosen_rows).insert(row.pod);
        std::multiset<std::string> expected_chosen;
        for (const auto& pod_data : c.chosen) expected_chosen.insert(pod_data.name);
        EXPECT_EQ(chosen_rows, expected_chosen);
        EXPECT_EQ(joined_rows, std::multiset<std::string>(c.joined.begin(), c.joined.end()));
        for (const auto& pod_data : c.chosen)
            EXPECT_EQ(log_requests(pod_data.name).size(), 1u) << pod_data.name;
        // A joined pod is attached when its container runs: once, never refused and retried.
        for (const auto& pod_name : c.joined)
            EXPECT_EQ(log_requests(pod_name).size(), 1u) << pod_name;
        for (const auto& outsider : c.outsiders)
            EXPECT_TRUE(log_requests(outsider).empty()) << outsider;
        EXPECT_TRUE(log_requests("web-5d9-b").empty()) << "seen in the pod list, left unticked";

        if (c.delete_joined) {
            json deleted = json::array();
            for (const auto& pod_name : c.joined) deleted.push_back(pod_name);
            change({{"delete", deleted}});
            EXPECT_TRUE(wait_for(
                [&] {
                    for (const auto& row : status->snapshot())
                        if (row.joined && row.state != StreamState::Ended) return false;
                    return true;
                },
                15s));
            for (const auto& row : status->snapshot()) {
                if (row.joined) {
                    EXPECT_EQ(row.reason, "Pod deleted") << row.pod;
                }
            }
        }
        // The outsiders came first, so every ReplicaSet needed has been read by now.
        for (const auto& [replica_set, count] : c.replica_set_reads) {
            const auto slash = replica_set.find('/');
            const std::string path = "/apis/apps/v1/namespaces/" + replica_set.substr(0, slash) +
                                     "/replicasets/" + replica_set.substr(slash + 1);
            EXPECT_EQ(requests_to(path, false), count) << replica_set;
        }
        for (const auto& [text, count] : c.logged)
            EXPECT_EQ(capture_.count(text) - logged_before[text], count) << text;
        stop();
    }
}

// A watch whose event never ends is stopped at the limit, reported, and watched again, while
// the chosen pod's log goes on.
TEST_F(PodFollowerTest, EndlessWatchEventIsReportedAndWatchedAgain) {
    max_response_body_ = 64 * 1024;
    auto req = request({chosen("db-loop-0", "loop")});
    req.follow_new_pods = true;
    start(req);
    EXPECT_EQ(receive(1), std::vector<std::string>{
                              R"(db-loop-0/app {"level":"info","msg":"listening on :8080",)"
                              R"("pod":"db-loop-0"})"});
    const std::string failure =
        "Watch of namespace 'loop' failed: a watch event is larger than the limit of 64 KiB";
    ASSERT_TRUE(wait_for([&] { return capture_.count(failure) >= 2; }, 20s));
    EXPECT_GE(requests_to("/api/v1/namespaces/loop/pods", true), 2u);
    stop();
}

}  // namespace
}  // namespace trelvik
