// The client against a server that misbehaves: answers that never end, answers that trickle,
// and a watch event that grows forever. Each is refused with an error that names its limit,
// while log streams, which legitimately stay open, are left alone.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "kube_server/scenario.hpp"
#include "sources_kube/kube_fixture.hpp"
#include "support/kube_blocking.hpp"

namespace trelvik::kube::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using trelvik::testing::scenario::container;
using trelvik::testing::scenario::pod;

// The limit the tests give their clients: far below what the endless answers send.
constexpr size_t SMALL_BODY_LIMIT = 64 * 1024;
constexpr std::chrono::milliseconds SHORT_DEADLINE{1000};

json scenario() {
    auto in = [](json pod, const std::string& ns) {
        pod["namespace"] = ns;
        return pod;
    };
    return {{"users", {{"admin", {{"token", "admin-token"}}}}},
            {"namespaces", {"shop", "slow", "endless"}},
            {"trickleNamespaces", {"slow"}},
            {"trickleInterval", 0.05},
            {"endlessNamespaces", {"endless"}},
            {"endlessWatchNamespaces", {"endless"}},
            {"pods",
             {pod("web-1", {container("app", {{"logs", {"a"}}})}),
              // Five lines, 0.4 s apart: the stream outlasts the request deadline.
              pod("sparse-1", {container("app", {{"logs", {"first"}},
                                                 {"followLines", {"f1", "f2", "f3", "f4", "f5"}},
                                                 {"followInterval", 0.4},
                                                 {"end", "close"}})}),
              in(pod("slow-1", {container("app")}), "slow"),
              in(pod("deep-1", {container("app")}), "endless")}}};
}

// Collects a watch's events for a test thread to wait on.
class WatchRecorder {
public:
    WatchHandlers handlers() {
        WatchHandlers handlers;
        handlers.on_open = [this](std::expected<void, KubeError> result) {
            std::lock_guard lock(mutex_);
            opened_ = std::move(result);
            changed_.notify_all();
        };
        handlers.on_event = [this](PodWatchEvent event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event.type + " " + event.pod.name);
        };
        handlers.on_end = [this](Status status) {
            std::lock_guard lock(mutex_);
            ended_ = std::move(status);
            changed_.notify_all();
        };
        return handlers;
    }

    // Waits until the watch failed to open or ended; false on timeout.
    bool wait_done(std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout,
                                 [&] { return ended_.has_value() || (opened_ && !*opened_); });
    }

    std::optional<std::expected<void, KubeError>> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    std::optional<Status> ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::expected<void, KubeError>> opened_;
    std::vector<std::string> events_;
    std::optional<Status> ended_;
};

class KubeBoundsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto server = KubeTestServer::start(scenario());
        ASSERT_TRUE(server) << server.error().to_string();
        server_ = std::move(*server).release();
        auto http = net::HttpClient::create();
        ASSERT_TRUE(http) << http.error().to_string();
        http_ = new std::shared_ptr<net::HttpClient>(std::move(*http));
    }
    static void TearDownTestSuite() {
        delete http_;
        delete server_;
        http_ = nullptr;
        server_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(server_, nullptr);
        config_.emplace(*server_, R"yaml(
clusters:
- name: test
  cluster: {server: "$SERVER", certificate-authority: "$PKI/ca.crt"}
users:
- {name: admin, user: {token: admin-token}}
contexts:
- {name: admin, context: {cluster: test, user: admin}}
)yaml");
    }

    // A client whose read timeout (10 s) is far longer than its request deadline, so that
    // only the deadline can end a trickling answer.
    KubeClient client() const {
        KubeEnvironment environment = config_->environment(*http_);
        environment.max_response_body = SMALL_BODY_LIMIT;
        environment.request_deadline = SHORT_DEADLINE;
        auto made = get_kube_client(environment, 10s, "admin", std::nullopt);
        EXPECT_TRUE(made) << made.error().to_string();
        return std::move(*made);
    }

    static inline KubeTestServer* server_ = nullptr;
    static inline std::shared_ptr<net::HttpClient>* http_ = nullptr;
    std::optional<Kubeconfig> config_;
};

// An answer that never ends is cut off at the limit: had the client read on, the request
// would have ended at its deadline instead, with another error.
TEST_F(KubeBoundsTest, AnswerLargerThanTheLimitIsRefusedAtTheLimit) {
    const KubeClient kube = client();
    const std::string expected = "the response is larger than the limit of 64 KiB";
    const auto listed = list_pods(kube, "endless");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().error.to_string(), expected);
    const auto got = get_pod(kube, "endless", "deep-1");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().error.to_string(), expected);
    // Answers below the limit pass.
    const auto small = get_pod(kube, "shop", "web-1");
    ASSERT_TRUE(small) << small.error().error.to_string();
    EXPECT_EQ(small->name, "web-1");
}

// The limit belongs to the HTTP client's requests, so it holds for those made without the
// cluster client too (the update check).
TEST_F(KubeBoundsTest, HttpClientRefusesBodiesAboveTheRequestsLimit) {
    net::HttpRequest request;
    request.url = server_->url() + "/api/v1/namespaces/endless/pods/deep-1";
    request.tls.ca_pem = server_->read_pki("ca.crt");
    request.headers = {{"Authorization", "Bearer admin-token"}};
    request.max_body = 100'000;
    const auto answer = (*http_)->perform(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().to_string(), "the response is larger than the limit of 100000 bytes");
}

// A server that keeps sending a byte every 50 ms never trips the read timeout; the deadline
// of a non-streamed request ends it.
TEST_F(KubeBoundsTest, TricklingAnswerEndsAtTheRequestDeadline) {
    const KubeClient kube = client();
    const auto listed = list_pods(kube, "slow");
    const auto got = get_pod(kube, "slow", "slow-1");
    ASSERT_FALSE(listed);
    ASSERT_FALSE(got);
    for (const auto* error : {&listed.error(), &got.error()}) {
        const std::string text = error->error.to_string();
        EXPECT_TRUE(text.starts_with("Operation timed out after ")) << text;
        EXPECT_NE(text.find("bytes received"), std::string::npos) << text;
    }
}

// A followed log that stays open far longer than the request deadline is not cut by it.
TEST_F(KubeBoundsTest, LogStreamOutlastsTheRequestDeadline) {
    const KubeClient kube = client();
    StreamRecorder recorder;
    LogParams params;
    params.container = "app";
    params.follow = true;
    const net::Transfer stream = kube.stream_log("shop", "sparse-1", params, recorder.handlers());
    ASSERT_TRUE(recorder.wait_done(20s));
    ASSERT_TRUE(recorder.opened() && *recorder.opened());
    ASSERT_TRUE(recorder.ended());
    EXPECT_TRUE(*recorder.ended()) << recorder.ended()->error().to_string();
    EXPECT_EQ(recorder.lines(), (std::vector<std::string>{"first", "f1", "f2", "f3", "f4", "f5"}));
}

// An error answer to a log request that never ends fails the open with what was kept of it.
TEST_F(KubeBoundsTest, EndlessErrorAnswerFailsTheStreamsOpen) {
    const KubeClient kube = client();
    StreamRecorder recorder;
    LogParams params;
    params.container = "app";
    params.follow = true;
    const net::Transfer stream = kube.stream_log("endless", "deep-1", params, recorder.handlers());
    ASSERT_TRUE(recorder.wait_done(20s));
    ASSERT_TRUE(recorder.opened());
    ASSERT_FALSE(*recorder.opened());
    EXPECT_EQ(recorder.opened()->error().http_status, 500);
    const std::string text = recorder.opened()->error().error.to_string();
    EXPECT_TRUE(text.starts_with("the API server answered with HTTP status 500")) << text;
}

// A watch event that never ends is refused once it passes the limit: the watch ends with an
// error, after the events that came whole.
TEST_F(KubeBoundsTest, EndlessWatchEventEndsTheWatchWithAnError) {
    const KubeClient kube = client();
    WatchRecorder recorder;
    const net::Transfer watch = kube.watch_pods("endless", "", recorder.handlers());
    ASSERT_TRUE(recorder.wait_done());
    ASSERT_TRUE(recorder.opened() && *recorder.opened());
    EXPECT_EQ(recorder.events(), std::vector<std::string>{"ADDED deep-1"});
    ASSERT_TRUE(recorder.ended());
    ASSERT_FALSE(*recorder.ended());
    EXPECT_EQ(recorder.ended()->error().to_string(),
              "a watch event is larger than the limit of 64 KiB");
}

}  // namespace
}  // namespace trelvik::kube::testing
