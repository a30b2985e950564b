#pragma once
// Test helper: run a coroutine on a runtime and wait for it from the test's thread, with a bound.
#include <gtest/gtest.h>

#include <optional>

#include "runtime/runtime.hpp"
#include "support/wait.hpp"

namespace trelvik::testing {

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
