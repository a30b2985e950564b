/*
 * Starts and tears down the runtime's threads, works out how many CPUs the process may use and
 * reports exceptions that escape background work. `create` sizes the worker set from the options
 * or from `available_parallelism`, which takes the smaller of the CPU affinity and the cgroup
 * quota. From then on `spawn` moves `live_tasks_` through `task_started` and `task_ended`, and the
 * destructor waits on that count before it stops anything.
 */
#include "runtime/runtime.hpp"

#include <sched.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/log.hpp"

namespace trelvik {
namespace {

// How long a destroyed runtime waits for its tasks to end before it stops them.
constexpr auto DRAIN_TIMEOUT = std::chrono::seconds(5);

std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Trailing newlines and spaces are dropped, then the whole rest must be a number. "max" therefore
// gives nothing, which callers read as no limit, while "-1" parses and is left for them to reject.
std::optional<int64_t> parse_int(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Rounds up, so a quota of 150000 over a period of 100000 gives 249999 / 100000 = 2 CPUs. Both
// arguments must be positive.
size_t cpus_for_quota(int64_t quota, int64_t period) {
    return size_t((quota + period - 1) / period);
}

// "max 100000" or "<quota> <period>".
std::optional<size_t> parse_cpu_max(std::string_view text) {
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto quota = parse_int(text.substr(0, space));
    const auto period = parse_int(text.substr(space + 1));
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
    return cpus_for_quota(*quota, *period);
}

// An empty limit means unlimited, so it must lose to a number; comparing the optionals directly
// would rank empty lowest.
std::optional<size_t> min_limit(std::optional<size_t> a, std::optional<size_t> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

// cgroup v2: the quota of the process's group and of every ancestor; the smallest wins.
std::optional<size_t> v2_limit(const std::filesystem::path& root, std::string_view group) {
    std::optional<size_t> limit;
    // The leading slash has to go, because joining an absolute path to `root` would replace
    // `root`. "/a/b" then reads a/b, a and finally `root` itself.
    std::filesystem::path path = std::filesystem::path(std::string(group)).relative_path();
    while (true) {
        if (auto text = read_text(root / path / "cpu.max"))
            limit = min_limit(limit, parse_cpu_max(*text));
        // Tested after the read, so that the root's own file is consulted before the loop ends.
        if (path.empty()) break;
        path = path.parent_path();
    }
    return limit;
}

std::optional<size_t> v1_limit_at(const std::filesystem::path& dir) {
    const auto quota_text = read_text(dir / "cpu.cfs_quota_us");
    const auto period_text = read_text(dir / "cpu.cfs_period_us");
    if (!quota_text || !period_text) return std::nullopt;
    const auto quota = parse_int(*quota_text);
    const auto period = parse_int(*period_text);
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
    return cpus_for_quota(*quota, *period);
}

// cgroup v1: the "cpu" controller's group; inside a container the group path may not exist
// below the mount, and the mount's own files then hold the quota.
std::optional<size_t> v1_limit(const std::filesystem::path& root, std::string_view group) {
    const auto relative = std::filesystem::path(std::string(group)).relative_path();
    for (const char* mount : {"cpu,cpuacct", "cpu"}) {
        const auto base = root / mount;
        if (!std::filesystem::exists(base)) continue;
        // The first mount that exists decides. Its top directory is also used when the group's
        // files exist but set no limit.
        if (auto limit = v1_limit_at(base / relative)) return limit;
        return v1_limit_at(base);
    }
    return std::nullopt;
}

bool has_cpu_controller(std::string_view controllers) {
    while (!controllers.empty()) {
        const size_t comma = controllers.find(',');
        // Compares whole names, so "cpuset" or "cpuacct" alone does not count as "cpu".
        if (controllers.substr(0, comma) == "cpu") return true;
        if (comma == std::string_view::npos) break;
        controllers.remove_prefix(comma + 1);
    }
    return false;
}

size_t affinity_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        const unsigned n = std::thread::hardware_concurrency();
        return n == 0 ? 1 : n;
    }
    const int count = CPU_COUNT(&set);
    return count <= 0 ? 1 : size_t(count);
}

}  // namespace

namespace detail {

// `failure` must not be null. Rethrowing is how the exception's type is recovered, and the
// catch-all covers objects not derived from std::exception.
void log_task_failure(std::exception_ptr failure) {
    static const auto logger = logging::get("trelvik::runtime");
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        SPDLOG_LOGGER_ERROR(logger, "Background task failed: {}", e.what());
    } catch (...) {
        SPDLOG_LOGGER_ERROR(logger, "Background task failed");
    }
}

Error blocking_job_failure(std::exception_ptr failure) {
    log_task_failure(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return Error(std::string("a background job failed: ") + e.what());
    } catch (...) {
        return Error("a background job failed");
    }
}

}  // namespace detail

std::optional<size_t> cgroup_cpu_limit(const std::filesystem::path& cgroup_root,
                                       std::string_view proc_self_cgroup) {
    std::optional<size_t> limit;
    while (!proc_self_cgroup.empty()) {
        const size_t end = proc_self_cgroup.find('\n');
        std::string_view line = proc_self_cgroup.substr(0, end);
        // The last line may lack a newline; `npos + 1` would wrap to 0, remove nothing and loop
        // forever.
        proc_self_cgroup.remove_prefix(end == std::string_view::npos ? proc_self_cgroup.size()
                                                                     : end + 1);
        // "<id>:<controllers>:<path>"
        const size_t first = line.find(':');
        const size_t second = line.find(':', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) continue;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view group = line.substr(second + 1);
        // "0::/a" is a v2 entry and "4:cpu,cpuacct:/a" a v1 entry. When both kinds appear, the
        // smaller limit wins.
        if (id == "0" && controllers.empty()) {
            limit = min_limit(limit, v2_limit(cgroup_root, group));
        } else if (has_cpu_controller(controllers)) {
            limit = min_limit(limit, v1_limit(cgroup_root, group));
        }
    }
    return limit;
}

size_t available_parallelism() {
    size_t cpus = affinity_cpus();
    if (auto text = read_text("/proc/self/cgroup")) {
        if (auto limit = cgroup_cpu_limit("/sys/fs/cgroup", *text)) cpus = std::min(cpus, *limit);
    }
    return std::max<size_t>(cpus, 1);
}

Runtime::Runtime(size_t blocking_threads) : blocking_(blocking_threads) {}

Result<std::unique_ptr<Runtime>> Runtime::create(const RuntimeOptions& options) {
    const size_t workers =
        options.worker_threads ? options.worker_threads : available_parallelism();
    std::unique_ptr<Runtime> runtime;
    try {
        // At least one blocking thread, since a pool without threads would never run a posted job.
        runtime.reset(new Runtime(std::max<size_t>(options.blocking_threads, 1)));
        // The work guard must exist before the workers start: `run` returns as soon as the context
        // has no work, and an idle worker would exit.
        runtime->work_.emplace(runtime->io_.get_executor());
        for (size_t i = 0; i < workers; ++i)
            runtime->workers_.emplace_back([io = &runtime->io_] { io->run(); });
    } catch (const std::exception& e) {
        // Returning destroys a partly built runtime, whose destructor joins the workers already
        // started.
        return make_error(std::string("could not start the runtime's threads: ") + e.what());
    }
    return runtime;
}

Runtime::~Runtime() {
    {
        std::unique_lock lock(drain_mutex_);
        // Returns at once when no task is live; after the timeout, shutdown goes on with tasks
        // unfinished.
        drained_.wait_for(lock, DRAIN_TIMEOUT, [this] { return live_tasks_.load() == 0; });
    }
    work_.reset();
    // Makes `run` return even if handlers are still queued, so the joins below wait only for
    // handlers already executing.
    io_.stop();
    for (auto& worker : workers_)
        if (worker.joinable()) worker.join();
    // Drops blocking jobs that have not begun; the join waits for those running, while `io_` still
    // exists.
    blocking_.stop();
    blocking_.join();
}

void Runtime::task_started() { live_tasks_.fetch_add(1); }

// The count drops under the mutex so that the destructor cannot see zero and destroy the condition
// variable before it is notified. `fetch_sub` returns the old value, so 1 means this was the last
// task.
void Runtime::task_ended() {
    std::lock_guard lock(drain_mutex_);
    if (live_tasks_.fetch_sub(1) == 1) drained_.notify_all();
}

}  // namespace trelvik
