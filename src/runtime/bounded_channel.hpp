#pragma once
// A bounded multi-producer, single-consumer queue.
//
// - Senders wait for space: asynchronously (`send`), or blocking the calling thread
//   (`send_blocking`). `force_send` ignores the bound; it is for the few control messages a
//   thread sends while it holds a lock that the consumer may need, where waiting could deadlock.
// - The receiver takes batches. When the last sender is gone the receiver still gets every
//   queued message and then sees the end (an empty batch); nothing queued is ever lost.
// - When the receiver is gone, sends fail with "channel closed" and queued messages are freed.
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "runtime/pending_op.hpp"

namespace trelvik {

// The error text of a send to a channel whose receiver is gone.
inline constexpr const char* CHANNEL_CLOSED = "channel closed";

enum class TrySend { Sent, Full, Closed };

namespace detail {

// Any thread, under `mutex`.
template <class T>
struct ChannelState {
    explicit ChannelState(size_t cap) : capacity(cap) {}

    std::mutex mutex;
    std::deque<T> queue;
    const size_t capacity;
    size_t senders = 0;
    bool receiver_alive = true;
    PendingOpPtr<> receive_waiter;
    std::vector<PendingOpPtr<>> send_waiters;
    std::condition_variable space_available;  // for blocking senders
    size_t blocked_senders = 0;

    // Call with the mutex held.
    void wake_receiver() {
        if (receive_waiter) {
            receive_waiter->complete({});
            receive_waiter.reset();
        }
    }
    void wake_senders() {
        for (auto& op : send_waiters) op->complete({});
        send_waiters.clear();
        if (blocked_senders > 0) space_available.notify_all();
    }
    void push(T value) {
        queue.push_back(std::move(value));
        wake_receiver();
    }
};

}  // namespace detail

template <class T>
class ChannelReceiver;

// A sending end; copies are further senders. Any thread.
template <class T>
class ChannelSender {
public:
    ChannelSender(const ChannelSender& other) : state_(other.state_) { attach(); }
    ChannelSender& operator=(const ChannelSender& other) {
        if (this != &other) {
            detach();
            state_ = other.state_;
            attach();
        }
        return *this;
    }
    ChannelSender(ChannelSender&& other) noexcept = default;
    ChannelSender& operator=(ChannelSender&& other) noexcept {
        if (this != &other) {
            detach();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~ChannelSender() { detach(); }

    // Queues the value when there is space; moves from it only when it returns Sent.
    TrySend try_send(T& value) const {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return TrySend::Closed;
        if (state_->queue.size() >= state_->capacity) return TrySend::Full;
        state_->push(std::move(value));
        return TrySend::Sent;
    }

    // Waits for space, then queues the value. Fails when the receiver is gone (before or while
    // waiting) or when the wait is cancelled; the value is dropped then.
    asio::awaitable<Status> send(T value) const {
        while (true) {
            switch (try_send(value)) {
                case TrySend::Sent: co_return Status{};
                case TrySend::Closed: co_return make_error(CHANNEL_CLOSED);
                case TrySend::Full: break;
            }
            auto [ec] = co_await detail::async_pending<>(
                asio::experimental::as_tuple(asio::use_awaitable), [this](auto op) {
                    std::lock_guard lock(state_->mutex);
                    if (!state_->receiver_alive || state_->queue.size() < state_->capacity) {
                        op->complete({});
                        return;
                    }
                    detail::prune_done(state_->send_waiters);
                    state_->send_waiters.push_back(std::move(op));
                });
            if (ec) co_return make_error(ec.message());
        }
    }

    // Blocks the calling thread until there is space. Not for runtime threads.
    Status send_blocking(T value) const {
        std::unique_lock lock(state_->mutex);
        ++state_->blocked_senders;
        state_->space_available.wait(lock, [&] {
            return !state_->receiver_alive || state_->queue.size() < state_->capacity;
        });
        --state_->blocked_senders;
        if (!state_->receiver_alive) return make_error(CHANNEL_CLOSED);
        state_->push(std::move(value));
        return {};
    }

    // Queues the value at once, beyond the bound if need be. Fails only when the receiver is gone.
    Status force_send(T value) const {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return make_error(CHANNEL_CLOSED);
        state_->push(std::move(value));
        return {};
    }

    // Messages queued and not yet taken by the receiver.
    size_t queued() const {
        std::lock_guard lock(state_->mutex);
        return state_->queue.size();
    }
    size_t capacity() const { return state_->capacity; }
    bool is_closed() const {
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

private:
    template <class U>
    friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel(size_t capacity);
    explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state)
        : state_(std::move(state)) {
        attach();
    }
    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        if (--state_->senders == 0) state_->wake_receiver();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// The single receiving end. Used by one task at a time.
template <class T>
class ChannelReceiver {
public:
    ChannelReceiver(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(const ChannelReceiver&) = delete;
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~ChannelReceiver() { close(); }

    // Moves up to `max` queued messages to the end of `out` without waiting; returns how many.
    size_t try_receive_batch(std::vector<T>& out, size_t max) {
        std::lock_guard lock(state_->mutex);
        return take(out, max);
    }

    // Waits until at least one message is queued, then moves up to `max` of them to the end of
    // `out`. Returns 0 once every sender is gone and the queue is empty, or when cancelled.
    asio::awaitable<size_t> receive_batch(std::vector<T>& out, size_t max) {
        while (true) {
            {
                std::lock_guard lock(state_->mutex);
                if (!state_->queue.empty()) co_return take(out, max);
                if (state_->senders == 0) co_return 0;
            }
            auto [ec] = co_await detail::async_pending<>(
                asio::experimental::as_tuple(asio::use_awaitable), [this](auto op) {
                    std::lock_guard lock(state_->mutex);
                    if (!state_->queue.empty() || state_->senders == 0) {
                        op->complete({});
                        return;
                    }
                    state_->receive_waiter = std::move(op);
                });
            if (ec) co_return 0;
        }
    }

    size_t queued() const {
        std::lock_guard lock(state_->mutex);
        return state_->queue.size();
    }
    // Whether every sender is gone (queued messages may remain).
    bool senders_gone() const {
        std::lock_guard lock(state_->mutex);
        return state_->senders == 0;
    }

private:
    template <class U>
    friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel(size_t capacity);
    explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state)
        : state_(std::move(state)) {}

    // Call with the mutex held.
    size_t take(std::vector<T>& out, size_t max) {
        auto& queue = state_->queue;
        const size_t count = std::min(max, queue.size());
        if (count == 0) return 0;
        out.reserve(out.size() + count);
        for (size_t i = 0; i < count; ++i) {
            out.push_back(std::move(queue.front()));
            queue.pop_front();
        }
        if (!state_->send_waiters.empty() || state_->blocked_senders > 0) state_->wake_senders();
        return count;
    }

    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
            state_->wake_senders();
        }
        // `dropped` frees the messages outside the lock.
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// Creates a channel that holds at most `capacity` messages (beyond forced ones).
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace trelvik
