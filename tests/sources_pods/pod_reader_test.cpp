// Pod readers in the situations a real cluster brings, one table case each, against the test
// API server: every line counted (none missing, none repeated, in order per container), the
// row each reader ends in, what was logged, and the log requests the server saw. The server's
// clock runs two hours behind this host's, so every re-attach must measure its window on the
// server's clock.
#include <map>

#include "pod_stream_fixture.hpp"

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::PodStreamFixture;
using testing::scenario::container;
using testing::scenario::pod;

constexpr int SERVER_CLOCK_OFFSET = -7200;

const json RS_1 = {{"kind", "ReplicaSet"}, {"name", "web-5d9"}, {"uid", "rs-1"}};

json texts(const std::string& prefix, int count) {
    json out = json::array();
    for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

// A busy container's log, written since `history` seconds before the first attach at `rate`
// lines per second; the first answer is cut a quarter of a second after the history.
json steady(int rate, double history) {
    const int cut_at = int(rate * (history + 0.25));
    return {{"rate", rate}, {"history", history}, {"count", cut_at + rate / 4},
            {"cutAt", cut_at}};
}

// Line i of a steady log, as the test server writes it.
std::string steady_text(int i) {
    switch (i % 4) {
        case 0:
            return R"({"level":"info","msg":"order placed","order":)" + std::to_string(i) +
                   ",\"items\":" + std::to_string(i % 7 + 1) + "}";
        case 1:
            return "WARN Zahlung f\u00fcr Bestellung " + std::to_string(i) + " verz\u00f6gert (" +
                   std::to_string(i % 900) + " ms)";
        case 2: return "\tat com.example.checkout.PaymentClient.charge(PaymentClient.java:214)";
        default: return "GET /api/orders/" + std::to_string(i) + " 200 " + std::to_string(i % 50) + "ms";
    }
}

json scenario() {
    const json terminated = {{"terminated", {{"reason", "Completed"}, {"exitCode", 0}}}};
    return {
        {"users", {{"admin", {{"token", "admin-token"}}}}},
        {"namespaces", {"shop"}},
        {"clockOffset", SERVER_CLOCK_OFFSET},
        {"pods",
         {// The node's clock steps back 100 s after the third line; the server cuts every
          // answer after five lines.
          pod("stepback-1", {container("app", {{"logs", texts("s", 10)},
                                                {"stamps", {-300, -290, -280, -400, -390, -380,
                                                            -370, -360, -350, -340}},
                                                {"cutAfter", 5}})}),
          // stdout and stderr lines written slightly out of order.
          pod("jitter-1", {container("app", {{"logs", texts("j", 5)},
                                              {"stamps", {-10, -9.5, -9.7, -9.6, -9}}})}),
          pod("job-1",
              {container("job", {{"logs", {"job 1", "job 2"}}, {"end", "close"},
                                 {"state", terminated}}),
               container("sidecar", {{"logs", {"side 1"}}})},
              {{"restartPolicy", "Never"}}),
          // A container that finished in a pod whose restart policy starts it again.
          pod("done-1",
              {container("migrate", {{"logs", {"Migration 42 angewendet: Spalte \"größe\""}},
                                     {"end", "close"},
                                     {"state", terminated}}),
               container("app", {{"logs", {R"({"level":"info","msg":"listening on :8080"})"}}})}),
          [&] {
              json init_pod = pod("init-1", {container("app", {{"logs", {"app 1"}}})});
              init_pod["initContainers"] = {container(
                  "init", {{"logs", {"init done"}}, {"end", "close"}, {"state", terminated}})};
              return init_pod;
          }(),
          pod("crash-1", {container("app", {{"restartEvery", 2}, {"end", "close"},
                                             {"crashExitCode", 137},
                                             {"crashReason", "OOMKilled"}})}),
          pod("noprev-1", {container("app", {{"logs", {"now"}}})}),
          pod("unsched-1", {container("app", {{"logs", {"never"}}})},
              {{"phase", "Pending"}, {"unscheduled", true}}),
          pod("mute-1", {container("app", {{"noAnswer", true}})}),
          pod("web-1", {container("app", {{"logs", {"w1 app"}}})}),
          pod("flood-1", {container("app", {{"followCount", 200000},
                                             {"followRate", 20000},
                                             {"followFlush", 0.02}})}),
          // A ReplicaSet's pod that the log is opened with, a sibling that is not chosen, and
          // a pod of another ReplicaSet.
          pod("rs-old-1", {container("app", {{"logs", {"old pod's last line"}}})},
              {{"owner", RS_1}}),
          pod("rs-sibling", {container("app", {{"logs", {"not chosen"}}})}, {{"owner", RS_1}}),
          pod("other-1", {container("app", {{"logs", {"other workload"}}})},
              {{"owner", {{"kind", "ReplicaSet"}, {"name", "api-7c4"}, {"uid", "rs-2"}}}}),
          pod("one-app", {container("app", {{"logs", {"INFO one app only"}}})}),
          pod("again-1",
              {container("app", {{"logs", {"INFO first life: listening on :8080"}},
                                 {"stamps", {-20}}})}),
          // Starts five seconds after its first log request.
          pod("starts-1",
              {container("app", {{"logs", {R"({"msg":"started at last","pid":1})"}},
                                 {"waiting", "ContainerCreating"},
                                 {"startAfter", 5}})},
              {{"phase", "Pending"}}),
          pod("steady-2k", {container("app", {{"steady", steady(2000, 6)}})}),
          pod("steady-5k", {container("app", {{"steady", steady(5000, 6)}})}),
          pod("steady-20k", {container("app", {{"steady", steady(20000, 6)}})})}},
        // The first watch finds its resource version expired: the follower lists again.
        {"watchExpireFirst", true}};
}

struct Row {
    StreamState state;
    std::string reason;  // empty: any
};

struct ReaderCase {
    std::string name;
    std::vector<std::pair<std::string, std::vector<std::string>>> pods;  // pod, containers
    std::chrono::milliseconds run_for;  // after the rows are as expected
    std::vector<std::string> lines;     // "pod/container text", in order per container
    std::vector<Row> rows;
    // Log requests of the first container: how many, and each re-attach's sinceSeconds bounds.
    size_t min_attaches = 1, max_attaches = 1;
    int64_t reattach_since_min = 0, reattach_since_max = 0;
    std::map<std::string, size_t> logged;  // text -> how many log lines contain it
    bool previous = false;
    std::string context = "direct";
};

class PodReaderTest : public PodStreamFixture {
protected:
    static void SetUpTestSuite() { start_servers(scenario()); }

    std::vector<json> log_requests(const std::string& pod, const std::string& container) const {
        std::vector<json> found;
        for (auto& request : PodStreamFixture::log_requests(pod))
            if (request["query"]["container"] == json({container})) found.push_back(request);
        return found;
    }

    // Error lines other than those of cut streams.
    size_t errors() const {
        size_t count = 0;
        for (const auto& line : capture_.lines())
            if (line.find(" ERROR ") != std::string::npos &&
                line.find("Log stream cut") == std::string::npos)
                ++count;
        return count;
    }
};

// The lines of each source in the order they came.
std::map<std::string, std::vector<std::string>> by_source(const std::vector<std::string>& lines) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& line : lines) out[line.substr(0, line.find(' '))].push_back(line);
    return out;
}

TEST_F(PodReaderTest, EveryLineOnceWhateverTheContainerDoes) {
    // The server cuts stepback-1 after five lines: each re-attach must reach back to the last
    // delivered line on the server's clock (a few hundred seconds, not two hours more), and the
    // lines stamped before the step back must neither be lost nor come twice.
    const std::vector<ReaderCase> cases = {
        {"clock steps back",
         {{"stepback-1", {"app"}}},
         500ms,
         {"stepback-1/app s0", "stepback-1/app s1", "stepback-1/app s2", "stepback-1/app s3",
          "stepback-1/app s4", "stepback-1/app s5", "stepback-1/app s6", "stepback-1/app s7",
          "stepback-1/app s8", "stepback-1/app s9"},
         {{StreamState::Streaming, ""}},
         2, 12, 340, 500, {}},
        {"lines slightly out of order",
         {{"jitter-1", {"app"}}},
         300ms,
         {"jitter-1/app j0", "jitter-1/app j1", "jitter-1/app j2", "jitter-1/app j3",
          "jitter-1/app j4"},
         {{StreamState::Streaming, ""}},
         1, 1, 0, 0, {}},
        {"finished job container beside a running sidecar",
         {{"job-1", {"job", "sidecar"}}},
         2500ms,
         {"job-1/job job 1", "job-1/job job 2", "job-1/sidecar side 1"},
         {{StreamState::Ended, "Container terminated: Completed (exit code 0)"},
          {StreamState::Streaming, ""}},
         1, 1, 0, 0,
         {{"Container terminated: Completed (exit code 0) (pod/container: job-1/job)", 1},
          {"Closing stream for pod/container: job-1/job", 1}}},
        {"finished container of a running pod",
         {{"done-1", {"migrate", "app"}}},
         1500ms,
         {"done-1/migrate Migration 42 angewendet: Spalte \"größe\"",
          R"(done-1/app {"level":"info","msg":"listening on :8080"})"},
         {{StreamState::Ended, "Container terminated: Completed (exit code 0)"},
          {StreamState::Streaming, ""}},
         1, 1, 0, 0,
         {{"Container terminated: Completed (exit code 0) (pod/container: done-1/migrate); "
           "attaching again when it restarts",
           1},
          {"waiting to restart", 0},
          {"Closing stream for pod/container: done-1/migrate", 0}}},
        {"completed init container",
         {{"init-1", {"init", "app"}}},
         2500ms,
         {"init-1/init init done", "init-1/app app 1"},
         {{StreamState::Ended, "Container terminated: Completed (exit code 0)"},
          {StreamState::Streaming, ""}},
         1, 1, 0, 0, {}},
        {"no previous instance",
         {{"noprev-1", {"app"}}},
         2500ms,
         {},
         {{StreamState::Ended, "no previous log"}},
         1, 1, 0, 0,
         {{"No previous log for pod/container noprev-1/app", 1},
          {"Closing stream for pod/container: noprev-1/app", 1}},
         true},
        {"unscheduled pod",
         {{"unsched-1", {"app"}}},
         4500ms,
         {},
         {{StreamState::Waiting, "waiting to be scheduled"}},
         1, 1, 0, 0,
         {{"Pod/container unsched-1/app is waiting to be scheduled", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->clear_requests();
        lines_.clear();
        std::vector<PodData> pods;
        for (const auto& [name, containers] : c.pods) pods.push_back(pod_data(name, containers));
        auto req = request(pods, 3600, c.previous, c.context);
        auto status = make_stream_status(req, {});
        const size_t errors_before = errors();
        start(req, std::nullopt, status);
        EXPECT_TRUE(wait_for(
            [&] {
                const auto rows = status->snapshot();
                for (size_t i = 0; i < c.rows.size(); ++i)
                    if (rows[i].state != c.rows[i].state) return false;
                return receive(c.lines.size(), 10ms).size() >= c.lines.size();
            },
            20s));
        std::this_thread::sleep_for(c.run_for);
        const auto lines = receive(c.lines.size() + 1, 200ms);
        EXPECT_EQ(by_source(lines), by_source(c.lines));
        const auto rows = status->snapshot();
        for (size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(rows[i].state, c.rows[i].state) << i;
            if (!c.rows[i].reason.empty()) {
                EXPECT_EQ(rows[i].reason, c.rows[i].reason) << i;
            }
        }
        const auto& [first_pod, first_containers] = c.pods.front();
        const auto attaches = log_requests(first_pod, first_containers.front());
        EXPECT_GE(attaches.size(), c.min_attaches);
        EXPECT_LE(attaches.size(), c.max_attaches);
        for (size_t i = 1; i < attaches.size() && c.reattach_since_max > 0; ++i) {
            const int64_t since = std::stoll(attaches[i]["query"]["sinceSeconds"][0].get<std::string>());
            EXPECT_GE(since, c.reattach_since_min) << "re-attach " << i;
            EXPECT_LE(since, c.reattach_since_max) << "re-attach " << i;
        }
        for (const auto& [text, count] : c.logged) EXPECT_EQ(capture_.count(text), count) << text;
        EXPECT_EQ(errors(), errors_before) << "only cut streams are errors";
        stop();
        std::this_thread::sleep_for(100ms);
    }
}

// A busy container whose stream is cut: the re-attach asks for the gap and five seconds more,
// which on a busy container holds tens of thousands of delivered lines, all of which the reader
// must recognise, and then every line written after the cut, once.
TEST_F(PodReaderTest, CutBusyContainerLosesAndRepeatsNothing) {
    for (const int rate : {2000, 5000, 20000}) {
        const std::string pod_name = "steady-" + std::to_string(rate / 1000) + "k";
        SCOPED_TRACE(pod_name);
        server_->clear_requests();
        lines_.clear();
        const int count = steady(rate, 6)["count"].get<int>();
        const std::string prefix = pod_name + "/app ";
        start(request({pod_data(pod_name, {"app"})}));
        const auto& lines = receive_until(prefix + steady_text(count - 1), 90s);
        // Anything repeated after the last line would come at once.
        receive(lines.size() + 1, 300ms);
        std::map<std::string, int> missing;  // text -> expected minus received
        for (int i = 0; i < count; ++i) ++missing[prefix + steady_text(i)];
        size_t repeated = 0;
        for (const auto& line : lines_)
            if (--missing[line] < 0) ++repeated;
        size_t lost = 0;
        for (const auto& [text, left] : missing) lost += size_t(std::max(left, 0));
        EXPECT_EQ(lost, 0u);
        EXPECT_EQ(repeated, 0u);
        EXPECT_EQ(lines_.size(), size_t(count));
        size_t in_order = 0;
        while (in_order < lines_.size() && lines_[in_order] == prefix + steady_text(int(in_order)))
            ++in_order;
        EXPECT_EQ(in_order, size_t(count)) << "the first line out of order";
        EXPECT_EQ(log_requests(pod_name, "app").size(), 2u) << "one cut, one re-attach";
        stop();
    }
}

// A crash-looping container is attached again when its restart count changes, not every
// second: each instance's line comes once, the previous instance's line first (the pod had
// restarted when it was chosen), each restart marked by a line of its own with how the instance
// ended, and the server sees about one log request per instance.
TEST_F(PodReaderTest, CrashLoopIsReattachedPerRestartAndEachRestartIsMarked) {
    PodData crashing = pod_data("crash-1", {"app"});
    crashing.status.restarts = 1;
    auto req = request({crashing});
    auto status = make_stream_status(req, {});
    // The server's crash loop starts when it does: wait for its first restart.
    std::this_thread::sleep_for(2500ms);
    start(req, std::nullopt, status);
    std::this_thread::sleep_for(9s);
    const auto lines = receive(100, 200ms);
    ASSERT_GE(lines.size(), 5u);
    const std::string mark = "crash-1/app Container app restarted: exit code 137 (OOMKilled) at ";
    // The status the reader polls and the log the server writes are not read at one instant,
    // so a restart may be marked just after the new instance's line; but no two instances'
    // lines come without a mark between them.
    std::vector<int> instances;
    ASSERT_TRUE(lines.front().starts_with("crash-1/app instance ")) << lines.front();
    bool marked = true;
    for (const auto& line : lines) {
        if (line.starts_with(mark)) {
            marked = true;
            continue;
        }
        EXPECT_TRUE(marked) << "two instances without a mark between: "
                            << ::testing::PrintToString(lines);
        marked = false;
        ASSERT_TRUE(line.starts_with("crash-1/app instance ")) << line;
        instances.push_back(std::stoi(line.substr(line.rfind(' ') + 1)));
    }
    ASSERT_GE(instances.size(), 3u);
    for (size_t i = 1; i < instances.size(); ++i) EXPECT_GT(instances[i], instances[i - 1]);
    EXPECT_LE(lines.size() - instances.size(), instances.size() + 1) << "a mark per restart";
    const auto requests = log_requests("crash-1", "app");
    EXPECT_LE(requests.size(), instances.size() + 2) << "one attach per instance, and the previous";
    EXPECT_EQ(capture_.count(" ERROR "), 0u);
    stop();
}

// A server that takes the connection and never answers (no TLS handshake; or no response
// headers) fails the attach after the open timeout, logged with the pod and container, and the
// reader retries.
TEST_F(PodReaderTest, ServerThatNeverAnswersTimesOutAndIsRetried) {
    struct Case {
        std::string context;
        std::string pod;
    };
    for (const Case& c : {Case{"silent", "web-1"}, Case{"direct", "mute-1"}}) {
        SCOPED_TRACE(c.pod + " via " + c.context);
        server_->clear_requests();
        auto req = request({pod_data(c.pod, {"app"})}, 3600, false, c.context);
        auto status = make_stream_status(req, {});
        // The message names the server that did not answer.
        const std::string address = c.context == "silent"
                                        ? "https://127.0.0.1:" + std::to_string(silent_port_)
                                        : server_->url();
        const std::string failed = "Failed to load stream the API server " + address +
                                   " of context '" + c.context +
                                   "' did not answer within 700 ms (pod/container: " + c.pod +
                                   "/app)";
        const size_t before = capture_.count(failed);
        start(req, std::nullopt, status, PodStreamOptions{.open_timeout = 700ms});
        EXPECT_TRUE(wait_for([&] { return capture_.count(failed) >= before + 2; }, 10s));
        const auto row = status->snapshot().at(0);
        EXPECT_EQ(row.state, StreamState::Reconnecting);
        EXPECT_NE(row.last_error.find("did not answer"), std::string::npos) << row.last_error;
        if (c.context == "direct") {
            EXPECT_GE(log_requests(c.pod, "app").size(), 2u);
        }
        stop();
        EXPECT_TRUE(wait_for(
            [&] {
                return capture_.count("Closing stream for pod/container: " + c.pod + "/app") >= 1;
            },
            3s));
    }
}

// Closing a log logs no failure: not when its readers had all finished, nor while lines pour
// in.
TEST_F(PodReaderTest, ClosingALogLogsNoFailure) {
    {
        auto finished = svc_->open_pod_log(request({pod_data("job-1", {"job"})}), std::nullopt,
                                           {}, [] {});
        ASSERT_TRUE(wait_for(
            [&] {
                return capture_.count("Closing stream for pod/container: job-1/job") == 1;
            },
            10s));
    }
    {
        auto busy = svc_->open_pod_log(request({pod_data("flood-1", {"app"})}), std::nullopt, {},
                                       [] {});
        ASSERT_TRUE(wait_for([&] { return busy->snapshot().all().size() > 2000; }, 15s));
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(capture_.count("Failed to stop"), 0u);
    EXPECT_EQ(capture_.count("Could not send data"), 0u);
    EXPECT_EQ(capture_.count(" ERROR "), 0u);
}

// A rolling restart while the log is open: the ReplicaSet's new pod joins once it runs, the
// deleted old pod's reader ends, and pods the user did not choose (a sibling that was there
// already, another workload's pod) stay out.
TEST_F(PodReaderTest, NewPodsOfTheWorkloadJoinTheLog) {
    net::HttpRequest change;
    change.method = "POST";
    change.url = server_->url() + "/test/pods";
    change.tls.ca_pem = server_->read_pki("ca.crt");
    const auto send_change = [&](const json& body) {
        change.body = body.dump();
        auto answer = svc_->kube_environment().http->perform(change);
        ASSERT_TRUE(answer && answer->status == 200);
    };

    auto req = request({pod_data("rs-old-1", {"app"})});
    req.follow_new_pods = true;
    auto status = make_stream_status(req, {});
    start(req, std::nullopt, status);
    EXPECT_EQ(receive(1), std::vector<std::string>{"rs-old-1/app old pod's last line"});
    // The first watch's version has expired: a second list, then a watch from its version.
    std::vector<std::string> calls;
    ASSERT_TRUE(wait_for(
        [&] {
            calls.clear();
            for (const auto& r : server_->requests())
                if (r["path"] == "/api/v1/namespaces/shop/pods")
                    calls.push_back(r["query"].contains("watch")
                                        ? "watch@" + r["query"]["resourceVersion"][0].get<std::string>()
                                        : "list");
            return calls.size() >= 4;
        },
        10s));
    EXPECT_EQ(calls, (std::vector<std::string>{"list", "watch@1", "list", "watch@1"}));

    json pending_pod = pod("rs-new-1", {container("app", {{"logs", {"new pod's first line"}},
                                                          {"waiting", "ContainerCreating"}})},
                           {{"owner", RS_1}, {"phase", "Pending"}});
    json other = pod("other-2", {container("app", {{"logs", {"other workload"}}})},
                     {{"owner", {{"kind", "ReplicaSet"}, {"name", "api-7c4"}, {"uid", "rs-2"}}}});
    send_change({{"add", {pending_pod, other}}});
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(log_requests("rs-new-1", "app").empty()) << "a pending container is not read";
    json running = {{"name", "rs-new-1"}, {"phase", "Running"},
                    {"containers", {container("app", {{"logs", {"new pod's first line"}}})}}};
    send_change({{"modify", {running}}, {"delete", {"rs-old-1"}}});

    const auto lines = receive(2);
    EXPECT_EQ(lines, (std::vector<std::string>{"rs-old-1/app old pod's last line",
                                               "rs-new-1/app new pod's first line"}));
    ASSERT_TRUE(wait_for(
        [&] { return status->snapshot().at(0).state == StreamState::Ended; }, 10s));
    const auto rows = status->snapshot();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].reason, "Pod deleted");
    EXPECT_FALSE(rows[0].joined);
    EXPECT_EQ(rows[1].pod + "/" + rows[1].container, "rs-new-1/app");
    EXPECT_TRUE(rows[1].joined);
    EXPECT_EQ(rows[1].state, StreamState::Streaming);
    EXPECT_EQ(stream_summary_text(rows), "2 streams: 1 streaming, 1 ended; 1 joined");
    EXPECT_EQ(capture_.count("Pod rs-new-1 of ReplicaSet web-5d9 joined the log"), 1u);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(receive(3, 200ms).size(), 2u);
    for (const char* outsider : {"rs-sibling", "other-1", "other-2"})
        EXPECT_TRUE(log_requests(outsider, "app").empty()) << outsider;
    stop();
}

// These last tests change the server's pods (the follower test above counts its resource
// versions from the start).

// Attaches the server refuses for good are not repeated every few seconds: a container the pod
// lacks is tried again after waits that double, logged as an error once; a pod that is gone
// ends its row after one attach and is looked up (not attached) after growing waits, and a pod
// created again under the same name is read again.
TEST_F(PodReaderTest, LastingRefusalsBackOff) {
    struct Case {
        std::string name;
        std::string pod, container;
        std::vector<std::string> before;  // lines read before the pod goes
        bool delete_pod = false;          // the test deletes the pod after those lines
        StreamState state;                // the row then
        std::string reason;
        json recreated;                   // a pod of the same name the test creates then
        std::vector<std::string> after;   // lines read from it
    };
    const std::vector<Case> cases = {
        {"container the pod lacks", "one-app", "worker", {}, false, StreamState::Failed, "",
         nullptr, {}},
        {"pod that does not exist", "gone-1", "app", {}, false, StreamState::Ended,
         "Pod not found", nullptr, {}},
        {"pod deleted and created again", "again-1", "app",
         {"again-1/app INFO first life: listening on :8080"}, true, StreamState::Ended,
         "Pod deleted",
         pod("again-1", {container("app", {{"logs", {"WARN second life: \u00e9tat restaur\u00e9"}},
                                           {"stamps", {-1}}})}),
         {"again-1/app WARN second life: \u00e9tat restaur\u00e9"}},
    };
    net::HttpRequest change;
    change.method = "POST";
    change.url = server_->url() + "/test/pods";
    change.tls.ca_pem = server_->read_pki("ca.crt");
    const auto send_change = [&](const json& body) {
        change.body = body.dump();
        auto answer = svc_->kube_environment().http->perform(change);
        ASSERT_TRUE(answer && answer->status == 200);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->clear_requests();
        lines_.clear();
        const std::string source = c.pod + "/" + c.container;
        const auto logged = [&](const char* level) {
            size_t n = 0;
            for (const auto& line : capture_.lines())
                if (line.find(level) != std::string::npos &&
                    line.find("Failed to load stream") != std::string::npos &&
                    line.find(source) != std::string::npos)
                    ++n;
            return n;
        };
        const auto pod_reads = [&] {
            size_t n = 0;
            for (const auto& r : server_->requests())
                if (r["path"] == "/api/v1/namespaces/shop/pods/" + c.pod) ++n;
            return n;
        };
        auto req = request({pod_data(c.pod, {c.container})});
        auto status = make_stream_status(req, {});
        start(req, std::nullopt, status);
        EXPECT_EQ(receive(c.before.size()), c.before);
        if (c.delete_pod) send_change({{"delete", {c.pod}}});
        if (c.state == StreamState::Failed) {
            // The second refusal: its row says when the third attach comes.
            ASSERT_TRUE(wait_for(
                [&] {
                    const auto row = status->snapshot().at(0);
                    return row.attempt >= 2 && row.next_try &&
                           *row.next_try > std::chrono::steady_clock::now();
                },
                20s));
            const auto row = status->snapshot().at(0);
            EXPECT_EQ(row.state, StreamState::Failed);
            EXPECT_NE(row.last_error.find("not valid"), std::string::npos) << row.last_error;
            EXPECT_GT(*row.next_try - std::chrono::steady_clock::now(), 3s)
                << "the second wait is longer than the first";
            EXPECT_EQ(log_requests(c.pod, c.container).size(), 2u);
            EXPECT_EQ(logged(" ERROR "), 1u);
            EXPECT_EQ(logged(" DEBUG "), 1u);
        } else {
            ASSERT_TRUE(wait_for(
                [&] {
                    const auto row = status->snapshot().at(0);
                    return row.state == c.state && row.reason == c.reason;
                },
                20s));
            // The pod is looked up again after a while; its log is not asked for meanwhile.
            const size_t reads = pod_reads();
            ASSERT_TRUE(wait_for([&] { return pod_reads() > reads; }, 20s));
            EXPECT_EQ(log_requests(c.pod, c.container).size(), 1u);
            EXPECT_LE(logged(" ERROR "), 1u);
        }
        if (!c.recreated.is_null()) {
            send_change({{"add", {c.recreated}}});
            std::vector<std::string> all = c.before;
            all.insert(all.end(), c.after.begin(), c.after.end());
            EXPECT_EQ(receive(all.size(), 30s), all);
            EXPECT_TRUE(wait_for(
                [&] { return status->snapshot().at(0).state == StreamState::Streaming; }, 5s));
            EXPECT_EQ(receive(all.size() + 1, 300ms).size(), all.size());
        }
        stop();
    }
}

// A container that starts a while after the log was opened: the reader watches its pod while
// it waits and attaches when the pod changes, not when a timer comes round: one refused attach,
// then one that reads.
TEST_F(PodReaderTest, WaitingContainerIsAttachedWhenItStarts) {
    start(request({pod_data("starts-1", {"app"})}));
    EXPECT_EQ(receive(1, 20s),
              std::vector<std::string>{R"(starts-1/app {"msg":"started at last","pid":1})"});
    const auto attaches = log_requests("starts-1", "app");
    ASSERT_EQ(attaches.size(), 2u);
    EXPECT_EQ(attaches[0]["status"], 400);
    EXPECT_EQ(attaches[1]["status"], 200);
    size_t watches = 0;
    for (const auto& r : server_->requests())
        if (r["query"].contains("watch") &&
            r["query"].value("fieldSelector", json()) == json({"metadata.name=starts-1"}))
            ++watches;
    EXPECT_EQ(watches, 1u);
    stop();
}

}  // namespace
}  // namespace trelvik
