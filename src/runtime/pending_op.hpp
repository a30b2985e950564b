#pragma once
// The building block of the runtime's own awaitable operations (channel, watch, blocking jobs):
// an operation that is completed exactly once, either by the event it waits for or by a
// cancellation (for example the losing side of `a || b`).
#include <algorithm>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace trelvik::detail {

// Any thread: the first call of `complete` wins, later calls do nothing.
template <class... Args>
class PendingOp {
public:
    using Completion = std::move_only_function<void(std::error_code, Args...)>;

    explicit PendingOp(Completion completion) : completion_(std::move(completion)) {}

    // Completes the operation unless that happened before; returns whether this call did.
    // The completion only posts the waiter's handler, so calling this under a lock is safe.
    template <class... Values>
    bool complete(std::error_code ec, Values&&... values) {
        Completion completion;
        {
            std::lock_guard lock(mutex_);
            if (!completion_) return false;
            completion = std::move(completion_);
            completion_ = nullptr;
        }
        completion(ec, std::forward<Values>(values)...);
        return true;
    }

    bool done() const {
        std::lock_guard lock(mutex_);
        return !completion_;
    }

private:
    mutable std::mutex mutex_;
    Completion completion_;
};

template <class... Args>
using PendingOpPtr = std::shared_ptr<PendingOp<Args...>>;

// The arguments of a cancelled operation. Out of line: g++ 12 otherwise warns about moving a
// default-constructed optional<expected<...>> ("may be used uninitialized"), which is harmless.
template <class... Args>
[[gnu::noinline]] std::tuple<Args...> aborted_arguments() {
    return std::tuple<Args...>{};
}

// Drops the operations of a waiter list that were completed (cancelled) meanwhile.
template <class... Args>
void prune_done(std::vector<PendingOpPtr<Args...>>& waiters) {
    std::erase_if(waiters, [](const auto& op) { return op->done(); });
}

// Starts an operation with the completion signature void(std::error_code, Args...). `start`
// receives the pending operation and either completes it at once or keeps it to complete it
// later. The handler always runs on its own executor (posted, never inline), and a cancellation
// request through the handler's slot completes the operation with `operation_aborted` and
// default-constructed arguments.
//
// `start` must be trivially destructible (capture pointers, not owning objects): g++ 12
// destroys the by-value arguments of a use_awaitable initiation twice.
template <class... Args, class Token, class Start>
auto async_pending(Token&& token, Start&& start) {
    static_assert(std::is_trivially_destructible_v<std::decay_t<Start>>,
                  "capture pointers in the start function (see above)");
    return asio::async_initiate<Token, void(std::error_code, Args...)>(
        [](auto handler, auto start_op) {
            auto executor = asio::get_associated_executor(handler);
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto op = std::make_shared<PendingOp<Args...>>(
                [handler = std::move(handler), executor](std::error_code ec, Args... args) mutable {
                    asio::post(executor, [handler = std::move(handler), ec,
                                          ... args = std::move(args)]() mutable {
                        std::move(handler)(ec, std::move(args)...);
                    });
                });
            if (slot.is_connected()) {
                slot.assign([weak =
                                 std::weak_ptr<PendingOp<Args...>>(op)](asio::cancellation_type) {
                    auto pending = weak.lock();
                    if (!pending) return;
                    std::apply(
                        [&](auto&&... values) {
                            pending->complete(asio::error::operation_aborted, std::move(values)...);
                        },
                        aborted_arguments<Args...>());
                });
            }
            start_op(std::move(op));
        },
        token, std::forward<Start>(start));
}

// Completes with `token` once `inbox->ready()` holds: at once when it already does, else when a
// producer wakes the waiter it stores. `Inbox` has a `mutex`, `ready()` and a `PendingOpPtr<>
// waiter`; producers change it, and call `wake_pending(waiter)`, under that mutex.
template <class Inbox, class Token>
auto async_wait_ready(Inbox* inbox, Token&& token) {
    return async_pending<>(std::forward<Token>(token), [inbox](auto op) {
        std::lock_guard lock(inbox->mutex);
        if (inbox->ready()) {
            op->complete({});
            return;
        }
        inbox->waiter = std::move(op);
    });
}

// Completes the waiter stored by `async_wait_ready`, if there is one.
inline void wake_pending(PendingOpPtr<>& waiter) {
    if (!waiter) return;
    waiter->complete({});
    waiter.reset();
}

}  // namespace trelvik::detail
