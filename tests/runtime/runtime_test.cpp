/*
 * Exercises the runtime from outside: sizing of its worker pool, jobs spawned with and without a
 * kept promise, blocking work moved to a separate pool, interval ticks, and the CPU limit computed
 * from cgroup files. Each runtime test builds its own `Runtime`, so no worker or task count
 * carries over between tests. Coroutines are either spawned and observed by polling with
 * `wait_until`, or driven to their result by `block_on`, whose outcome is checked before it is
 * dereferenced. The cgroup test needs no runtime: it passes a temporary directory and the text of
 * the process's cgroup file as arguments.
 */
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <atomic>
#include <set>

#include "block_on.hpp"
#include "runtime/interval.hpp"
#include "support/temp_dir.hpp"

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using testing::block_on;
using testing::wait_until;

TEST(RuntimeTest, WorkersFollowTheOptionsOrTheAvailableCpus) {
    auto fixed = Runtime::create({.worker_threads = 3});
    ASSERT_TRUE(fixed);
    EXPECT_EQ((*fixed)->worker_count(), 3u);
    auto automatic = Runtime::create();
    ASSERT_TRUE(automatic);
    EXPECT_EQ((*automatic)->worker_count(), available_parallelism());
    EXPECT_GE(available_parallelism(), 1u);
}

TEST(RuntimeTest, PromiseIsEmptyWhileTheJobRunsAndHoldsTheValueAfterwards) {
    auto runtime = Runtime::create({.worker_threads = 2}).value();
    std::atomic<bool> release = false;
    auto promise = runtime->spawn_async([&]() -> asio::awaitable<std::string> {
        // Holds the job open until the test sets the flag. Waiting on a timer suspends the
        // coroutine between checks, so the worker thread stays free for other work.
        while (!release) {
            asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
            co_await timer.async_wait(asio::use_awaitable);
        }
        co_return "done";
    });
    // Gives the job time to start, so that the null check normally sees a running job. The check
    // also holds if the job has not started yet, because only `release` lets it finish.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(promise.ready(), nullptr);
    release = true;
    ASSERT_TRUE(wait_until([&] { return promise.is_ready(); }));
    EXPECT_EQ(*promise.ready(), "done");
    EXPECT_EQ(*promise.ready(), "done") << "polling again still sees the value";
}

TEST(RuntimeTest, AJobWhosePromiseWasDroppedStillRunsToTheEnd) {
    auto runtime = Runtime::create({.worker_threads = 2}).value();
    std::atomic<bool> finished = false;
    {
        auto dropped = runtime->spawn_async([&]() -> asio::awaitable<int> {
            asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
            co_await timer.async_wait(asio::use_awaitable);
            finished = true;
            co_return 1;
        });
    }
    ASSERT_TRUE(wait_until([&] { return finished.load(); }));
    // `finished` is set before the coroutine returns, so the task may still be counted when the
    // first wait ends. The count therefore has to be waited for too, not read once.
    ASSERT_TRUE(wait_until([&] { return runtime->live_tasks() == 0; }));
}

TEST(RuntimeTest, BlockingWorkRunsOffTheWorkerThreads) {
    auto runtime = Runtime::create({.worker_threads = 1, .blocking_threads = 2}).value();
    const std::string label(64, 'x');  // owned by the job: freed exactly once
    auto ids =
        block_on(*runtime, [&]() -> asio::awaitable<std::pair<std::thread::id, std::string>> {
            // The label is captured by value, so the job carries its own string to the other
            // thread. The thread id is taken inside the job and so names the thread that really
            // ran it.
            auto job = [label] { return std::pair{std::this_thread::get_id(), label}; };
            const auto pool = runtime->blocking_executor();
            auto result = co_await spawn_blocking(pool, std::move(job));
            // `EXPECT_NE` fits here where an `ASSERT_` macro would not compile: those leave the
            // function with a plain `return`, which a coroutine does not allow.
            EXPECT_NE(result->first, std::this_thread::get_id());
            co_return std::move(*result);
        });
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->second, label);
}

// A job that throws gives its caller an error with the exception's message; a job returning a
// Result passes its own error on unchanged.
TEST(RuntimeTest, BlockingJobFailuresArriveAsErrors) {
    // With one blocking thread, the jobs after the two throws also show that an exception does not
    // stop the pool from taking work.
    auto runtime = Runtime::create({.worker_threads = 1, .blocking_threads = 1}).value();
    const auto pool = runtime->blocking_executor();
    auto results = block_on(*runtime, [&]() -> asio::awaitable<std::vector<std::string>> {
        auto throwing = []() -> int { throw std::runtime_error("disk on fire"); };
        // An `int` is not a `std::exception` and has no message, so the expected text is the bare
        // "a background job failed", without a colon or detail.
        auto throwing_void = [] { throw 42; };
        // The job's own error arrives without the "a background job failed" prefix, which tells it
        // apart from a thrown exception.
        auto failing = []() -> Result<int> { return make_error("no such file"); };
        auto fine = [] { return 7; };
        std::vector<std::string> out;
        const auto thrown = co_await spawn_blocking(pool, std::move(throwing));
        out.push_back(thrown ? "value" : thrown.error().to_string());
        const auto thrown_void = co_await spawn_blocking(pool, std::move(throwing_void));
        out.push_back(thrown_void ? "value" : thrown_void.error().to_string());
        const auto failed = co_await spawn_blocking(pool, std::move(failing));
        out.push_back(failed ? "value" : failed.error().to_string());
        const auto value = co_await spawn_blocking(pool, std::move(fine));
        out.push_back(value ? std::to_string(*value) : value.error().to_string());
        co_return out;
    });
    ASSERT_TRUE(results);
    EXPECT_EQ(*results, (std::vector<std::string>{"a background job failed: disk on fire",
                                                  "a background job failed", "no such file",
                                                  "7"}));
}

TEST(RuntimeTest, IntervalDeliversMissedTicksAtOnce) {
    auto runtime = Runtime::create({.worker_threads = 1}).value();
    constexpr auto PERIOD = 200ms;
    using Clock = std::chrono::steady_clock;
    auto times = block_on(*runtime, [&]() -> asio::awaitable<std::vector<Clock::duration>> {
        Interval interval(co_await asio::this_coro::executor, PERIOD);
        const auto start = Clock::now();
        co_await interval.tick();  // the first tick is immediate
        // Blocks the only worker on purpose, so no timer can be served meanwhile. The spell ends
        // at about 650 ms, when the ticks of 200, 400 and 600 ms are overdue and the one of 800 ms
        // is still to come.
        std::this_thread::sleep_for(3 * PERIOD +
                                    50ms);  // busy: the ticks of 1, 2 and 3 periods pass
        std::vector<Clock::duration> times;
        for (int i = 0; i < 4; ++i) {
            co_await interval.tick();
            times.push_back(Clock::now() - start);
        }
        co_return times;
    });
    ASSERT_TRUE(times);
    // The three overdue ticks come at once, well before the fourth period ends; a timer that
    // restarted its period after the busy spell would deliver the third only after it.
    EXPECT_LT((*times)[2], 4 * PERIOD);
    EXPECT_GE((*times)[3], 4 * PERIOD);
}

// One row of the cgroup table. The paths in `files` are relative to the temporary root, and an
// empty `limit` means that no CPU limit applies.
struct CgroupCase {
    const char* name;
    const char* proc_self_cgroup;
    std::vector<std::pair<const char*, const char*>> files;
    std::optional<size_t> limit;
};

// Quota divided by period gives the CPUs, rounded up: 150000/100000 is 1.5 and gives 2, and
// 50000/100000 gives 1. With nested v2 groups the smallest limit wins: 4 in the child and 1 in the
// parent give 1. A quota of "max" or -1 means no limit.
TEST(RuntimeTest, CgroupCpuLimit) {
    const std::vector<CgroupCase> cases = {
        {"v2 unlimited", "0::/app\n", {{"app/cpu.max", "max 100000\n"}}, std::nullopt},
        {"v2 quota rounds up", "0::/app\n", {{"app/cpu.max", "150000 100000\n"}}, 2},
        {"v2 parent is stricter",
         "0::/a/b\n",
         {{"a/b/cpu.max", "400000 100000\n"}, {"a/cpu.max", "100000 100000\n"}},
         1},
        {"v2 group missing", "0::/gone\n", {}, std::nullopt},
        {"v1 quota",
         "4:memory:/x\n1:cpu,cpuacct:/x\n",
         {{"cpu,cpuacct/x/cpu.cfs_quota_us", "300000\n"},
          {"cpu,cpuacct/x/cpu.cfs_period_us", "100000\n"}},
         3},
        {"v1 no quota",
         "1:cpu:/\n",
         {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
         std::nullopt},
        {"v1 group only visible at the mount",
         "1:cpu:/outside/path\n",
         {{"cpu/cpu.cfs_quota_us", "50000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
         1},
    };
    for (const auto& c : cases) {
        // A new root for each case keeps the files of one case from being found by the next.
        testing::TempDir root;
        for (const auto& [path, text] : c.files) {
            std::filesystem::create_directories((root.path() / path).parent_path());
            root.write(path, text);
        }
        EXPECT_EQ(cgroup_cpu_limit(root.path(), c.proc_self_cgroup), c.limit) << c.name;
    }
}

}  // namespace
}  // namespace trelvik
