#include "runtime/interval.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace trelvik {

Interval::Interval(asio::any_io_executor executor, std::chrono::steady_clock::duration period)
    : timer_(std::move(executor)), period_(period), next_(std::chrono::steady_clock::now()) {}

asio::awaitable<void> Interval::tick() {
    timer_.expires_at(next_);
    // The deadline advances by whole periods from the previous one, not from now: ticks that
    // are due already complete immediately, one per missed period.
    next_ += period_;
    co_await timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace trelvik
