/*
 * Checks a cell whose sender publishes values to subscribed receivers, and the stop signal with
 * its source and tokens. A receiver subscribes, awaits changed() and then borrows the current
 * value; a send or the loss of the sender ends that wait. The tests start waits on a two-worker
 * runtime while the test thread plays the sender, with short sleeps so that the waits are usually
 * pending when the event comes.
 */
#include "runtime/watch.hpp"
#include "runtime/stop_signal.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "block_on.hpp"

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using asio::experimental::awaitable_operators::operator||;
using testing::block_on;
using testing::wait_until;

class WatchTest : public ::testing::Test {
protected:
    std::unique_ptr<Runtime> runtime = Runtime::create({.worker_threads = 2}).value();
};

TEST_F(WatchTest, AReceiverThatWasNotWaitingStillSeesTheChange) {
    WatchSender<bool> stop(false);
    auto receiver = stop.subscribe();
    // The send comes before any wait, so the receiver must find the change from what it remembers
    // having seen, not from a wake-up.
    ASSERT_TRUE(stop.send(true));
    EXPECT_EQ(receiver.has_changed(), true);
    auto seen = block_on(*runtime, [&]() -> asio::awaitable<bool> {
        auto status = co_await receiver.changed();
        co_return status.has_value() && receiver.borrow();
    });
    EXPECT_EQ(seen, true);
    EXPECT_EQ(receiver.has_changed(), false) << "the change was marked seen";
}

TEST_F(WatchTest, EveryReceiverWakesOnASend) {
    WatchSender<int> cell(0);
    std::vector<Promise<int>> waits;
    for (int i = 0; i < 3; ++i) {
        // The subscription is made here on the test thread, before the send, so a job that starts
        // late still finds the change. The closure owns its receiver, and mutable lets it call
        // changed().
        waits.push_back(
            runtime->spawn_async([rx = cell.subscribe()]() mutable -> asio::awaitable<int> {
                auto status = co_await rx.changed();
                co_return status ? rx.borrow() : -1;
            }));
    }
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(cell.send(7));
    for (auto& wait : waits) {
        ASSERT_TRUE(wait_until([&] { return wait.is_ready(); }));
        EXPECT_EQ(*wait.ready(), 7);
    }
}

TEST_F(WatchTest, SendWithoutReceiversFailsAndDroppedSenderEndsWaits) {
    WatchSender<bool> lonely(false);
    // Nothing has subscribed to this sender, so the send has nobody to reach and reports an error.
    auto status = lonely.send(true);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().to_string(), "channel closed");

    auto sender = std::make_unique<WatchSender<bool>>(false);
    auto wait =
        runtime->spawn_async([rx = sender->subscribe()]() mutable -> asio::awaitable<Status> {
            co_return co_await rx.changed();
        });
    std::this_thread::sleep_for(20ms);
    // Destroying the sender must end the pending wait with an error instead of leaving it
    // suspended for good.
    sender.reset();
    ASSERT_TRUE(wait_until([&] { return wait.is_ready(); }));
    EXPECT_EQ(wait.ready()->error().to_string(), "channel closed");
}

TEST_F(WatchTest, AWaitThatLosesARaceIsCancelledAndLaterChangesStillArrive) {
    WatchSender<bool> stop(false);
    auto receiver = stop.subscribe();
    auto first = block_on(*runtime, [&]() -> asio::awaitable<size_t> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 10ms);
        // The operator resumes when one side finishes and cancels the other. Nothing has been
        // sent, so only the timer can win, and it is the second operand: index 1.
        auto winner = co_await (receiver.changed() || timer.async_wait(asio::use_awaitable));
        co_return winner.index();
    });
    EXPECT_EQ(first, 1u);
    ASSERT_TRUE(stop.send(true));
    // The cancelled wait must not have used up anything: the same receiver still reports the value
    // sent after the race.
    auto second = block_on(*runtime, [&]() -> asio::awaitable<bool> {
        co_return (co_await receiver.changed()).has_value();
    });
    EXPECT_EQ(second, true);
}

// A stop raised before, during or by dropping the source ends every token's wait; a task that
// looks only later still sees it.
TEST_F(WatchTest, StopSignalReachesEveryTokenHoweverItIsRaised) {
    for (const bool drop_source : {false, true}) {
        auto source = std::make_unique<StopSource>();
        // This token is not awaited until after the stop, and in the second round its source is
        // already destroyed by then.
        StopToken early = source->token();
        auto waiting = runtime->spawn_async([token = source->token()]() mutable
                                            -> asio::awaitable<bool> {
            co_await token.stopped();
            co_return token.stop_requested();
        });
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(early.stop_requested());
        if (drop_source)
            source.reset();
        else
            source->request_stop();
        ASSERT_TRUE(wait_until([&] { return waiting.is_ready(); })) << drop_source;
        EXPECT_TRUE(*waiting.ready()) << drop_source;
        EXPECT_TRUE(early.stop_requested()) << drop_source;
        // The stop has already happened, so this wait must return at once rather than expect a
        // further signal.
        const std::optional<bool> late = block_on(*runtime, [&]() -> asio::awaitable<bool> {
            co_await early.stopped();
            co_return true;
        });
        EXPECT_EQ(late, true) << drop_source;
    }
    // Here the order is reversed: the stop is raised first and the token is taken afterwards.
    StopSource raised;
    raised.request_stop();
    EXPECT_TRUE(raised.token().stop_requested()) << "a token made after the stop";
}

}  // namespace
}  // namespace trelvik
