// Pod log readers against the test API server: what each attach asks for, re-attaching after a
// cut without losing or repeating lines, pending pods, previous logs, stopping, and the proxy.
#include "pod_stream_fixture.hpp"
#include "sources/delivery_mark.hpp"
#include "sources/line_assembler.hpp"
#include "sources/pod_source.hpp"
#include "support/line_text.hpp"

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::PodStreamFixture;
using testing::watch_states;
using testing::scenario::container;
using testing::scenario::pod;

// More lines than the queue takes before its readers throttle themselves.
constexpr size_t BULK_LINES = QUEUE_THROTTLE + 300;

// Two and a half records.
constexpr size_t LONG_LINE_BYTES = MAX_RECORD_BYTES * 5 / 2;

// A line that never ends: ten records' worth of bytes without a newline.
constexpr size_t UNTERMINATED_BYTES = MAX_RECORD_BYTES * 10;

// Lines as long as real ones get: JSON, a stack frame, text beyond ASCII, 300 KB.
std::vector<std::string> long_lines() {
    return {R"(INFO event {"type":"order.updated","items":[)" + std::string(200, '7') + "]}",
            "\tat com.example.orders.OrderService.close(OrderService.java:42) " +
                std::string(200, '.'),
            "WARN \u8a02\u55b6 \u00fcber " + std::string(200, 'y'), std::string(300000, 'q')};
}

json scenario() {
    json ten = json::array();
    for (int i = 0; i < 10; ++i) ten.push_back("line " + std::to_string(i));
    json bulk = json::array();
    for (size_t i = 0; i < BULK_LINES; ++i) bulk.push_back("bulk " + std::to_string(i));
    return {
        {"users",
         {{"admin", {{"token", "admin-token"}}},
          {"reader", {{"token", "reader-token"}, {"forbid", {"get pods/log"}}}}}},
        {"namespaces", {"shop"}},
        {"pods",
         {pod("web-1", {container("app", {{"logs", {"w1 app"}}}),
                        container("sidecar", {{"logs", {"w1 side"}}})}),
          pod("web-2", {container("app", {{"logs", {"w2 app"}}}),
                        container("sidecar", {{"logs", {"w2 side"}}})}),
          pod("cut-1", {container("app", {{"logs", ten}, {"cutAfter", 3}})}),
          // Cut right after a line longer than two records: the re-attach sends it again.
          pod("cut-long", {container("app", {{"logs", {"first", std::string(LONG_LINE_BYTES, 'z'),
                                                      "after 1", "after 2"}},
                                             {"cutAfter", 2}})}),
          pod("pending-1",
              {container("app", {{"logs", {"ready"}}, {"waiting", "ContainerCreating"}, {"startAfter", 2}})},
              {{"phase", "Pending"}, {"becomeRunningAfter", 1}}),
          // The same for the status test: a pod becomes running once, for the first test that
          // asks for it.
          pod("pending-2",
              {container("app", {{"logs", {"ready"}}, {"waiting", "ContainerCreating"}, {"startAfter", 2}})},
              {{"phase", "Pending"}, {"becomeRunningAfter", 1}}),
          pod("stuck-1", {container("app", {{"waiting", "ContainerCreating"}})},
              {{"phase", "Pending"}}),
          pod("prev-1", {container("app", {{"logs", {"now"}}, {"previous", {"old 1", "old 2"}}})}),
          pod("done-1", {container("app", {{"logs", {"a", "b"}}, {"end", "close"}})},
              {{"phase", "Succeeded"}}),
          // A millisecond apart: the whole history is inside the first attach's hour.
          pod("bulk-1", {container("app", {{"logs", bulk}, {"lineInterval", 0.001}})}),
          pod("long-1", {container("app", {{"logs", long_lines()}})}),
          pod("unterminated-1",
              {container("app", {{"logs", {"first"}}, {"unterminated", UNTERMINATED_BYTES}})})}}};
}

class PodStreamTest : public PodStreamFixture {
protected:
    static void SetUpTestSuite() { start_servers(scenario()); }
};


TEST_F(PodStreamTest, OneReaderPerPodAndContainerAskingForSinceSeconds) {
    start(request({pod_data("web-1", {"app", "sidecar"}), pod_data("web-2", {"app", "sidecar"})}));
    auto lines = receive(4);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"web-1/app w1 app", "web-1/sidecar w1 side",
                                               "web-2/app w2 app", "web-2/sidecar w2 side"}));
    for (const char* name : {"web-1/app", "web-1/sidecar", "web-2/app", "web-2/sidecar"})
        EXPECT_EQ(capture_.count(std::string("Starting stream for pod/container: ") + name), 1u);
    for (const char* name : {"web-1", "web-2"}) {
        auto requests = log_requests(name);
        ASSERT_EQ(requests.size(), 2u);
        for (auto& r : requests) {
            EXPECT_EQ(r["query"]["sinceSeconds"], json({"3600"}));
            EXPECT_EQ(r["query"]["follow"], json({"true"}));
            EXPECT_EQ(r["query"]["timestamps"], json({"true"}));
            EXPECT_FALSE(r["query"].contains("tailLines"));
            EXPECT_FALSE(r["query"].contains("previous"));
        }
    }
    stop();
}

TEST_F(PodStreamTest, CutStreamLosesAndRepeatsNothing) {
    // The server cuts every response after three lines; lines are a minute apart, so only a
    // re-attach that covers the whole gap since the last delivered line can continue.
    start(request({pod_data("cut-1", {"app"})}));
    auto lines = receive(10, 30s);
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) expected.push_back("cut-1/app line " + std::to_string(i));
    EXPECT_EQ(lines, expected);
    EXPECT_GE(capture_.count("Log stream cut, re-attaching: "), 3u);
    auto requests = log_requests("cut-1");
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(requests[0]["query"]["sinceSeconds"], json({"3600"}));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(receive(11, 200ms).size(), 10u) << "a line arrived twice";
    stop();
}

// A line longer than a record arrives as several records; when a re-attach repeats it, none of
// them comes twice.
TEST_F(PodStreamTest, ALongLineRepeatedByAReattachArrivesOnce) {
    start(request({pod_data("cut-long", {"app"})}));
    auto lines = receive(6, 30s);
    ASSERT_GE(capture_.count("Log stream cut, re-attaching: "), 1u);
    std::this_thread::sleep_for(300ms);
    lines = receive(7, 300ms);
    ASSERT_EQ(lines.size(), 6u) << "a record arrived twice";
    EXPECT_EQ(lines[0], "cut-long/app first");
    std::string joined = lines[1].substr(std::string("cut-long/app ").size());
    for (size_t i = 2; i < 4; ++i) joined += lines[i].substr(lines[i].find(' ') + 1);
    EXPECT_EQ(joined, std::string(LONG_LINE_BYTES, 'z'));
    EXPECT_EQ(lines[4], "cut-long/app after 1");
    EXPECT_EQ(lines[5], "cut-long/app after 2");
    stop();
}

// A stream that sends a line without end, then nothing, delivers it in records of at most
// MAX_RECORD_BYTES while it stays open: the reader never holds more than one record of it.
TEST_F(PodStreamTest, LineWithoutEndArrivesInBoundedRecords) {
    start(request({pod_data("unterminated-1", {"app"})}));
    const size_t records = UNTERMINATED_BYTES / MAX_RECORD_BYTES;
    const auto lines = receive(1 + records, 60s);
    ASSERT_EQ(lines.size(), 1 + records);
    EXPECT_EQ(lines[0], "unterminated-1/app first");
    const std::string prefix = "unterminated-1/app ";
    size_t received = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        ASSERT_TRUE(lines[i].starts_with(prefix)) << i;
        const std::string_view text = std::string_view(lines[i]).substr(prefix.size());
        EXPECT_LE(text.size(), MAX_RECORD_BYTES) << i;
        EXPECT_EQ(text.find_first_not_of('u'), std::string_view::npos) << i;
        received += text.size();
    }
    // All but the line's last bytes, less than a record, which wait for its end.
    EXPECT_GT(received, UNTERMINATED_BYTES - MAX_RECORD_BYTES);
    stop();
}

TEST_F(PodStreamTest, PendingPodIsWaitedForAndKeepsItsFirstLines) {
    start(request({pod_data("pending-1", {"app"})}));
    EXPECT_EQ(receive(1, 20s), std::vector<std::string>{"pending-1/app ready"});
    // Waiting to start is no error: it is logged once, at info level.
    EXPECT_EQ(capture_.count("Failed to load stream "), 0u);
    EXPECT_EQ(capture_.count("Container pending-1/app is waiting to start: ContainerCreating"), 1u);
    EXPECT_EQ(capture_.count("Pod is in a pending state, waiting before trying to reattach.."),
              1u);
    auto requests = log_requests("pending-1");
    ASSERT_EQ(requests.size(), 2u);
    // No line had been delivered, so the second attach still asks for the whole range.
    for (auto& r : requests) EXPECT_EQ(r["query"]["sinceSeconds"], json({"3600"}));
    stop();
}

// The previous instance is read in the range asked for, with no cap of lines of its own.
TEST_F(PodStreamTest, PreviousLogsAskForTheRangeAndClose) {
    start(request({pod_data("prev-1", {"app"})}, 3600, true));
    EXPECT_EQ(receive(2), (std::vector<std::string>{"prev-1/app old 1", "prev-1/app old 2"}));
    ASSERT_TRUE(wait_for(
        [&] { return capture_.count("Closing stream for pod/container: prev-1/app") == 1; }, 5s));
    auto requests = log_requests("prev-1");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["query"]["previous"], json({"true"}));
    EXPECT_FALSE(requests[0]["query"].contains("tailLines"));
    EXPECT_EQ(requests[0]["query"]["sinceSeconds"], json({"3600"}));
}

TEST_F(PodStreamTest, FinishedPodClosesItsReaderWhenTheStreamEnds) {
    start(request({pod_data("done-1", {"app"})}));
    EXPECT_EQ(receive(2), (std::vector<std::string>{"done-1/app a", "done-1/app b"}));
    ASSERT_TRUE(wait_for(
        [&] { return capture_.count("Closing stream for pod/container: done-1/app") == 1; }, 5s));
    EXPECT_EQ(log_requests("done-1").size(), 1u);
}

TEST_F(PodStreamTest, StoppingEndsReadersThatAreBackingOff) {
    start(request({pod_data("stuck-1", {"app"})}));
    ASSERT_TRUE(wait_for(
        [&] {
            return capture_.count("Container stuck-1/app is waiting to start: ContainerCreating") ==
                   1;
        },
        5s));
    stop();
    // The retry wait is 2 s; a stopped reader must not sit it out.
    EXPECT_TRUE(wait_for(
        [&] { return capture_.count("Closing stream for pod/container: stuck-1/app") == 1; },
        1500ms));
}

// The channel closes only when the log is closing: a reader ends at its next send, quietly,
// while its container keeps writing.
TEST_F(PodStreamTest, AClosedChannelEndsTheReaderQuietly) {
    start(request({pod_data("bulk-1", {"app"})}));
    receiver_.reset();
    EXPECT_TRUE(wait_for(
        [&] { return capture_.count("Closing stream for pod/container: bulk-1/app") == 1; }, 15s));
    EXPECT_EQ(capture_.count("Could not send data"), 0u);
    EXPECT_EQ(capture_.count(" ERROR "), 0u);
}

TEST_F(PodStreamTest, ReaderThrottlesItselfWhileTheQueueIsFullAndLosesNothing) {
    // Nobody drains the queue at first, as with a processor that is busy: the reader must slow
    // down to one line per pause once more than QUEUE_THROTTLE messages wait, well below the
    // channel's capacity, instead of filling it.
    start(request({pod_data("bulk-1", {"app"})}));
    ASSERT_TRUE(wait_for([&] { return receiver_->queued() > QUEUE_THROTTLE; }, 30s))
        << "queued: " << receiver_->queued();
    const size_t at_throttle = receiver_->queued();
    std::this_thread::sleep_for(1s);
    const size_t after_a_second = receiver_->queued();
    // One line per 200 ms pause: about five in a second; without the pause the remaining 300
    // lines would be queued within milliseconds.
    EXPECT_LE(after_a_second - at_throttle, 8u);
    EXPECT_LT(after_a_second, BULK_LINES);
    EXPECT_LT(after_a_second, WORKER_CHANNEL_CAPACITY);
    EXPECT_GE(capture_.count("Queue is running full, waiting.."), 3u);

    // Once the queue is drained the reader goes on at full speed, and every line arrives once,
    // in the order of the log.
    auto lines = receive(BULK_LINES, 30s);
    ASSERT_EQ(lines.size(), BULK_LINES);
    for (size_t i = 0; i < BULK_LINES; ++i)
        ASSERT_EQ(lines[i], "bulk-1/app bulk " + std::to_string(i)) << "at " << i;
    EXPECT_EQ(receive(BULK_LINES + 1, 300ms).size(), BULK_LINES) << "a line arrived twice";
    EXPECT_EQ(log_requests("bulk-1").size(), 1u);
    stop();
}

TEST_F(PodStreamTest, EveryRequestGoesThroughTheProxy) {
    // "named" resolves only through the proxy, so a request around it could not succeed.
    start(request({pod_data("web-1", {"app"})}, 3600, false, "named"),
          ProxyConfig{true, proxy_->url()});
    EXPECT_EQ(receive(1), std::vector<std::string>{"web-1/app w1 app"});
    auto through = proxy_->requests();
    ASSERT_FALSE(through.empty());
    for (auto& r : through) EXPECT_EQ(r["method"], "CONNECT");
    stop();
}

TEST_F(PodStreamTest, KubeSvcStartsAStreamSetThatFillsTheLog) {
    auto handle = svc_->open_pod_log(
        request({pod_data("web-1", {"app", "sidecar"}), pod_data("web-2", {"app", "sidecar"})}),
        std::nullopt, {}, [] {});
    EXPECT_TRUE(wait_for([&] { return handle->snapshot().all().size() == 4; }, 15s));
    EXPECT_EQ(capture_.count("Starting log stream"), 1u);
    EXPECT_EQ(capture_.count("Starting stream for pod/container: "), 4u);
}

// Long lines reach the records whole, with their timestamp.
TEST_F(PodStreamTest, LongLinesKeepTheirTextAndTimestamp) {
    auto handle =
        svc_->open_pod_log(request({pod_data("long-1", {"app"})}), std::nullopt, {}, [] {});
    const auto texts = long_lines();
    ASSERT_TRUE(wait_for([&] { return handle->snapshot().all().size() == texts.size(); }, 15s));
    const LogSnapshot records = handle->snapshot();
    for (size_t i = 0; i < texts.size(); ++i) {
        const auto& record = records.all()[i];
        EXPECT_TRUE(record->timestamp()) << i;
        EXPECT_EQ(testing::content_of(*record), texts[i]) << i;
    }
}


TEST_F(PodStreamTest, StatusShowsAPendingContainerWaitingThenStreaming) {
    auto req = request({pod_data("pending-2", {"app"})});
    auto status = make_stream_status(req, {});
    start(req, std::nullopt, status);
    std::optional<StreamStatusEntry> waiting;
    const auto states = watch_states(*status, 0, [&](const StreamStatusEntry& e) {
        if (e.state == StreamState::Waiting && !waiting) waiting = e;
        return e.state == StreamState::Streaming && e.lines == 1;
    });
    EXPECT_EQ(states, (std::vector<StreamState>{StreamState::Attaching, StreamState::Waiting,
                                                 StreamState::Streaming}));
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->reason, "ContainerCreating");
    EXPECT_GE(waiting->attempt, 1u);
    const StreamStatusEntry now = status->snapshot().at(0);
    EXPECT_EQ(now.lines, 1u);
    EXPECT_TRUE(now.last_line_at);
    EXPECT_TRUE(now.reason.empty());
    EXPECT_FALSE(now.next_try);
    stop();
}

TEST_F(PodStreamTest, StatusShowsACutStreamReconnectingThenStreaming) {
    auto req = request({pod_data("cut-1", {"app"})});
    auto status = make_stream_status(req, {});
    start(req, std::nullopt, status);
    std::optional<StreamStatusEntry> reconnecting;
    const auto states = watch_states(*status, 0, [&](const StreamStatusEntry& e) {
        if (e.state == StreamState::Reconnecting && !reconnecting) reconnecting = e;
        return e.lines == 10;
    });
    // Each attach streams only a few lines before the cut, too briefly to be sampled for sure;
    // the waits between attaches are not.
    const auto cut = std::find(states.begin(), states.end(), StreamState::Reconnecting);
    ASSERT_NE(cut, states.end());
    EXPECT_NE(std::find(cut, states.end(), StreamState::Streaming), states.end());
    EXPECT_EQ(states.back(), StreamState::Streaming);
    ASSERT_TRUE(reconnecting);
    EXPECT_FALSE(reconnecting->last_error.empty());
    EXPECT_EQ(reconnecting->attempt, 1u);
    EXPECT_EQ(receive(10, 30s).size(), 10u);
    // The lines count each line once, though re-attaches repeat some.
    EXPECT_EQ(status->snapshot().at(0).lines, 10u);
    stop();
}

TEST_F(PodStreamTest, StatusShowsEndedAndFailedReaders) {
    // done-1 ends with its pod; prev-1 reads the previous log to its end; the "no-logs" user may
    // not read logs at all, which no retry cures.
    auto ended = request({pod_data("done-1", {"app"})});
    auto ended_status = make_stream_status(ended, {});
    start(ended, std::nullopt, ended_status);
    watch_states(*ended_status, 0, [](const auto& e) { return e.state == StreamState::Ended; });
    EXPECT_EQ(ended_status->snapshot().at(0).state, StreamState::Ended);
    EXPECT_EQ(ended_status->snapshot().at(0).reason, "Pod Succeeded");
    stop();

    auto previous = request({pod_data("prev-1", {"app"})}, 3600, true);
    auto previous_status = make_stream_status(previous, {});
    start(previous, std::nullopt, previous_status);
    watch_states(*previous_status, 0, [](const auto& e) { return e.state == StreamState::Ended; });
    EXPECT_EQ(previous_status->snapshot().at(0).state, StreamState::Ended);
    EXPECT_EQ(previous_status->snapshot().at(0).lines, 2u);
    stop();

    auto forbidden = request({pod_data("web-1", {"app"})}, 3600, false, "no-logs");
    auto forbidden_status = make_stream_status(forbidden, {});
    start(forbidden, std::nullopt, forbidden_status);
    watch_states(*forbidden_status, 0,
                 [](const auto& e) { return e.state == StreamState::Failed && e.next_try; });
    const StreamStatusEntry refused = forbidden_status->snapshot().at(0);
    EXPECT_EQ(refused.state, StreamState::Failed);
    EXPECT_NE(refused.last_error.find("forbidden"), std::string::npos) << refused.last_error;
    EXPECT_TRUE(refused.next_try);  // the reader still retries
    stop();
}

TEST_F(PodStreamTest, StatusFailsEveryRowWithoutAClient) {
    auto req = request({pod_data("web-1", {"app", "sidecar"})}, 3600, false, "no-such-context");
    auto status = make_stream_status(req, {});
    start(req, std::nullopt, status);
    ASSERT_TRUE(wait_for(
        [&] { return status->snapshot().at(1).state == StreamState::Failed; }, 10s));
    for (const StreamStatusEntry& row : status->snapshot()) {
        EXPECT_EQ(row.state, StreamState::Failed);
        EXPECT_FALSE(row.last_error.empty());
    }
    EXPECT_EQ(capture_.count("no-such-context"), 0u) << "nothing is logged";
}

TEST_F(PodStreamTest, KubeSvcHandsOutTheStatusOfItsReaders) {
    auto handle = svc_->open_pod_log(
        request({pod_data("web-1", {"app", "sidecar"}), pod_data("web-2", {"app", "sidecar"})}),
        std::nullopt, {}, [] {});
    ASSERT_NE(handle->find_source<PodSource>(), nullptr);
    EXPECT_TRUE(wait_for(
        [&] { return stream_summary_text(handle->snapshot().streams()) ==
                     "4 streams: 4 streaming"; },
        15s));
    const auto rows = handle->snapshot().streams();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].pod + "/" + rows[1].container, "web-1/sidecar");
    EXPECT_EQ(rows[2].pod + "/" + rows[2].container, "web-2/app");
    // The same readers as rows of the status every source fills.
    const auto status_rows = handle->snapshot().status_rows();
    ASSERT_EQ(status_rows.size(), 4u);
    EXPECT_EQ(status_rows[1].name, "web-1/sidecar");
    EXPECT_EQ(status_rows[1].state, "streaming");
    EXPECT_FALSE(status_rows[1].trouble);
    const auto file = svc_->open_file_log(dir_.path() / "none.log", {}, [] {});
    EXPECT_EQ(file->find_source<PodSource>(), nullptr);
    EXPECT_TRUE(file->snapshot().streams().empty());
}

TEST_F(PodStreamTest, QueriesRunThroughTheService) {
    auto namespaces = svc_->get_namespaces("direct", std::nullopt);
    const Result<std::vector<NamespaceData>>* listed = nullptr;
    ASSERT_TRUE(wait_for([&] { return (listed = namespaces.ready()) != nullptr; }, 15s));
    ASSERT_TRUE(*listed) << listed->error().to_string();
    ASSERT_EQ((*listed)->size(), 2u);
    EXPECT_EQ((**listed)[1].name, "shop");
    EXPECT_EQ(capture_.count("Loading namespaces in context 'direct'"), 1u);

    auto pods = svc_->get_pods("direct", {(**listed)[1]}, std::nullopt);
    const Result<std::vector<PodData>>* found = nullptr;
    ASSERT_TRUE(wait_for([&] { return (found = pods.ready()) != nullptr; }, 15s));
    ASSERT_TRUE(*found) << found->error().to_string();
    EXPECT_EQ((*found)->size(), scenario()["pods"].size());
    EXPECT_EQ(capture_.count("Loading pods for namespaces 'shop' in context 'direct'"), 1u);
}

}  // namespace

TEST(DeliveryMarkTest, DropsWhatAReattachRepeats) {
    DeliveryMark mark;
    EXPECT_FALSE(mark.reattach_since_seconds(DateTime{1000, 0}));
    EXPECT_TRUE(mark.accept("2024-05-01T10:00:00Z a"));
    EXPECT_TRUE(mark.accept("2024-05-01T10:00:01Z b"));
    EXPECT_TRUE(mark.accept("2024-05-01T10:00:01Z c"));  // same stamp, new line
    EXPECT_TRUE(mark.accept("no stamp"));
    mark.start_attach();
    EXPECT_FALSE(mark.accept("2024-05-01T10:00:00Z a"));
    EXPECT_FALSE(mark.accept("2024-05-01T10:00:01Z b"));
    EXPECT_FALSE(mark.accept("2024-05-01T10:00:01Z c"));
    EXPECT_TRUE(mark.accept("2024-05-01T10:00:01Z d"));  // third line of that second
    EXPECT_TRUE(mark.accept("2024-05-01T10:00:02Z e"));
    const auto last = parse_rfc3339("2024-05-01T10:00:02Z").value();
    EXPECT_EQ(mark.reattach_since_seconds(DateTime{last.secs + 60, 1}),
              61 + REATTACH_SKEW_MARGIN_SECS);
    EXPECT_EQ(mark.reattach_since_seconds(DateTime{last.secs - 30, 0}), REATTACH_SKEW_MARGIN_SECS);
}

// Only what a re-attach replays is dropped: lines stamped before the newest one pass within an
// attach (a node clock stepped back), and once the replay reaches a line that was not delivered
// every line passes, even one that looks like an earlier line.
TEST(DeliveryMarkTest, KeepsLinesWhoseTimeGoesBack) {
    DeliveryMark mark;
    const std::vector<std::pair<const char*, bool>> first = {
        {"2024-05-01T10:00:05Z x", true},
        {"2024-05-01T10:00:45Z w", true},
        {"2024-05-01T10:00:01Z y (clock stepped back)", true},
        {"2024-05-01T10:00:01Z y (clock stepped back)", true},  // the same text twice
    };
    for (const auto& [line, passes] : first) EXPECT_EQ(mark.accept(line), passes) << line;
    // The window reaches back from the last line, the one stamped 10:00:01.
    const auto last = parse_rfc3339("2024-05-01T10:00:01Z").value();
    EXPECT_EQ(mark.reattach_since_seconds(DateTime{last.secs + 10, 0}),
              10 + REATTACH_SKEW_MARGIN_SECS);
    mark.start_attach();
    const std::vector<std::pair<const char*, bool>> replayed = {
        {"2024-05-01T10:00:05Z x", false},
        {"2024-05-01T10:00:45Z w", false},
        {"2024-05-01T10:00:01Z y (clock stepped back)", false},
        {"2024-05-01T10:00:01Z y (clock stepped back)", false},
        {"2024-05-01T10:00:02Z z", true},
        {"2024-05-01T10:00:05Z x", true},
    };
    for (const auto& [line, passes] : replayed) EXPECT_EQ(mark.accept(line), passes) << line;
}

// A re-attach whose window reaches back before what the first attach asked for (a log opened
// for its last seconds) first brings lines that were never delivered: they pass, and the
// delivered lines after them are still recognised.
TEST(DeliveryMarkTest, UndeliveredOlderLinesDoNotEndTheReplay) {
    DeliveryMark mark;
    EXPECT_TRUE(mark.accept("2024-05-01T10:00:10.000000001Z GET /healthz 200"));
    EXPECT_TRUE(mark.accept("2024-05-01T10:00:11.500000000Z {\"msg\":\"cache warm\"}"));
    mark.start_attach();
    const std::vector<std::pair<const char*, bool>> replayed = {
        {"2024-05-01T10:00:04.250000000Z INFO r\u00e9plica pr\u00eate", true},
        {"2024-05-01T10:00:10.000000001Z GET /healthz 200", false},
        {"2024-05-01T10:00:11.500000000Z {\"msg\":\"cache warm\"}", false},
        {"2024-05-01T10:00:12.000000000Z GET /healthz 200", true},
    };
    for (const auto& [line, passes] : replayed) EXPECT_EQ(mark.accept(line), passes) << line;
}

// The stamp taken from the reader's parse is the first word read as RFC 3339, whatever the line.
TEST(DeliveryMarkTest, StampFromTheParseIsTheFirstWord) {
    const std::string ts = "2024-05-01T10:00:00.123456789Z";
    for (const std::string& line : std::vector<std::string>{
             ts + " msg", ts + "\tmsg", ts + " ", ts, "2024-05-01T10:00:00.123Z short fraction",
          "2024-05-01T10:00:00Z no fraction", "2024-02-30T10:00:00.123456789Z no such day",
          "word " + ts + " msg", "\tat com.example.Main(Main.java:12)", "",
          "2024-05-01T10:00:60.000000000Z leap second"}) {
        const auto expected = parse_rfc3339(std::string_view(line).substr(0, line.find(' ')));
        EXPECT_EQ(delivery_stamp(line, parse_log_line(line)), expected) << line;
    }
}

TEST(PodLogParamsTest, ModesAskForTheRightRange) {
    auto current = pod_log_params("app", false, 3600);
    EXPECT_EQ(kube::log_query(current), "container=app&follow=true&sinceSeconds=3600&timestamps=true");
    // The previous instance in the same range, with no cap of its own.
    auto previous = pod_log_params("app", true, 3600);
    EXPECT_EQ(kube::log_query(previous),
              "container=app&follow=true&previous=true&sinceSeconds=3600&timestamps=true");
    auto tail = pod_log_params("app", true, 0, false, 20);
    EXPECT_EQ(kube::log_query(tail), "container=app&previous=true&tailLines=20&timestamps=true");
    const DateTime from = *parse_rfc3339("2024-05-01T10:00:00Z");
    auto since_time = pod_log_params("app", false, 3600, false, std::nullopt, from);
    EXPECT_EQ(kube::log_query(since_time),
              "container=app&timestamps=true&sinceTime=2024-05-01T10%3A00%3A00Z");
    // No since: the whole log (the server refuses sinceSeconds=0); a log read once.
    auto whole = pod_log_params("app", false, 0, false);
    EXPECT_EQ(kube::log_query(whole), "container=app&timestamps=true");
}

}  // namespace trelvik
