#include "runtime/interval.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace trelvik {

Interval::Interval(asio::any_io_executor executor, std::chrono::steady_clock::duration period)
    : timer_(std::move(executor)), period_(period), next_(std::chrono::steady_clock::now()) {}

asio::awaitable<void> Interval::tick() {
    // The deadline advances by whole periods from the previous one, not from now: ticks that
    // are due already complete immediately, one per missed period.
    const auto deadline = next_;
    next_ += period_;
    if (deadline <= std::chrono::steady_clock::now()) co_return;  // no need to arm the timer
    timer_.expires_at(deadline);
    co_await timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace trelvik
