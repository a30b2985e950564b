#pragma once
// A periodic timer. The first tick completes at once; a tick that was missed because the owner
// was busy is delivered at once, so the ticks space work out but never drop a period.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>

namespace trelvik {

// One task at a time.
class Interval {
public:
    Interval(asio::any_io_executor executor, std::chrono::steady_clock::duration period);

    // Waits for the next tick; ends early (without error) when cancelled.
    asio::awaitable<void> tick();

private:
    asio::steady_timer timer_;
    std::chrono::steady_clock::duration period_;
    std::chrono::steady_clock::time_point next_;
};

}  // namespace trelvik
