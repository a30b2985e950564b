// The namespace and pod queries of the browsing views against the test API server.
#include "sources/kube/kube_queries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "runtime/runtime.hpp"

#include "kube_server/server_kubeconfig.hpp"
#include "sources_kube/kube_fixture.hpp"
#include "support/log_capture.hpp"

namespace trelvik::kube::testing {
namespace {

using trelvik::testing::LogCapture;
using trelvik::testing::KubeconfigEntries;
using trelvik::testing::server_kubeconfig;

// Runs the namespace and pod queries against test API servers and checks the rows, the error texts
// and the log lines they produce. In the fixture's tests the context name picks the user, and with
// it what the server lets the query see. The tests for paging, slow answers and an empty cluster
// start servers of their own from a JSON scenario, but send their requests through the shared
// cluster's HTTP client. Tests that count log lines start the capture before the query, so that
// they see its first line.
class KubeQueriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        cluster_ = shared_cluster();
        ASSERT_NE(cluster_, nullptr);
        // Besides the usual contexts: a cluster where nothing listens, and viewer with no
        // namespace.
        const KubeconfigEntries more{
            .clusters = {R"({name: closed, cluster: {server: "https://127.0.0.1:9", )"
                         R"(certificate-authority: "$PKI/ca.crt"}})"},
            .contexts = {"{name: viewer, context: {cluster: test, user: viewer}}",
                         "{name: unreachable, context: {cluster: closed, user: admin, "
                         "namespace: shop}}"}};
        config_.emplace(*cluster_->server, server_kubeconfig(more));
    }

    // Valid only after SetUp has filled config_, since it dereferences the optional without a
    // check.
    KubeEnvironment environment() const { return config_->environment(cluster_->http); }

    SharedCluster* cluster_ = nullptr;
    std::optional<Kubeconfig> config_;
};

// An ordinary namespace carries the same text in its first two fields. ALL does not: it shows
// "All", but its second field is empty.
NamespaceData row(const std::string& name) { return {name, name, false, false}; }
const NamespaceData ALL{"All", "", false, true};

TEST_F(KubeQueriesTest, NamespacesStartWithAll) {
    LogCapture log;
    auto rows = get_namespaces(environment(), "admin", std::nullopt);
    ASSERT_TRUE(rows) << rows.error().to_string();
    // The order is the server's, not alphabetical: shop comes before secret, and empty comes last.
    // Sorting the rows would fail this check.
    EXPECT_EQ(*rows, (std::vector<NamespaceData>{ALL, row("default"), row("shop"), row("secret"),
                                                 row("empty")}));
    // The second count finds the loading message and the first allows no other line from this
    // source, so a successful query logs exactly once.
    EXPECT_EQ(log.count("[trelvik::kube_svc]"), 1u);
    EXPECT_EQ(log.count("Loading namespaces in context 'admin'"), 1u);
}

// Both contexts are refused the listing. The one that names a namespace gets that namespace as its
// only row, without All; the one that names none gets the server's error unchanged.
TEST_F(KubeQueriesTest, ForbiddenListingFallsBackToTheContextsNamespace) {
    const std::string forbidden =
        "namespaces is forbidden: User \"viewer\" cannot list resource \"namespaces\" in API group "
        "\"\" at the cluster scope";
    {
        LogCapture log;
        auto rows = get_namespaces(environment(), "viewer-in-shop", std::nullopt);
        ASSERT_TRUE(rows) << rows.error().to_string();
        EXPECT_EQ(*rows, std::vector<NamespaceData>{row("shop")});
        // The refusal is logged even though the caller receives a row and no error.
        EXPECT_EQ(log.count("Loading namespaces failed: " + forbidden), 1u);
    }
    {
        LogCapture log;
        auto rows = get_namespaces(environment(), "viewer", std::nullopt);
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error().to_string(), forbidden);
        EXPECT_EQ(log.count("Loading namespaces failed: " + forbidden), 1u);
    }
}

TEST_F(KubeQueriesTest, OtherFailuresHaveNoFallback) {
    {
        // A connection failure is not a 403, even though the context names a namespace.
        LogCapture log;
        auto rows = get_namespaces(environment(), "unreachable", std::nullopt);
        ASSERT_FALSE(rows);
        // Only the fixed start of the message is counted, because the rest is the text of the
        // connection error.
        EXPECT_EQ(log.count("Loading namespaces failed: "), 1u);
    }
    {
        // Client creation failures are only returned.
        LogCapture log;
        auto rows = get_namespaces(environment(), "removed-context", std::nullopt);
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error().to_string(), "context \"removed-context\" does not exist");
        EXPECT_EQ(log.count("Loading namespaces failed"), 0u);
    }
}

// The All row does not come from the server, so an empty listing is a success with one row and not
// an error.
TEST_F(KubeQueriesTest, ClusterWithoutNamespacesListsOnlyAll) {
    auto server = KubeTestServer::start(nlohmann::json::parse(
        R"({"users": {"admin": {"token": "admin-token"}}, "namespaces": [], "pods": []})"));
    ASSERT_TRUE(server) << server.error().to_string();
    const Kubeconfig config(**server, R"yaml(
clusters: [{name: c, cluster: {server: "$SERVER", certificate-authority: "$PKI/ca.crt"}}]
users: [{name: u, user: {token: admin-token}}]
contexts: [{name: x, context: {cluster: c, user: u}}]
)yaml");
    auto rows = load_namespaces(config.environment(cluster_->http), "x", std::nullopt);
    ASSERT_TRUE(rows) << rows.error().to_string();
    EXPECT_EQ(*rows, std::vector<NamespaceData>{ALL});
}

// The expected rows are looked up by pod name, so this test does not depend on the order of the
// list. A pod whose state is Undefined or whose container list is empty still gets its row.
TEST_F(KubeQueriesTest, PodsOfAllNamespacesCarryTheirOwnNamespaceAndState) {
    auto rows = load_pods(environment(), "admin", {ALL}, std::nullopt);
    ASSERT_TRUE(rows) << rows.error().to_string();
    struct Expected {
        std::string ns;
        PodState state;
        std::vector<std::string> containers;
    };
    const std::map<std::string, Expected> expected = {
        {"web-1", {"shop", PodState::Running, {"init", "app", "sidecar"}}},
        {"web-2", {"shop", PodState::Terminated, {"app"}}},
        {"pending-1", {"shop", PodState::Pending, {"app"}}},
        {"no-status", {"default", PodState::Undefined, {"main"}}},
        {"job-", {"default", PodState::Succeeded, {"c"}}},
        {"no-spec", {"default", PodState::Undefined, {}}},
        {"streamer", {"default", PodState::Running, {"follow", "cut", "stall", "bulk"}}},
        {"hidden", {"secret", PodState::Running, {"x"}}},
    };
    ASSERT_EQ(rows->size(), expected.size());
    for (const auto& pod : *rows) {
        if (!expected.contains(pod.name)) continue;
        const auto& want = expected.at(pod.name);
        EXPECT_EQ(pod.pod_namespace, want.ns) << pod.name;
        EXPECT_EQ(pod.state, want.state) << pod.name;
        EXPECT_EQ(pod.containers, want.containers) << pod.name;
        EXPECT_FALSE(pod.selected);
    }
}

// The results are joined in the order asked for, and repeats are kept: one pod from secret, eight
// from all namespaces, hidden among them again, and none from empty make nine.
TEST_F(KubeQueriesTest, PodsOfSeveralNamespacesInOrder) {
    LogCapture log;
    auto rows = get_pods(environment(), "admin", {row("secret"), ALL, row("empty")}, std::nullopt);
    ASSERT_TRUE(rows) << rows.error().to_string();
    ASSERT_EQ(rows->size(), 9u);
    EXPECT_EQ(rows->front().name, "hidden");
    // The message joins the second fields, and ALL's is empty, which leaves the gap between the
    // two commas.
    EXPECT_EQ(log.count("Loading pods for namespaces 'secret, , empty' in context 'admin'"), 1u);
}

// Both orders are tried, so the outcome may not depend on whether the refused namespace is asked
// first or last. Rows already read from shop are not returned as a partial result.
TEST_F(KubeQueriesTest, OneFailedNamespaceFailsTheWholeQuery) {
    for (const auto& order :
         {std::vector{row("shop"), row("secret")}, std::vector{row("secret"), row("shop")}}) {
        auto rows = load_pods(environment(), "limited", order, std::nullopt);
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error().to_string(),
                  "pods is forbidden: User \"limited\" cannot list resource \"pods\" in API group "
                  "\"\" in the namespace \"secret\"");
    }
}

// A large cluster: 1,201 namespaces and 1,203 pods in one of them, read 500 at a time.
class LargeClusterTest : public ::testing::TestWithParam<bool> {
protected:
    // Neither count is a multiple of the page size: 1,201 splits into 500, 500 and 201, and 1,203
    // into 500, 500 and 203. A list that stops early or repeats a page therefore shows up in the
    // totals.
    static nlohmann::json scenario(bool continue_expired) {
        nlohmann::json scenario = {{"users", {{"admin", {{"token", "admin-token"}}}}},
                                   {"continueExpired", continue_expired}};
        // The key does not exist at first. Indexing creates a null value, and push_back turns that
        // into an array.
        for (int i = 0; i < 1201; ++i) scenario["namespaces"].push_back("ns-" + std::to_string(i));
        // The three opening braces after "containers" matter: two would make a single object, the
        // third makes it a list that holds one object.
        for (int i = 0; i < 1203; ++i)
            scenario["pods"].push_back({{"name", "pod-" + std::to_string(i)},
                                        {"namespace", "ns-7"},
                                        {"phase", "Running"},
                                        {"containers", {{{"name", "app"}}}}});
        return scenario;
    }
};

// Checks the rows first and then the requests behind them, as the server recorded them. With an
// expired token the rows have to come out the same, although the requests differ.
TEST_P(LargeClusterTest, ListsArriveInPagesOfFiveHundredInServerOrder) {
    const bool continue_expired = GetParam();
    auto server = KubeTestServer::start(scenario(continue_expired));
    ASSERT_TRUE(server) << server.error().to_string();
    SharedCluster* cluster = shared_cluster();
    ASSERT_NE(cluster, nullptr);
    const Kubeconfig config(**server, R"yaml(
clusters: [{name: c, cluster: {server: "$SERVER", certificate-authority: "$PKI/ca.crt"}}]
users: [{name: u, user: {token: admin-token}}]
contexts: [{name: x, context: {cluster: c, user: u}}]
)yaml");
    const auto environment = config.environment(cluster->http);

    auto namespaces = load_namespaces(environment, "x", std::nullopt);
    ASSERT_TRUE(namespaces) << namespaces.error().to_string();
    ASSERT_EQ(namespaces->size(), 1202u);  // with "All"
    // Index 0 is the All row, so the server's first namespace is at index 1.
    EXPECT_EQ((*namespaces)[1].name, "ns-0");
    EXPECT_EQ(namespaces->back().name, "ns-1200");

    // Both queries must return the same pods, because every pod is in ns-7, but they use different
    // request paths.
    for (const auto& ns : {row("ns-7"), ALL}) {
        auto pods = load_pods(environment, "x", {ns}, std::nullopt);
        ASSERT_TRUE(pods) << pods.error().to_string();
        ASSERT_EQ(pods->size(), 1203u);
        // Each name contains its index, so this one comparison finds missing, repeated and
        // reordered pods.
        for (size_t i = 0; i < pods->size(); ++i)
            ASSERT_EQ((*pods)[i].name, "pod-" + std::to_string(i));
    }

    // Each list: pages of 500 that go on from the previous page's token. When the server no
    // longer honours the token (410 Gone), the list is read again in one request.
    for (const std::string suffix : {"/api/v1/namespaces", "/namespaces/ns-7/pods", "/v1/pods"}) {
        SCOPED_TRACE(suffix);
        // The suffixes keep the lists apart: the path for the pods of all namespaces ends in
        // /v1/pods, while the one for a single namespace ends in /ns-7/pods.
        const auto requests = requests_to(**server, suffix);
        std::vector<std::string> shape;
        for (const auto& request : requests) {
            const auto& query = request["query"];
            std::string limit = query.contains("limit") ? query["limit"][0].get<std::string>() : "-";
            // A first page reads "500 200", a later one "500+continue 200", and a request without
            // a limit starts with "-".
            shape.push_back(limit + (query.contains("continue") ? "+continue" : "") + " " +
                            std::to_string(request["status"].get<int>()));
        }
        // In the expired case the 500 items of the first page have been read when the second
        // request gets 410. The last request then brings the complete list, so those 500 must be
        // dropped; keeping them would give 1,701 namespaces in place of 1,201.
        const std::vector<std::string> expected =
            continue_expired ? std::vector<std::string>{"500 200", "500+continue 410", "- 200"}
                             : std::vector<std::string>{"500 200", "500+continue 200",
                                                        "500+continue 200"};
        EXPECT_EQ(shape, expected);
    }
}

// The last argument names the two runs, so a failure shows Expired or Honoured and not just an
// index.
INSTANTIATE_TEST_SUITE_P(ContinueTokens, LargeClusterTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Expired" : "Honoured"; });

// Queries wait for a slow server without holding the blocking pool, so files can still be
// opened and read while as many queries as the pool has threads are under way.
TEST(SlowServerTest, QueriesLeaveTheBlockingPoolFree) {
    // The delay must outlast the file read below, which is checked to finish before the server has
    // answered anything.
    auto server = KubeTestServer::start(nlohmann::json::parse(R"({
      "users": {"admin": {"token": "admin-token"}}, "namespaces": ["shop"], "listDelay": 3,
      "pods": [{"name": "web-1", "namespace": "shop", "phase": "Running",
                "containers": [{"name": "app"}]}]})"));
    ASSERT_TRUE(server) << server.error().to_string();
    SharedCluster* cluster = shared_cluster();
    ASSERT_NE(cluster, nullptr);
    const Kubeconfig config(**server, R"yaml(
clusters: [{name: c, cluster: {server: "$SERVER", certificate-authority: "$PKI/ca.crt"}}]
users: [{name: u, user: {token: admin-token}}]
contexts: [{name: x, context: {cluster: c, user: u}}]
)yaml");
    const TempDir files;
    const auto log_file = files.write("app.log", "2024-05-01T10:00:00Z first line \u00e9\n");
    auto runtime = Runtime::create({.worker_threads = 2, .blocking_threads = 4});
    ASSERT_TRUE(runtime) << runtime.error().to_string();
    const BlockingExecutor pool = (*runtime)->blocking_executor();

    std::vector<Promise<Result<std::vector<PodData>>>> queries;
    std::vector<Promise<Result<std::vector<NamespaceData>>>> namespace_queries;
    const KubeEnvironment environment = config.environment(cluster->http);
    const std::string context = "x";
    const std::vector<NamespaceData> shop{row("shop")};
    const std::optional<ProxyConfig> no_proxy;
    // Two rounds of two queries make four, the same number as blocking_threads. If each waiting
    // query held a thread, none would be left for the file read. There are only two workers, so
    // the queries also have to suspend while they wait and not block a worker.
    for (int i = 0; i < 2; ++i) {
        queries.push_back((*runtime)->spawn_async(
            [&]() -> asio::awaitable<Result<std::vector<PodData>>> {
                co_return co_await query_pods(environment, context, shop, no_proxy, pool);
            }));
        namespace_queries.push_back((*runtime)->spawn_async(
            [&]() -> asio::awaitable<Result<std::vector<NamespaceData>>> {
                co_return co_await query_namespaces(environment, context, no_proxy, pool);
            }));
    }
    // Once all four wait for the server, read a file on the pool.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // All the waits in this test share one deadline, so a hang ends after about 20 seconds in
    // total. The check after each loop tells a timeout from success.
    while (cluster->http->active_transfers() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(cluster->http->active_transfers(), 4u);
    auto read = (*runtime)->spawn_async([pool, log_file]() -> asio::awaitable<std::string> {
        auto job = [log_file] { return trelvik::testing::read_file(log_file); };
        auto text = co_await spawn_blocking(pool, std::move(job));
        // A failed read becomes an empty text, which the comparison below then reports.
        co_return text.value_or("");
    });
    while (!read.is_ready() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(read.is_ready());
    EXPECT_EQ(*read.ready(), "2024-05-01T10:00:00Z first line \u00e9\n");
    // Shows that the read really ran during the wait; had an answer already come, the pool might
    // have been freed by then.
    EXPECT_TRUE((*server)->requests().empty());  // the server has answered nothing yet

    auto all_ready = [&] {
        return std::ranges::all_of(queries, [](const auto& q) { return q.is_ready(); }) &&
               std::ranges::all_of(namespace_queries, [](const auto& q) { return q.is_ready(); });
    };
    while (!all_ready() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(all_ready());
    // The first dereference of ready() reaches the Result, which is tested for success; a second
    // one reaches the rows.
    for (auto& query : queries) {
        ASSERT_TRUE(*query.ready()) << query.ready()->error().to_string();
        ASSERT_EQ((*query.ready())->size(), 1u);
        EXPECT_EQ((*query.ready())->front().name, "web-1");
    }
    for (auto& query : namespace_queries) {
        ASSERT_TRUE(*query.ready()) << query.ready()->error().to_string();
        EXPECT_EQ(**query.ready(), (std::vector<NamespaceData>{ALL, row("shop")}));
    }
    // The network thread may still be handing the last answer to the runtime, which goes next.
    while (cluster->http->active_transfers() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(cluster->http->active_transfers(), 0u);
}

// The match is exact and respects case: "Running" is known, "running" is not. Failed becomes
// Terminated, and a phase without a state of its own becomes Undefined.
TEST(PodStateTest, FollowsThePhase) {
    const std::vector<std::pair<std::string, PodState>> cases = {
        {"Pending", PodState::Pending},     {"Running", PodState::Running},
        {"Succeeded", PodState::Succeeded}, {"Failed", PodState::Terminated},
        {"Unknown", PodState::Undefined},   {"running", PodState::Undefined},
        {"", PodState::Undefined},
    };
    for (const auto& [phase, state] : cases) EXPECT_EQ(pod_state_from_phase(phase), state) << phase;
}

}  // namespace
}  // namespace trelvik::kube::testing
