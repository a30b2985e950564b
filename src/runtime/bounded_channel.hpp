#pragma once
// A bounded multi-producer, single-consumer queue.
//
// - Senders wait for space: asynchronously (`send`), or blocking the calling thread
//   (`send_blocking`). `force_send` ignores the bound; it is for the few control messages a
//   thread sends while it holds a lock that the consumer may need, where waiting could deadlock.
// - The receiver takes batches. When the last sender is gone the receiver still gets every
//   queued message and then sees the end (an empty batch); nothing queued is ever lost.
// - A message counts as one against the capacity and a batch's size, unless its type says
//   otherwise with a `channel_weight(const T&)` found by argument-dependent lookup (a message
//   that carries many items counts them).
// - When the receiver is gone, sends fail with "channel closed" and queued messages are freed.
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <concepts>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "runtime/pending_op.hpp"
#include "runtime/rw_lock.hpp"

namespace trelvik {

// The error text of a send to a channel whose receiver is gone.
inline constexpr const char* CHANNEL_CLOSED = "channel closed";

enum class TrySend { Sent, Full, Closed };

namespace detail {

// A message's share of the capacity: at least one.
template <class T>
size_t weight_of(const T& value) {
    if constexpr (requires { { channel_weight(value) } -> std::convertible_to<size_t>; })
        return std::max<size_t>(1, channel_weight(value));
    else
        return 1;
}

// A first-in first-out queue on a growable ring of slots. Unlike std::deque, whose nodes hold
// only two or three large messages each, it allocates nothing once it has grown to its working
// size, and a taken-over ring is handed back empty with its slots. T must be default
// constructible and move assignable; a popped slot keeps a moved-from value.
template <class T>
class RingQueue {
public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& front() { return slots_[head_]; }
    void pop_front() {
        head_ = (head_ + 1) & (slots_.size() - 1);
        --size_;
    }
    void push_back(T value) {
        if (size_ == slots_.size()) grow();
        slots_[(head_ + size_) & (slots_.size() - 1)] = std::move(value);
        ++size_;
    }
    // Drops the queued values (the slots stay).
    void clear() {
        while (!empty()) {
            front() = T();
            pop_front();
        }
        head_ = 0;
    }
    void swap(RingQueue& other) noexcept {
        slots_.swap(other.slots_);
        std::swap(head_, other.head_);
        std::swap(size_, other.size_);
    }

private:
    void grow() {
        std::vector<T> larger(std::max<size_t>(16, slots_.size() * 2));
        for (size_t i = 0; i < size_; ++i)
            larger[i] = std::move(slots_[(head_ + i) & (slots_.size() - 1)]);
        slots_.swap(larger);
        head_ = 0;
    }

    std::vector<T> slots_;  // a power of two in size
    size_t head_ = 0;
    size_t size_ = 0;
};

// Any thread, under `mutex`. Every critical section is short (no loop over messages), and the
// lock spins briefly before it sleeps, so that senders on several threads rarely sleep.
template <class T>
struct ChannelState {
    explicit ChannelState(size_t cap) : capacity(cap) {}

    RwLock mutex;  // used exclusively
    RingQueue<T> queue;
    size_t weight = 0;  // of the messages in `queue`
    size_t held = 0;    // the weight taken over by the receiver and not yet handed out
    const size_t capacity;
    size_t senders = 0;
    bool receiver_alive = true;
    PendingOpPtr<> receive_waiter;
    std::vector<PendingOpPtr<>> send_waiters;
    std::condition_variable_any space_available;  // for blocking senders
    size_t blocked_senders = 0;

    size_t queued() const { return weight + held; }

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
        weight += weight_of(value);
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
        if (state_->queued() >= state_->capacity) return TrySend::Full;
        state_->push(std::move(value));
        return TrySend::Sent;
    }

    // Waits for space, then queues the value. Fails when the receiver is gone (before or while
    // waiting) or when the wait is cancelled; the value is dropped then.
    asio::awaitable<Status> send(T value) const {
        // Taken over at once: g++ 12 destroys a temporary argument written inside the co_await
        // expression a second time, which is harmless only once it has been moved from. Still,
        // pass a named value (`co_await tx.send(std::move(message))`).
        T message(std::move(value));
        while (true) {
            switch (try_send(message)) {
                case TrySend::Sent:
                    co_return Status{};
                case TrySend::Closed:
                    co_return make_error(CHANNEL_CLOSED);
                case TrySend::Full:
                    break;
            }
            auto [ec] = co_await detail::async_pending<>(
                asio::experimental::as_tuple(asio::use_awaitable), [this](auto op) {
                    {
                        std::lock_guard lock(state_->mutex);
                        if (state_->receiver_alive && state_->queued() >= state_->capacity) {
                            detail::prune_done(state_->send_waiters);
                            state_->send_waiters.push_back(std::move(op));
                            return;
                        }
                    }
                    // Outside the lock: the task may resume at once elsewhere and release it.
                    op->complete({});
                });
            if (ec) co_return make_error(ec.message());
        }
    }

    // Blocks the calling thread until there is space. Not for runtime threads.
    Status send_blocking(T value) const {
        std::unique_lock lock(state_->mutex);
        ++state_->blocked_senders;
        state_->space_available.wait(lock, [&] {
            return !state_->receiver_alive || state_->queued() < state_->capacity;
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

    // The weight of the messages queued and not yet handed to the receiver's task.
    size_t queued() const {
        std::lock_guard lock(state_->mutex);
        return state_->queued();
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
            taken_ = std::move(other.taken_);
            taken_weight_ = std::exchange(other.taken_weight_, 0);
        }
        return *this;
    }
    ~ChannelReceiver() { close(); }

    // Moves queued messages weighing up to `max` together (at least one message) to the end of
    // `out` without waiting; returns how many.
    size_t try_receive_batch(std::vector<T>& out, size_t max) { return take(out, max); }

    // Waits until at least one message is queued, then moves messages weighing up to `max`
    // together (at least one) to the end of `out`. Returns 0 once every sender is gone and the queue is empty, or when cancelled.
    asio::awaitable<size_t> receive_batch(std::vector<T>& out, size_t max) {
        while (true) {
            if (const size_t count = take(out, max)) co_return count;
            {
                std::lock_guard lock(state_->mutex);
                if (!state_->queue.empty()) continue;
                if (state_->senders == 0) co_return 0;
            }
            auto [ec] = co_await detail::async_pending<>(
                asio::experimental::as_tuple(asio::use_awaitable), [this](auto op) {
                    {
                        std::lock_guard lock(state_->mutex);
                        if (state_->queue.empty() && state_->senders > 0) {
                            state_->receive_waiter = std::move(op);
                            return;
                        }
                    }
                    // Outside the lock: the task may resume at once elsewhere and release it.
                    op->complete({});
                });
            if (ec) co_return 0;
        }
    }

    size_t queued() const {
        std::lock_guard lock(state_->mutex);
        return state_->queued();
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

    // Takes the whole queue over at once (they stay counted as queued until handed out), then
    // hands out messages weighing up to `max` outside the lock.
    size_t take(std::vector<T>& out, size_t max) {
        if (taken_.empty()) {
            std::lock_guard lock(state_->mutex);
            if (state_->queue.empty()) return 0;
            taken_.swap(state_->queue);
            taken_weight_ = state_->weight;
            state_->weight = 0;
            state_->held = taken_weight_;
        }
        size_t count = 0;
        size_t handed = 0;
        while (!taken_.empty() && handed < max) {
            const size_t weight = detail::weight_of(taken_.front());
            if (count > 0 && handed + weight > max) break;
            out.push_back(std::move(taken_.front()));
            taken_.pop_front();
            handed += weight;
            ++count;
        }
        taken_weight_ -= handed;
        std::lock_guard lock(state_->mutex);
        state_->held = taken_weight_;
        if (!state_->send_waiters.empty() || state_->blocked_senders > 0) state_->wake_senders();
        return count;
    }

    void close() {
        if (!state_) return;
        detail::RingQueue<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
            state_->weight = 0;
            state_->held = 0;
            state_->wake_senders();
        }
        // The messages are freed outside the lock.
        taken_.clear();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
    detail::RingQueue<T> taken_;  // taken over from the queue, in order, not yet handed out
    size_t taken_weight_ = 0;     // their weight
};

// Creates a channel that holds at most `capacity` messages (beyond forced ones).
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace trelvik
