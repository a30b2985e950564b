/*
 * Tests the bounded channel between threads that block and coroutines that wait. Each test makes a
 * sender and receiver pair, brings the queue to a known state, then acts on one end and checks
 * what the other sees. Senders can be copied, and the channel ends for the receiver when the last
 * copy is gone; when the receiver goes, sends fail. Coroutines run on the fixture's runtime, and
 * block_on or a polled promise brings their results back to the test's thread.
 */
#include "runtime/bounded_channel.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <atomic>
#include <string>
#include <thread>

#include "block_on.hpp"

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using asio::experimental::awaitable_operators::operator||;
using testing::block_on;
using testing::wait_until;

class BoundedChannelTest : public ::testing::Test {
protected:
    // gtest builds the fixture anew for each test, so each has a runtime of its own. Two workers
    // let a sending and a receiving coroutine run at the same time.
    std::unique_ptr<Runtime> runtime = Runtime::create({.worker_threads = 2}).value();
};

TEST_F(BoundedChannelTest, AsyncSendersWaitForSpaceAndNothingIsLostOrReordered) {
    auto [sender, receiver] = make_channel<int>(3);
    constexpr int COUNT = 200;
    runtime->spawn([tx = sender]() mutable -> asio::awaitable<void> {
        for (int i = 0; i < COUNT; ++i) EXPECT_TRUE(co_await tx.send(i));
    });
    // No one receives yet, so the queue fills to its bound of 3 and the rest of the 200 messages
    // have to wait for space.
    ASSERT_TRUE(wait_until([&] { return sender.queued() == 3; }));

    auto received = block_on(
        *runtime, [&, rx = std::move(receiver)]() mutable -> asio::awaitable<std::vector<int>> {
            std::vector<int> all;
            std::vector<int> batch;
            // A lost message would keep this loop waiting for more; the time limit in block_on
            // turns that into a test failure.
            while (all.size() < COUNT) {
                batch.clear();
                const size_t n = co_await rx.receive_batch(batch, 2);
                // The test still holds a sender, so the channel is open and a call has to wait for
                // a message rather than return 0.
                EXPECT_GE(n, 1u);
                EXPECT_LE(n, 2u);
                all.insert(all.end(), batch.begin(), batch.end());
            }
            co_return all;
        });
    ASSERT_TRUE(received);
    for (int i = 0; i < COUNT; ++i) ASSERT_EQ((*received)[size_t(i)], i);
}

TEST_F(BoundedChannelTest, BlockingSendWaitsUntilTheReceiverTakesAMessage) {
    auto [sender, receiver] = make_channel<std::string>(1);
    ASSERT_TRUE(sender.send_blocking("first"));
    std::atomic<bool> second_sent = false;
    // The send needs a thread of its own: it blocks on the full queue, and this thread has to be
    // free to receive.
    std::thread gui([&, tx = sender]() mutable {
        EXPECT_TRUE(tx.send_blocking("second"));
        second_sent = true;
    });
    // Gives a send that wrongly returns early the time to show itself. A slow start of the thread
    // cannot make the check below fail.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(second_sent);
    EXPECT_EQ(sender.queued(), 1u);

    std::vector<std::string> batch;
    EXPECT_EQ(receiver.try_receive_batch(batch, 10), 1u);
    ASSERT_TRUE(wait_until([&] { return second_sent.load(); }));
    gui.join();
    // Received messages are appended, so batch holds both once this call returns.
    EXPECT_EQ(receiver.try_receive_batch(batch, 10), 1u);
    EXPECT_EQ(batch, (std::vector<std::string>{"first", "second"}));
}

TEST_F(BoundedChannelTest, ReceiverDrainsQueuedMessagesAfterTheLastSenderIsGone) {
    auto [sender, receiver] = make_channel<int>(10);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(sender.send_blocking(int(i)));
    { auto dropped = std::move(sender); }
    // The block above moved the only sender into a local variable, which was destroyed at its
    // closing brace. The five messages are still queued.
    EXPECT_TRUE(receiver.senders_gone());

    // Five messages in batches of up to 3 come as 3 and 2. The next call returns 0, which ends the
    // loop: the queue is empty and no sender is left to fill it.
    auto batches = block_on(
        *runtime, [rx = std::move(receiver)]() mutable -> asio::awaitable<std::vector<size_t>> {
            std::vector<size_t> sizes;
            std::vector<int> batch;
            while (size_t n = co_await rx.receive_batch(batch, 3)) sizes.push_back(n);
            // batch is not cleared between calls, so it has collected every message.
            EXPECT_EQ(batch, (std::vector<int>{0, 1, 2, 3, 4}));
            co_return sizes;
        });
    EXPECT_EQ(batches, (std::vector<size_t>{3, 2}));
}

TEST_F(BoundedChannelTest, WaitingReceiverWakesWhenTheLastSenderGoes) {
    auto [sender, receiver] = make_channel<int>(10);
    auto done =
        runtime->spawn_async([rx = std::move(receiver)]() mutable -> asio::awaitable<size_t> {
            std::vector<int> batch;
            co_return co_await rx.receive_batch(batch, 10);
        });
    // Time for the coroutine to start and wait on the empty queue. With a sender alive it must not
    // return.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(done.is_ready());
    auto copy = sender;
    { auto dropped = std::move(sender); }
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(done.is_ready()) << "a copy of the sender is still alive";
    { auto dropped = std::move(copy); }
    ASSERT_TRUE(wait_until([&] { return done.is_ready(); }));
    // Zero messages is how a waiting receiver learns that the channel has ended.
    EXPECT_EQ(*done.ready(), 0u);
}

TEST_F(BoundedChannelTest, EverySendFailsOnceTheReceiverIsGone) {
    auto [sender, receiver] = make_channel<int>(1);
    // Takes the only place, so the two sends below have to wait.
    ASSERT_TRUE(sender.send_blocking(1));
    std::thread blocked([tx = sender]() mutable {
        auto status = tx.send_blocking(2);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().to_string(), "channel closed");
    });
    auto waiting = runtime->spawn_async(
        [tx = sender]() mutable -> asio::awaitable<Status> { co_return co_await tx.send(3); });
    // Gives the thread and the coroutine time to start waiting. A send that starts after the
    // receiver is gone fails as well, so the result does not hang on this timing.
    std::this_thread::sleep_for(20ms);
    { auto dropped = std::move(receiver); }
    blocked.join();
    ASSERT_TRUE(wait_until([&] { return waiting.is_ready(); }));
    EXPECT_EQ(waiting.ready()->error().to_string(), "channel closed");

    int value = 4;
    EXPECT_EQ(sender.try_send(value), TrySend::Closed);
    // force_send may pass the bound, but not a closed channel.
    EXPECT_EQ(sender.force_send(5).error().to_string(), "channel closed");
    EXPECT_TRUE(sender.is_closed());
    EXPECT_EQ(sender.queued(), 0u) << "queued messages are freed with the receiver";
}

TEST_F(BoundedChannelTest, ForceSendGoesBeyondTheBoundAndKeepsOrder) {
    auto [sender, receiver] = make_channel<int>(2);
    int value = 1;
    ASSERT_EQ(sender.try_send(value), TrySend::Sent);
    value = 2;
    ASSERT_EQ(sender.try_send(value), TrySend::Sent);
    value = 3;
    EXPECT_EQ(sender.try_send(value), TrySend::Full);
    EXPECT_EQ(value, 3) << "a refused value stays with the caller";
    // Becomes the third message in a channel of 2, behind the ones already queued.
    ASSERT_TRUE(sender.force_send(99));
    EXPECT_EQ(sender.queued(), 3u);

    std::vector<int> batch;
    receiver.try_receive_batch(batch, 10);
    EXPECT_EQ(batch, (std::vector<int>{1, 2, 99}));
}

TEST_F(BoundedChannelTest, OrderHoldsWhileTheQueueGrowsAroundItsEnd) {
    auto [sender, receiver] = make_channel<std::string>(1000);
    std::vector<std::string> received;
    int next = 0;
    // The rounds put in 7, 20, 33, 46, 59 and 72 messages, 237 in all, and take out 5 each. The
    // front of the queue thus moves on while the queue grows, and 207 messages are left for the
    // loop below.
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 7 + round * 13; ++i) ASSERT_TRUE(sender.force_send(std::to_string(next++)));
        receiver.try_receive_batch(received, 5);
    }
    // try_receive_batch does not wait, so 0 means here that the queue is empty; the sender is
    // still alive.
    while (receiver.try_receive_batch(received, 7) > 0) {
    }
    ASSERT_EQ(received.size(), size_t(next));
    for (int i = 0; i < next; ++i) ASSERT_EQ(received[size_t(i)], std::to_string(i));
}

// A message that carries several items and counts them.
struct Bundle {
    size_t items = 0;
};
// The channel uses this as the weight of a message. It is declared after the channel's header, so
// the template can find it only through its argument's namespace, and it has to stay beside
// Bundle.
size_t channel_weight(const Bundle& bundle) { return bundle.items; }

TEST_F(BoundedChannelTest, HeavyMessagesCountTheirWeightAgainstCapacityAndBatches) {
    auto [sender, receiver] = make_channel<Bundle>(10);
    // The weights 4, 4, 1 and 4 add up to 13. Before the last send the queue stands at 9, which is
    // below 10, so the message is taken whole and carries the total past the bound.
    for (const size_t items : {4, 4, 0, 4}) {  // an empty bundle still counts as one
        Bundle bundle{items};
        ASSERT_EQ(sender.try_send(bundle), TrySend::Sent);
    }
    EXPECT_EQ(sender.queued(), 13u) << "a message is taken while below the bound";
    Bundle refused{1};
    // With 13 queued against a bound of 10, even a weight of 1 is refused.
    EXPECT_EQ(sender.try_send(refused), TrySend::Full);

    const auto take = [&](size_t max) {
        std::vector<Bundle> batch;
        receiver.try_receive_batch(batch, max);
        std::vector<size_t> items;
        for (const auto& bundle : batch) items.push_back(bundle.items);
        return items;
    };
    // The first bundle weighs 4 and fits into 6; adding the second would make 8. What stays queued
    // is 13 less 4, so 9.
    EXPECT_EQ(take(6), (std::vector<size_t>{4})) << "the next one would weigh 8";
    EXPECT_EQ(sender.queued(), 9u);
    EXPECT_EQ(take(2), (std::vector<size_t>{4})) << "at least one message, however heavy";
    EXPECT_EQ(take(100), (std::vector<size_t>{0, 4}));
    EXPECT_EQ(sender.queued(), 0u);
}

TEST_F(BoundedChannelTest, ACancelledSendLeavesTheQueueAsItWas) {
    auto [sender, receiver] = make_channel<int>(1);
    ASSERT_TRUE(sender.send_blocking(1));
    auto outcome = block_on(*runtime, [tx = sender]() mutable -> asio::awaitable<int> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
        // The operator ends with whichever side finishes first and cancels the other. The result's
        // index tells which one it was: 0 for the send, 1 for the timer.
        auto result = co_await (tx.send(2) || timer.async_wait(asio::use_awaitable));
        co_return int(result.index());
    });
    EXPECT_EQ(outcome, 1) << "the timer wins while the queue stays full";
    std::vector<int> batch;
    // Asks for up to 10 messages, so a 2 that the cancelled send had left in the queue would turn
    // up here.
    receiver.try_receive_batch(batch, 10);
    EXPECT_EQ(batch, (std::vector<int>{1}));
}

}  // namespace
}  // namespace trelvik
