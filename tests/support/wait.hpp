#pragma once
// Waiting from a test's thread for an event of the program, with a bound, by polling a condition.
#include <chrono>
#include <functional>

namespace trelvik::testing {

// How long a test waits for an event before it fails.
inline constexpr auto WAIT_LIMIT = std::chrono::seconds(20);

// Checks `condition` every `poll` until it holds or `limit` has passed; returns whether it held.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::steady_clock::duration limit = WAIT_LIMIT,
                std::chrono::steady_clock::duration poll = std::chrono::milliseconds(1));

}  // namespace trelvik::testing
