/*
 * Polls a condition from the calling thread until it holds or the time is up. The condition is
 * checked before the clock, so one that already holds succeeds even with a limit of zero.
 */
#include "support/wait.hpp"

#include <thread>

namespace trelvik::testing {

bool wait_until(const std::function<bool()>& condition, std::chrono::steady_clock::duration limit,
                std::chrono::steady_clock::duration poll) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace trelvik::testing
