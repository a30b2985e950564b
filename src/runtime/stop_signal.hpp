#pragma once
// The one stop signal of an open log: its owner holds the `StopSource`; every task the log
// started (readers, follower, processor) holds a `StopToken` and ends once it reports the stop.
// Dropping the source is a stop too, so an owner that goes away can never leave a task running.
#include <asio/awaitable.hpp>
#include <utility>

#include "runtime/watch.hpp"

namespace trelvik {

// Copies are independent; one task uses a token at a time. Any thread.
class StopToken {
public:
    // Whether the stop came (or the source is gone).
    bool stop_requested() const {
        if (const Result<bool> changed = watch_.has_changed(); !changed || *changed) return true;
        return watch_.borrow();
    }

    // Returns once the stop came (at once when it has). Meant to be raced against the task's
    // own wait with `||`.
    asio::awaitable<void> stopped() {
        while (!watch_.borrow()) {
            // Kept in a named value: g++ 12 miscompiles a co_await inside a condition.
            const Status changed = co_await watch_.changed();
            if (!changed) co_return;  // the source is gone
        }
    }

    // The underlying watch, for code that registers a waiter itself.
    const WatchReceiver<bool>& watch() const { return watch_; }

private:
    friend class StopSource;
    explicit StopToken(WatchReceiver<bool> watch) : watch_(std::move(watch)) {}
    WatchReceiver<bool> watch_;
};

// The owning side. Not copyable; any thread.
class StopSource {
public:
    StopSource() = default;
    StopSource(StopSource&& other) noexcept
        : sender_(std::move(other.sender_)),
          own_(std::move(other.own_)),
          stopped_(std::exchange(other.stopped_, true)) {}
    StopSource& operator=(StopSource&& other) noexcept {
        if (this != &other) {
            request_stop();
            sender_ = std::move(other.sender_);
            own_ = std::move(other.own_);
            stopped_ = std::exchange(other.stopped_, true);
        }
        return *this;
    }
    ~StopSource() { request_stop(); }

    // Raises the signal; every token reports it from now on. Repeated calls do nothing.
    void request_stop() {
        if (stopped_) return;
        stopped_ = true;
        (void)sender_.send(true);  // never fails: the source's own receiver is always there
    }
    bool stop_requested() const { return stopped_; }

    StopToken token() const { return StopToken(sender_.subscribe()); }

private:
    WatchSender<bool> sender_{false};
    // Keeps the signal's value stored for tokens made after the stop.
    WatchReceiver<bool> own_ = sender_.subscribe();
    bool stopped_ = false;
};

}  // namespace trelvik
