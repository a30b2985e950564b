#include "sources/pod_follower.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <deque>
#include <mutex>

#include "base/log.hpp"
#include "runtime/pending_op.hpp"

namespace trelvik {
namespace {

using asio::experimental::awaitable_operators::operator||;

constexpr auto logger = logging::module_logger<"trelvik::kube_svc">;

using ContainerState = kube::KubeContainerStatus::State;

// The events of one watch. Thread rule: the network thread fills it from the watch's
// callbacks and the task drains it; every member is guarded by `mutex`.
struct WatchInbox {
    std::mutex mutex;
    std::optional<std::expected<void, kube::KubeError>> opened;
    std::deque<kube::PodWatchEvent> events;
    std::optional<Status> ended;
    detail::PendingOpPtr<> waiter;

    bool ready() const { return opened || !events.empty() || ended; }
    void wake() { detail::wake_pending(waiter); }
};

asio::awaitable<void> wait_watch(WatchInbox* inbox) {
    auto [ec] = co_await detail::async_wait_ready(
        inbox, asio::experimental::as_tuple(asio::use_awaitable));
    (void)ec;
}

asio::awaitable<kube::KubeResult<kube::ListPage<kube::KubePod>>> list_all(
    const kube::KubeClient* client, const std::string* ns) {
    auto transfer = std::make_shared<kube::Transfer>();
    auto* transfer_ref = &transfer;
    auto [ec, result] = co_await detail::async_pending<kube::KubeResult<kube::ListPage<kube::KubePod>>>(
        asio::experimental::as_tuple(asio::use_awaitable), [transfer_ref, client, ns](auto op) {
            std::shared_ptr<kube::Transfer> keep = *transfer_ref;
            *keep = client->list_pods_page(
                *ns, kube::PageRequest{0, {}},
                [op](kube::KubeResult<kube::ListPage<kube::KubePod>> page) {
                    op->complete({}, std::move(page));
                });
        });
    if (ec) co_return std::unexpected(kube::KubeError{0, "", make_error(ec.message()).error()});
    co_return std::move(result);
}

// Whether a container has started: it runs, or ran and ended.
bool has_run(const kube::KubePod& pod, const std::string& container) {
    const auto* status = pod.container_status(container);
    return status &&
           (status->state == ContainerState::Running || status->state == ContainerState::Terminated);
}

class WorkloadFollower {
public:
    explicit WorkloadFollower(FollowArgs args) : args_(std::move(args)) {}

    asio::awaitable<void> run();

private:
    enum class WatchEnd { Stopped, Relist, Rewatch, Failed };

    asio::awaitable<bool> list();
    asio::awaitable<WatchEnd> watch();
    void consider(const kube::KubePod& pod);
    asio::awaitable<bool> wait(std::chrono::milliseconds delay);
    bool is_stopped() const { return *args_.reader.stopped->read(); }

    FollowArgs args_;
    bool listed_once_ = false;
    std::set<std::string> owners_;    // the uids of the chosen pods' controllers
    std::set<std::string> existing_;  // pods of the namespace when the log was opened
    std::set<std::pair<std::string, std::string>> started_;  // pod, container
    std::string resource_version_;    // where the watch goes on from; empty: list first
};

asio::awaitable<bool> WorkloadFollower::wait(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    auto first = co_await (args_.reader.stop.changed() ||
                           timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    co_return first.index() == 0 || is_stopped();
}

asio::awaitable<void> WorkloadFollower::run() {
    while (!is_stopped()) {
        if (resource_version_.empty()) {
            if (!co_await list()) {
                if (co_await wait(FOLLOW_RETRY_DELAY)) break;
                continue;
            }
            if (owners_.empty()) {
                SPDLOG_LOGGER_INFO(logger(),
                                   "No workload to follow in namespace '{}': the chosen pods have "
                                   "no controlling owner",
                                   args_.pod_namespace);
                co_return;
            }
        }
        const WatchEnd end = co_await watch();
        if (end == WatchEnd::Stopped) break;
        if (end == WatchEnd::Relist) resource_version_.clear();
        if (end == WatchEnd::Failed && co_await wait(FOLLOW_RETRY_DELAY)) break;
    }
}

// Reads the whole pod list: at first, the owners of the chosen pods and the pods that are
// there already; later (after an expired watch), pods that appeared meanwhile.
asio::awaitable<bool> WorkloadFollower::list() {
    asio::steady_timer timer(co_await asio::this_coro::executor, args_.reader.open_timeout);
    auto answer = co_await (args_.reader.stop.changed() ||
                            list_all(&args_.client, &args_.pod_namespace) ||
                            timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    if (answer.index() != 1) co_return false;
    auto& page = std::get<1>(answer);
    if (!page) {
        SPDLOG_LOGGER_ERROR(logger(), "Failed to list pods of namespace '{}' to follow: {}",
                            args_.pod_namespace, page.error().error.to_string());
        co_return false;
    }
    if (!listed_once_) {
        listed_once_ = true;
        for (const auto& pod : page->items) {
            existing_.insert(pod.name);
            if (args_.chosen.contains(pod.name) && pod.owner) owners_.insert(pod.owner->uid);
        }
    } else {
        for (const auto& pod : page->items) consider(pod);
    }
    resource_version_ = page->resource_version;
    co_return true;
}

asio::awaitable<WorkloadFollower::WatchEnd> WorkloadFollower::watch() {
    auto inbox = std::make_shared<WatchInbox>();
    kube::WatchHandlers handlers;
    handlers.on_open = [inbox](std::expected<void, kube::KubeError> result) {
        std::lock_guard lock(inbox->mutex);
        inbox->opened = std::move(result);
        inbox->wake();
    };
    handlers.on_event = [inbox](kube::PodWatchEvent event) {
        std::lock_guard lock(inbox->mutex);
        inbox->events.push_back(std::move(event));
        inbox->wake();
    };
    handlers.on_end = [inbox](Status status) {
        std::lock_guard lock(inbox->mutex);
        inbox->ended = std::move(status);
        inbox->wake();
    };
    kube::Transfer transfer =
        args_.client.watch_pods(args_.pod_namespace, resource_version_, std::move(handlers));
    while (true) {
        auto first = co_await (args_.reader.stop.changed() || wait_watch(inbox.get()));
        if (first.index() == 0) co_return WatchEnd::Stopped;
        std::optional<std::expected<void, kube::KubeError>> opened;
        std::deque<kube::PodWatchEvent> events;
        std::optional<Status> ended;
        {
            std::lock_guard lock(inbox->mutex);
            opened = std::exchange(inbox->opened, std::nullopt);
            events.swap(inbox->events);
            ended = std::exchange(inbox->ended, std::nullopt);
        }
        if (opened && !*opened) {
            SPDLOG_LOGGER_ERROR(logger(), "Failed to watch pods of namespace '{}': {}",
                                args_.pod_namespace, opened->error().error.to_string());
            co_return opened->error().http_status == 410 ? WatchEnd::Relist : WatchEnd::Failed;
        }
        for (const auto& event : events) {
            if (event.type == "ERROR") {
                if (event.error_code == 410) co_return WatchEnd::Relist;
                SPDLOG_LOGGER_ERROR(logger(), "Watch of namespace '{}' failed: {}",
                                    args_.pod_namespace, event.error_message);
                co_return WatchEnd::Failed;
            }
            if (!event.resource_version.empty()) resource_version_ = event.resource_version;
            if (event.type == "ADDED" || event.type == "MODIFIED") consider(event.pod);
        }
        if (ended) co_return *ended ? WatchEnd::Rewatch : WatchEnd::Failed;
    }
}

// Starts readers for the containers of a new pod of a followed workload that have started.
void WorkloadFollower::consider(const kube::KubePod& pod) {
    if (!pod.owner || !owners_.contains(pod.owner->uid) || pod.deleting) return;
    if (args_.chosen.contains(pod.name) || existing_.contains(pod.name)) return;
    std::vector<std::string> containers = pod.init_containers;
    containers.insert(containers.end(), pod.containers.begin(), pod.containers.end());
    for (const auto& container : containers) {
        if (!has_run(pod, container) || !started_.emplace(pod.name, container).second) continue;
        SPDLOG_LOGGER_INFO(logger(), "Pod {} of {} {} joined the log: following {}/{}", pod.name,
                           pod.owner->kind, pod.owner->name, pod.name, container);
        PodReaderArgs reader = args_.reader;
        reader.pod_namespace = pod.pod_namespace.empty() ? args_.pod_namespace : pod.pod_namespace;
        reader.pod = pod.name;
        reader.container = container;
        reader.status = args_.status ? args_.status->add_joined({pod.name, container})
                                     : StreamStatusSlot();
        args_.start_reader(std::move(reader));
    }
}

}  // namespace

asio::awaitable<void> follow_workloads(FollowArgs args) {
    WorkloadFollower follower(std::move(args));
    co_await follower.run();
}

}  // namespace trelvik
