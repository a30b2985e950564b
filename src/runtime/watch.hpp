#pragma once
// A latest-value broadcast cell (used as the stop signal of a stream set). One sender, any
// number of receivers; every receiver remembers the version it saw last, so a receiver that was
// not waiting when the value changed still sees the change the next time it waits.
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <vector>

#include "base/result.hpp"
#include "runtime/pending_op.hpp"

namespace trelvik {

// The error text of a watch whose other side is gone.
inline constexpr const char* WATCH_CLOSED = "channel closed";

namespace detail {

// Any thread, under `mutex`.
template <class T>
struct WatchState {
    explicit WatchState(T initial) : value(std::move(initial)) {}

    std::mutex mutex;
    T value;
    uint64_t version = 0;
    size_t receivers = 0;
    bool sender_alive = true;
    std::vector<PendingOpPtr<>> waiters;

    // Call with the mutex held; the completions only post handlers.
    void wake_all() {
        for (auto& op : waiters) op->complete({});
        waiters.clear();
    }
};

}  // namespace detail

template <class T>
class WatchSender;

// One receiver; copies are independent receivers that start at the same seen version.
// A receiver object is used by one task at a time.
template <class T>
class WatchReceiver {
public:
    WatchReceiver(const WatchReceiver& other) : state_(other.state_), seen_(other.seen_) {
        attach();
    }
    WatchReceiver& operator=(const WatchReceiver& other) {
        if (this != &other) {
            detach();
            state_ = other.state_;
            seen_ = other.seen_;
            attach();
        }
        return *this;
    }
    WatchReceiver(WatchReceiver&& other) noexcept
        : state_(std::move(other.state_)), seen_(other.seen_) {}
    WatchReceiver& operator=(WatchReceiver&& other) noexcept {
        if (this != &other) {
            detach();
            state_ = std::move(other.state_);
            seen_ = other.seen_;
        }
        return *this;
    }
    ~WatchReceiver() { detach(); }

    // The current value.
    T borrow() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    // Whether a value newer than the last seen one exists; an error when there is none and
    // the sender is gone.
    Result<bool> has_changed() const {
        std::lock_guard lock(state_->mutex);
        if (state_->version != seen_) return true;
        if (!state_->sender_alive) return make_error(WATCH_CLOSED);
        return false;
    }

    // Waits until a value newer than the last seen one exists and marks it seen. Fails when the
    // sender is gone without such a value, or when the wait is cancelled.
    asio::awaitable<Status> changed() {
        while (true) {
            {
                std::lock_guard lock(state_->mutex);
                if (state_->version != seen_) {
                    seen_ = state_->version;
                    co_return Status{};
                }
                if (!state_->sender_alive) co_return make_error(WATCH_CLOSED);
            }
            auto [ec] = co_await detail::async_pending<>(
                asio::experimental::as_tuple(asio::use_awaitable),
                [this](auto op) { wait_for_change(std::move(op)); });
            if (ec) co_return make_error(ec.message());
        }
    }

    // Completes `waiter` (without error) once a value newer than the last seen one exists or
    // the sender is gone, at once when that is so already; the change is not marked seen. A
    // waiter that its owner completed meanwhile (e.g. with an error, to withdraw it) is dropped.
    void wait_for_change(detail::PendingOpPtr<> waiter) const {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->version == seen_ && state_->sender_alive) {
                detail::prune_done(state_->waiters);
                state_->waiters.push_back(std::move(waiter));
                return;
            }
        }
        // Completed outside the lock: the waiting task may resume at once on another thread
        // and release the cell.
        waiter->complete({});
    }

private:
    friend class WatchSender<T>;
    explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state)
        : state_(std::move(state)) {
        std::lock_guard lock(state_->mutex);
        seen_ = state_->version;
        ++state_->receivers;
    }
    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->receivers;
    }
    void detach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        --state_->receivers;
    }

    std::shared_ptr<detail::WatchState<T>> state_;
    uint64_t seen_ = 0;
};

// The single sending side. Dropping it ends every receiver's wait with an error.
// Any thread.
template <class T>
class WatchSender {
public:
    explicit WatchSender(T initial)
        : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
    WatchSender(const WatchSender&) = delete;
    WatchSender& operator=(const WatchSender&) = delete;
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~WatchSender() { close(); }

    // Stores the value and wakes every waiting receiver. Fails, storing nothing, when no
    // receiver is left.
    Status send(T value) {
        std::lock_guard lock(state_->mutex);
        if (state_->receivers == 0) return make_error(WATCH_CLOSED);
        state_->value = std::move(value);
        ++state_->version;
        state_->wake_all();
        return {};
    }

    WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_); }

private:
    void close() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->sender_alive = false;
        state_->wake_all();
    }

    std::shared_ptr<detail::WatchState<T>> state_;
};

}  // namespace trelvik
