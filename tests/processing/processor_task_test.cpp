/*
 * Runs log_processor as a task on a real runtime and checks how it groups queued lines, when it
 * notifies and what makes it end. A test fills the channel first, may then request the stop or
 * drop the sender, and starts the task last. The task works on other threads, so checks of its
 * results follow a wait on the notify count, the list size or the number of live tasks.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "block_on.hpp"
#include "processing/log_processor.hpp"
#include "processing_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/line_text.hpp"

namespace trelvik {
namespace {

using testing::wait_until;

// The processor task over a channel that is filled before the task starts, so that batches are
// exactly what the queue holds.
struct TaskFixture {
    TaskFixture() : channel(make_channel<WorkerMsg>(WORKER_CHANNEL_CAPACITY)) {}
    void queue_lines(int count, const std::string& prefix = "line") {
        // A failed ASSERT here leaves just this helper, not the test that called it.
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(channel.first.force_send(LogLine(prefix + std::to_string(i))));
    }
    // The receiver is moved into the task, so a fixture can start one task only, and the channel
    // closes when that task lets go of it.
    void start() {
        runtime->spawn([this, no_facets = FacetColumns()]() mutable {
            return log_processor(
                std::move(channel.second), stop.token(), search_svc, log_data, filtered,
                [this] { ++notified; }, no_facets);
        });
    }

    std::unique_ptr<Runtime> runtime = Runtime::create({.worker_threads = 2}).value();
    std::pair<WorkerSender, WorkerReceiver> channel;
    StopSource stop;
    SharedSearchSvc search_svc = std::make_shared<RwLocked<SearchSvc>>(std::vector<SearchRef>{});
    SharedLogList log_data = make_log_list();
    SharedLogList filtered = make_log_list();
    // Atomic because the callback raises it on a runtime thread while the test reads it.
    std::atomic<int> notified = 0;
    testing::LogCapture log;
};

TEST(ProcessorTaskTest, BatchesOfAtMost5000WithOneNotifyEach) {
    TaskFixture task;
    // 12000 lines make batches of 5000, 5000 and 2000, hence three notifies.
    task.queue_lines(12000);
    task.start();
    ASSERT_TRUE(wait_until([&] { return task.notified == 3; }));
    EXPECT_EQ(task.log_data->read()->size(), 12000u);
    // As an open log closes: the stop, and its sender goes.
    task.stop.request_stop();
    { auto dropped = std::move(task.channel.first); }
    // Waiting for the task to be gone makes the next checks final: no late notify or log entry can
    // follow.
    ASSERT_TRUE(wait_until([&] { return task.runtime->live_tasks() == 0; }));
    EXPECT_EQ(task.notified, 3) << "a stop is not notified";
    EXPECT_EQ(task.log.count("INFO [trelvik::log_processor] src/processing/log_processor.cpp:"),
              1u);
    EXPECT_EQ(task.log.count("Closing stream"), 1u);
}

// Readers send lines in batches: a tick's budget counts their lines, not the messages.
TEST(ProcessorTaskTest, ABatchHoldsAtMost5000LinesOfReaderBatches) {
    TaskFixture task;
    // 24 messages of 500 lines are 12000 lines. Ten messages fill a batch of 5000, so the batches
    // hold 10, 10 and 4 messages; a budget counted in messages would take all 24 at once.
    for (int message = 0; message < 24; ++message) {
        LogLines lines;
        // Lines are numbered across messages, so the last one is 23 * 500 + 499 = 11999, which the
        // final check expects at that same index.
        for (int i = 0; i < 500; ++i) lines.append("line " + std::to_string(message * 500 + i));
        ASSERT_TRUE(task.channel.first.force_send(std::move(lines)));
    }
    // The queue's size is in lines as well: 24 messages were sent, yet it reports 12000.
    EXPECT_EQ(task.channel.first.queued(), 12000u);
    task.start();
    ASSERT_TRUE(wait_until([&] { return task.log_data->read()->size() == 12000u; }));
    // The full list alone does not show that the callback for the last batch has run, so the count
    // gets its own wait.
    ASSERT_TRUE(wait_until([&] { return task.notified == 3; }));
    EXPECT_EQ(testing::content_of(*(*task.log_data->read())[11999]), "line 11999");
}

// The stop ends the task at once, with its senders still there: what is queued is dropped.
TEST(ProcessorTaskTest, AStopDropsTheMessagesNotYetHandled) {
    TaskFixture task;
    // Lines are queued on both sides of the stop to show that their place relative to it makes no
    // difference: none of the five is stored.
    task.queue_lines(3, "before");
    task.stop.request_stop();
    task.queue_lines(2, "after");
    task.start();
    ASSERT_TRUE(wait_until([&] { return task.runtime->live_tasks() == 0; }));
    EXPECT_EQ(testing::ProcessorFixture::contents(*task.log_data), std::vector<std::string>{});
    EXPECT_EQ(task.notified, 0);
    EXPECT_EQ(task.log.count("Closing stream"), 1u);
    // The sender is still held by the test, so this error can come only from the receiving end
    // being gone.
    EXPECT_EQ(task.channel.first.force_send(LogLine("late")).error().to_string(), "channel closed")
        << "the task released the channel";
}

TEST(ProcessorTaskTest, EndsAfterTheLastQueuedMessageWhenEverySenderIsGone) {
    TaskFixture task;
    // No stop is requested here, so the end comes from the channel alone. The ten lines left in it
    // are still handled as one batch with one notify, and the closing itself adds none.
    task.queue_lines(10);
    { auto dropped = std::move(task.channel.first); }
    task.start();
    ASSERT_TRUE(wait_until([&] { return task.runtime->live_tasks() == 0; }));
    EXPECT_EQ(task.log_data->read()->size(), 10u);
    EXPECT_EQ(task.notified, 1);
    EXPECT_EQ(task.log.count("Closing stream"), 1u);
}

}  // namespace
}  // namespace trelvik
