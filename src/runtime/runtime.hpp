#pragma once
// The background runtime: an Asio io_context run by one thread per available CPU, where every
// job, log reader and processing task runs as a coroutine, plus a small pool of threads for
// blocking work (file I/O). Created once at start-up and kept for the whole run.
//
// A rule for every coroutine (g++ 12): write no temporary that owns something inside a co_await
// expression, such as `co_await send(WorkerMsg(...))` or a lambda with captures passed to
// `spawn_blocking`. The compiler destroys such temporaries twice. Bind them to a named variable
// first and pass it with std::move.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "runtime/pending_op.hpp"
#include "runtime/promise.hpp"

namespace trelvik {

struct RuntimeOptions {
    size_t worker_threads = 0;    // 0: one per CPU available to the process
    size_t blocking_threads = 4;  // threads for blocking work
};

using BlockingExecutor = asio::thread_pool::executor_type;

namespace detail {
void log_task_failure(std::exception_ptr failure);
}

// Any thread may spawn work. Destroying the runtime waits a moment for running tasks to end,
// then stops and joins every thread.
class Runtime {
public:
    using Executor = asio::io_context::executor_type;

    // Fails when a thread cannot be started.
    static Result<std::unique_ptr<Runtime>> create(const RuntimeOptions& options = {});
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Executor executor() { return io_.get_executor(); }
    BlockingExecutor blocking_executor() { return blocking_.get_executor(); }
    size_t worker_count() const { return workers_.size(); }
    // Tasks started with `spawn` or `spawn_async` that have not ended yet.
    size_t live_tasks() const { return live_tasks_.load(); }

    // Starts a detached task: `task` is a callable returning asio::awaitable<void>. Nothing can
    // cancel it; an exception that escapes it is logged.
    template <class Task>
    void spawn(Task task) {
        task_started();
        asio::co_spawn(io_, std::move(task), [this](std::exception_ptr failure) {
            if (failure) detail::log_task_failure(failure);
            task_ended();
        });
    }

    // Runs `job` (a callable returning asio::awaitable<T>) as a detached task and returns a
    // promise of its value. Delivery never blocks; a value whose promise was dropped is discarded.
    template <class Job>
    auto spawn_async(Job job) {
        using Awaitable = std::invoke_result_t<Job&>;
        using T = typename Awaitable::value_type;
        auto [promise, sender] = make_promise<T>();
        spawn(
            [job = std::move(job), sender = std::move(sender)]() mutable -> asio::awaitable<void> {
                T value = co_await job();
                std::move(sender).send(std::move(value));
            });
        return std::move(promise);
    }

private:
    explicit Runtime(size_t blocking_threads);
    void task_started();
    void task_ended();

    asio::io_context io_;
    asio::thread_pool blocking_;
    std::optional<asio::executor_work_guard<Executor>> work_;
    std::vector<std::thread> workers_;
    std::atomic<size_t> live_tasks_{0};
    std::mutex drain_mutex_;
    std::condition_variable drained_;
};

namespace detail {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<std::expected<T, Error>> : std::true_type {};

// What spawn_blocking gives for a job returning R: R itself when it is a Result, else Result<R>.
template <class R>
using BlockingResult = std::conditional_t<IsResult<R>::value, R, Result<R>>;

// The error of a job that threw, after logging it.
Error blocking_job_failure(std::exception_ptr failure);

// Runs the job on the calling (pool) thread; a thrown exception becomes the result's error.
template <class Out, class Fn>
Out run_blocking_job(Fn& job) {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Fn&>>) {
            job();
            return Out{};
        } else {
            return Out(job());
        }
    } catch (...) {
        return std::unexpected(blocking_job_failure(std::current_exception()));
    }
}

}  // namespace detail

// Runs `fn` on the blocking pool and resumes the calling coroutine with its result: a Result
// holding what `fn` returned (a Result that `fn` returns is passed on as it is), or an error
// when `fn` threw. If the wait is cancelled (e.g. the losing side of `a || b`) it yields an
// error at once, and the blocking call finishes in the background with its result discarded.
//
// Pass `fn` as a named object (`std::move(fn)`), not as a lambda written inside the co_await
// expression: g++ 12 destroys such a temporary argument of a coroutine twice.
template <class Fn>
auto spawn_blocking(BlockingExecutor pool, Fn fn)
    -> asio::awaitable<detail::BlockingResult<std::invoke_result_t<Fn&>>> {
    using Out = detail::BlockingResult<std::invoke_result_t<Fn&>>;
    // Shared with the pool, which may still run it after an abandoned wait.
    auto job = std::make_shared<Fn>(std::move(fn));
    const auto* job_ref = &job;
    const auto* pool_ref = &pool;
    auto [ec, value] = co_await detail::async_pending<std::optional<Out>>(
        asio::experimental::as_tuple(asio::use_awaitable), [job_ref, pool_ref](auto op) {
            asio::post(*pool_ref, [op = std::move(op), job = *job_ref]() mutable {
                op->complete({}, std::optional<Out>(detail::run_blocking_job<Out>(*job)));
            });
        });
    if (ec || !value) co_return make_error("the blocking job was cancelled");
    co_return std::move(*value);
}

// The number of CPUs this process may use: its CPU affinity, further limited by a cgroup CPU
// quota (rounded up). At least 1.
size_t available_parallelism();

// The CPU limit set by the cgroup quota of the process (v2 "cpu.max" of its cgroup and every
// ancestor, or v1 "cpu.cfs_quota_us"/"cpu.cfs_period_us"), rounded up; nothing when unlimited.
// `cgroup_root` is normally /sys/fs/cgroup and `proc_self_cgroup` the text of /proc/self/cgroup.
std::optional<size_t> cgroup_cpu_limit(const std::filesystem::path& cgroup_root,
                                       std::string_view proc_self_cgroup);

}  // namespace trelvik
