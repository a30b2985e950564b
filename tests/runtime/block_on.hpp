#pragma once
// Test helpers: run a coroutine on a runtime and wait for it from the test's thread, and wait
// for a condition, both with a bound.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "runtime/runtime.hpp"

namespace trelvik::testing {

inline constexpr auto WAIT_LIMIT = std::chrono::seconds(20);

// Polls `condition` every millisecond until it holds or the limit passes; returns whether it held.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::steady_clock::duration limit = WAIT_LIMIT) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs `job` (returning asio::awaitable<T>) on the runtime and returns its value, or nothing
// (with a test failure) when it does not finish in time.
template <class Job>
auto block_on(Runtime& runtime, Job job)
    -> std::optional<typename std::invoke_result_t<Job&>::value_type> {
    auto promise = runtime.spawn_async(std::move(job));
    if (!wait_until([&] { return promise.is_ready(); })) {
        ADD_FAILURE() << "the task did not finish in time";
        return std::nullopt;
    }
    return std::move(*promise.ready());
}

}  // namespace trelvik::testing
