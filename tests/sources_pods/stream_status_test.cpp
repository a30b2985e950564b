// The status table of a pod log's readers: how rows change state, the summary text and its
// worst state, and how a refused attach is read.
#include <gtest/gtest.h>

#include <thread>

#include "sources/stream_status.hpp"

namespace trelvik {
namespace {

using namespace std::chrono_literals;

// Builds rows that differ in state alone and keep the given order; the other fields stay at their
// defaults, so the cases below depend on states and on nothing else.
std::vector<StreamStatusEntry> rows(std::initializer_list<StreamState> states) {
    std::vector<StreamStatusEntry> entries;
    for (StreamState state : states) {
        StreamStatusEntry entry;
        entry.state = state;
        entries.push_back(entry);
    }
    return entries;
}

// The summary counts rows per state and prints the counts in a fixed order, whatever the order of
// the rows. Severity is a separate ranking: ended is printed after attaching, yet attaching is the
// worse of the two, and both ended and waiting are worse than streaming.
TEST(StreamStatusTest, SummaryListsTheStatesThatHaveRowsStreamingFirst) {
    using enum StreamState;
    // `worst` is optional because a table without rows has no worst state. Its text still keeps
    // the colon, "0 streams:", and a single row takes the singular "1 stream".
    const struct {
        std::vector<StreamStatusEntry> entries;
        std::string summary;
        std::optional<StreamState> worst;
    } cases[] = {
        {rows({Streaming, Waiting, Streaming, Streaming}), "4 streams: 3 streaming, 1 waiting",
         Waiting},
        {rows({Streaming, Streaming, Streaming, Streaming}), "4 streams: 4 streaming", Streaming},
        {rows({Failed, Ended, Reconnecting, Attaching, Streaming, Waiting}),
         "6 streams: 1 streaming, 1 attaching, 1 waiting, 1 reconnecting, 1 ended, 1 failed",
         Failed},
        {rows({Ended, Streaming}), "2 streams: 1 streaming, 1 ended", Ended},
        {rows({Ended, Attaching}), "2 streams: 1 attaching, 1 ended", Attaching},
        {rows({Waiting, Reconnecting}), "2 streams: 1 waiting, 1 reconnecting", Reconnecting},
        {rows({Reconnecting}), "1 stream: 1 reconnecting", Reconnecting},
        {rows({}), "0 streams:", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stream_summary_text(c.entries), c.summary);
        EXPECT_EQ(worst_stream_state(c.entries), c.worst) << c.summary;
    }
}

// The status alone doesn't decide a 400: with "is waiting to start: " in the text the row is
// Waiting, without it Failed. 403 and 404 are final, while 429, 503 and 0 (no HTTP reply at all)
// lead to another try.
TEST(StreamStatusTest, RefusedAttachesAreReadByStatusAndText) {
    // The reason is what follows "is waiting to start: ", here "ContainerCreating". The second
    // case puts more text in front, so the phrase has to be found inside the message.
    const std::string waiting_text =
        "container \"app\" in pod \"web-1\" is waiting to start: ContainerCreating";
    const struct {
        long http_status;
        std::string error;
        StreamState state;
        std::string reason;
    } cases[] = {
        {400, waiting_text, StreamState::Waiting, "ContainerCreating"},
        {400, "Bad request: container \"app\" in pod \"x\" is waiting to start: image can't be pulled",
         StreamState::Waiting, "image can't be pulled"},
        {403, "pods \"web-1\" is forbidden: User \"me\" cannot get resource \"pods/log\"",
         StreamState::Failed, ""},
        {404, "pods \"gone\" not found", StreamState::Failed, ""},
        {400, "container sidecar is not valid for pod web-1", StreamState::Failed, ""},
        {429, "Too many requests", StreamState::Reconnecting, ""},
        {503, "Service unavailable", StreamState::Reconnecting, ""},
        {0, "Couldn't connect to server", StreamState::Reconnecting, ""},
    };
    for (const auto& c : cases) {
        // A new table for each case, so that no attempt count or error is carried over from the
        // case before.
        auto status = StreamStatus::create({{"web-1", "app"}});
        StreamStatusSlot slot = status->slot(0);
        slot.attaching();
        slot.open_failed(c.http_status, c.error);
        const StreamStatusEntry row = status->snapshot().at(0);
        EXPECT_EQ(row.state, c.state) << c.error;
        EXPECT_EQ(row.reason, c.reason) << c.error;
        // One refusal counts as one attempt, whichever state it leads to.
        EXPECT_EQ(row.attempt, 1u);
        if (c.state != StreamState::Waiting) {
            EXPECT_EQ(row.last_error, c.error);
        }
    }
}

TEST(StreamStatusTest, RowsFollowTheirReaderAndReportChanges) {
    // Declared before the table because the callback holds a reference to it. A plain int is
    // enough, as this test changes rows from one thread only.
    int changes = 0;
    auto status = StreamStatus::create({{"web-1", "app"}, {"web-1", "sidecar"}},
                                       [&changes] { ++changes; });
    // Slots are numbered in the order of the list given to create: 0 is "app", 1 is "sidecar". A
    // row is Attaching before its reader has reported anything.
    StreamStatusSlot app = status->slot(0);
    EXPECT_EQ(app.state(), StreamState::Attaching);

    // Two losses with a retry time set between them: the second one raises the attempt count to 2
    // and leaves the pending time in place.
    app.reconnecting("connection reset");
    app.retry_in(2s);
    app.reconnecting("connection reset again");
    auto row = status->snapshot()[0];
    EXPECT_EQ(row.state, StreamState::Reconnecting);
    EXPECT_EQ(row.attempt, 2u);
    // Asserted, not just expected, because the next check dereferences it. Of the 2 s delay 1 s is
    // left as slack for a slow run.
    ASSERT_TRUE(row.next_try);
    EXPECT_GT(*row.next_try, std::chrono::steady_clock::now() + 1s);

    // A retry keeps showing why it is needed, without a pending time.
    app.attaching();
    row = status->snapshot()[0];
    EXPECT_EQ(row.state, StreamState::Reconnecting);
    EXPECT_FALSE(row.next_try);

    // Streaming resets the attempt count to 0. Together with the two reconnecting calls, retry_in
    // and attaching it makes the five reported changes; the 1 + 2 delivered lines add none.
    app.streaming();
    app.lines_delivered(1);
    app.lines_delivered(2);
    row = status->snapshot()[0];
    EXPECT_EQ(row.state, StreamState::Streaming);
    EXPECT_EQ(row.attempt, 0u);
    EXPECT_EQ(row.lines, 3u);
    EXPECT_TRUE(row.last_line_at);
    EXPECT_EQ(row.last_error, "connection reset again");  // kept for the window
    EXPECT_EQ(changes, 5);  // per change of state, not per line

    // The other row is untouched; an empty slot ignores everything.
    EXPECT_EQ(status->snapshot()[1].state, StreamState::Attaching);
    EXPECT_EQ(status->snapshot()[1].lines, 0u);
    // A default-constructed slot belongs to no table. Its calls must do nothing, so even after
    // failed() it still answers with the initial state.
    StreamStatusSlot none;
    none.failed("x");
    none.lines_delivered(1);
    EXPECT_EQ(none.state(), StreamState::Attaching);
}

TEST(StreamStatusTest, ReadersAndTheGuiUseTheTableAtOnce) {
    // Readers count lines and change state while another thread copies the table; the counts
    // come out whole (run under the sanitizers, this also checks the locking).
    constexpr int LINES = 20000;
    auto status = StreamStatus::create({{"a", "c"}, {"b", "c"}, {"c", "c"}});
    std::vector<std::thread> readers;
    for (size_t row = 0; row < status->size(); ++row) {
        // Each thread keeps its own slot in the lambda, so nothing refers to the loop variable
        // once the loop has moved on.
        readers.emplace_back([slot = status->slot(row)]() mutable {
            slot.streaming();
            for (int i = 0; i < LINES; ++i) {
                slot.lines_delivered(1);
                // Runs at i = 0, 5000, 10000 and 15000. Each cut is followed by streaming() at
                // once, so every row ends as Streaming, and the line count has to survive all four
                // cuts.
                if (i % 5000 == 0) slot.reconnecting("cut"), slot.streaming();
            }
        });
    }
    // The texts are thrown away; what matters is that the table is copied while the readers write
    // to it.
    for (int i = 0; i < 200; ++i) (void)stream_summary_text(status->snapshot());
    // The totals are final only after the joins, and destroying a thread that is still joinable
    // would end the program.
    for (auto& reader : readers) reader.join();
    for (const auto& row : status->snapshot()) {
        EXPECT_EQ(row.lines, uint64_t(LINES));
        EXPECT_EQ(row.state, StreamState::Streaming);
    }
}

}  // namespace
}  // namespace trelvik
