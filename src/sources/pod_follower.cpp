#include "sources/pod_follower.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <deque>
#include <map>
#include <mutex>

#include "base/log.hpp"
#include "runtime/pending_op.hpp"
#include "sources/kube/kube_queries.hpp"
#include "sources/stream_inbox.hpp"

namespace trelvik {
namespace {

using asio::experimental::awaitable_operators::operator||;

constexpr auto logger = logging::module_logger<"trelvik::kube_svc">;

// An API call's answer, awaited: `start` begins the call with the callback that answers it.
// When the wait is given up (the losing side of `||`), the call's transfer is cancelled.
template <class T, class Start>
asio::awaitable<kube::KubeResult<T>> api_call(const Start* start) {
    auto transfer = std::make_shared<net::Transfer>();
    auto* transfer_ref = &transfer;
    auto [ec, result] = co_await detail::async_pending<kube::KubeResult<T>>(
        asio::experimental::as_tuple(asio::use_awaitable), [transfer_ref, start](auto op) {
            std::shared_ptr<net::Transfer> keep = *transfer_ref;
            *keep = (*start)(
                [op](kube::KubeResult<T> answer) { op->complete({}, std::move(answer)); });
        });
    if (ec) co_return std::unexpected(kube::KubeError{0, "", make_error(ec.message()).error()});
    co_return std::move(result);
}

// Whether a pod's controller may stand for a workload above it.
bool owned_further(const kube::KubeOwner& owner) { return owner.kind == "ReplicaSet"; }

class WorkloadFollower {
public:
    explicit WorkloadFollower(FollowArgs args) : args_(std::move(args)) {}

    asio::awaitable<void> run();

private:
    enum class WatchEnd { Stopped, Relist, Rewatch, Failed };

    asio::awaitable<bool> list();
    asio::awaitable<bool> learn_workloads(const std::vector<kube::KubePod>& pods);
    asio::awaitable<WatchEnd> watch();
    asio::awaitable<void> consider(const kube::KubePod& pod);
    asio::awaitable<std::optional<kube::KubeOwner>> workload_of(const kube::KubeOwner& owner);
    void note_replica_sets_refused(const kube::KubeError& error);
    std::vector<std::string> containers_to_start(const kube::KubePod& pod) const;
    void start_readers(const kube::KubePod& pod, const kube::KubeOwner& workload,
                       const std::vector<std::string>& containers);
    template <class T, class Start>
    asio::awaitable<std::optional<kube::KubeResult<T>>> call(const Start& start);
    asio::awaitable<bool> wait(std::chrono::milliseconds delay);
    bool is_stopped() const { return args_.reader.stop.stop_requested(); }

    FollowArgs args_;
    bool listed_once_ = false;
    std::set<std::string> workloads_;  // the uids of the chosen pods' workloads
    std::set<std::string> seen_;       // pods that never join: the user saw and left them
    // A ReplicaSet's workload by the ReplicaSet's uid (a ReplicaSet never changes owner).
    std::map<std::string, kube::KubeOwner> replica_set_workloads_;
    bool replica_sets_refused_ = false;  // reading ReplicaSets is forbidden here (403)
    std::set<std::pair<std::string, std::string>> started_;  // pod, container
    std::string resource_version_;    // where the watch goes on from; empty: list first
};

// An API call that gives up when the set stops or the server takes longer than a reader's
// attach may; none then.
template <class T, class Start>
asio::awaitable<std::optional<kube::KubeResult<T>>> WorkloadFollower::call(const Start& start) {
    asio::steady_timer timer(co_await asio::this_coro::executor, args_.reader.open_timeout);
    auto answer = co_await (args_.reader.stop.stopped() || api_call<T>(&start) ||
                            timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    if (answer.index() != 1) co_return std::nullopt;
    co_return std::move(std::get<1>(answer));
}

asio::awaitable<bool> WorkloadFollower::wait(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    auto first = co_await (args_.reader.stop.stopped() ||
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
            if (workloads_.empty()) {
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

// Reads the whole pod list: at first, the workloads of the chosen pods; then (and after an
// expired watch) the pods of those workloads the user has not seen.
asio::awaitable<bool> WorkloadFollower::list() {
    const auto* client = &args_.client;
    const auto* ns = &args_.pod_namespace;
    const auto start = [client, ns](auto done) {
        return client->list_pods_page(*ns, kube::PageRequest{0, {}}, std::move(done));
    };
    auto page = co_await call<kube::ListPage<kube::KubePod>>(start);
    if (!page) co_return false;
    if (!*page) {
        SPDLOG_LOGGER_ERROR(logger(), "Failed to list pods of namespace '{}' to follow: {}",
                            args_.pod_namespace, page->error().error.to_string());
        co_return false;
    }
    if (!listed_once_) {
        if (!co_await learn_workloads((*page)->items)) co_return false;
        listed_once_ = true;
    }
    for (const auto& pod : (*page)->items) {
        co_await consider(pod);
        if (is_stopped()) co_return false;
    }
    resource_version_ = (*page)->resource_version;
    co_return true;
}

// The workloads of the chosen pods, and the pods that never join: those in the user's pod
// list, or without it those there now. False when a workload could not be read.
asio::awaitable<bool> WorkloadFollower::learn_workloads(const std::vector<kube::KubePod>& pods) {
    std::set<std::string> workloads;
    for (const auto& pod : pods) {
        if (!args_.chosen.contains(pod.name) || !pod.owner) continue;
        const auto workload = co_await workload_of(*pod.owner);
        if (!workload) co_return false;
        workloads.insert(workload->uid);
    }
    workloads_ = std::move(workloads);
    if (args_.listed) {
        seen_ = *args_.listed;
    } else {
        for (const auto& pod : pods) seen_.insert(pod.name);
    }
    co_return true;
}

// The workload a controller belongs to: a ReplicaSet's Deployment, else the controller itself.
// None when the ReplicaSet could not be read now.
asio::awaitable<std::optional<kube::KubeOwner>> WorkloadFollower::workload_of(
    const kube::KubeOwner& owner) {
    if (!owned_further(owner) || replica_sets_refused_) co_return owner;
    if (const auto known = replica_set_workloads_.find(owner.uid);
        known != replica_set_workloads_.end())
        co_return known->second;
    const auto* client = &args_.client;
    const auto* ns = &args_.pod_namespace;
    const auto start = [client, ns, name = &owner.name](auto done) {
        return client->get_replica_set(*ns, *name, std::move(done));
    };
    auto answer = co_await call<kube::KubeReplicaSet>(start);
    if (!answer) co_return std::nullopt;
    if (!*answer && answer->error().forbidden()) {
        note_replica_sets_refused(answer->error());
        co_return owner;
    }
    if (!*answer && answer->error().http_status != 404) {
        SPDLOG_LOGGER_ERROR(logger(), "Failed to read ReplicaSet {} of namespace '{}': {}",
                            owner.name, args_.pod_namespace, answer->error().error.to_string());
        co_return std::nullopt;
    }
    // A ReplicaSet that is gone stands for itself; so does one no Deployment owns.
    const kube::KubeOwner workload = *answer && (*answer)->owner ? *(*answer)->owner : owner;
    replica_set_workloads_.emplace(owner.uid, workload);
    co_return workload;
}

void WorkloadFollower::note_replica_sets_refused(const kube::KubeError& error) {
    replica_sets_refused_ = true;
    if (args_.replica_sets_refusal_logged->exchange(true)) return;
    SPDLOG_LOGGER_WARN(logger(),
                       "Following by ReplicaSet in namespace '{}': ReplicaSets may not be read "
                       "({}), so the pods of a Deployment's next rollout will not join the log",
                       args_.pod_namespace, error.error.to_string());
}

asio::awaitable<WorkloadFollower::WatchEnd> WorkloadFollower::watch() {
    auto inbox = std::make_shared<PodWatchInbox>();
    net::Transfer transfer = args_.client.watch_pods(args_.pod_namespace, resource_version_,
                                                     pod_watch_inbox_handlers(inbox));
    while (true) {
        auto first = co_await (args_.reader.stop.stopped() || wait_stream_inbox(inbox.get()));
        if (first.index() == 0) co_return WatchEnd::Stopped;
        auto [opened, events, ended, paused] = take_stream_events(*inbox);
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
            if (event.type != "ADDED" && event.type != "MODIFIED") continue;
            co_await consider(event.pod);
            if (is_stopped()) co_return WatchEnd::Stopped;
        }
        if (ended && *ended) co_return WatchEnd::Rewatch;
        if (ended) {
            SPDLOG_LOGGER_ERROR(logger(), "Watch of namespace '{}' failed: {}",
                                args_.pod_namespace, ended->error().to_string());
            co_return WatchEnd::Failed;
        }
    }
}

// Starts readers for the containers of a new pod of a followed workload that have started.
asio::awaitable<void> WorkloadFollower::consider(const kube::KubePod& pod) {
    if (!pod.owner || pod.deleting) co_return;
    if (args_.chosen.contains(pod.name) || seen_.contains(pod.name)) co_return;
    const std::vector<std::string> containers = containers_to_start(pod);
    if (containers.empty()) co_return;
    // A workload that cannot be read now is asked again at the pod's next change.
    const auto workload = co_await workload_of(*pod.owner);
    if (!workload || !workloads_.contains(workload->uid)) co_return;
    start_readers(pod, *workload, containers);
}

// The containers of a pod that have started and have no reader yet, init containers first.
std::vector<std::string> WorkloadFollower::containers_to_start(const kube::KubePod& pod) const {
    std::vector<std::string> containers = pod.init_containers;
    containers.insert(containers.end(), pod.containers.begin(), pod.containers.end());
    std::erase_if(containers, [&](const std::string& container) {
        return !pod.container_started(container) || started_.contains({pod.name, container}) ||
               (args_.container_filter && !args_.container_filter(container));
    });
    return containers;
}

void WorkloadFollower::start_readers(const kube::KubePod& pod, const kube::KubeOwner& workload,
                                     const std::vector<std::string>& containers) {
    for (const auto& container : containers) {
        if (!started_.emplace(pod.name, container).second) continue;
        SPDLOG_LOGGER_INFO(logger(), "Pod {} of {} {} joined the log: following {}/{}", pod.name,
                           workload.kind, workload.name, pod.name, container);
        PodReaderArgs reader = args_.reader;
        reader.pod_namespace = pod.pod_namespace.empty() ? args_.pod_namespace : pod.pod_namespace;
        reader.pod = pod.name;
        reader.container = container;
        reader.status = args_.status
                            ? args_.status->add_joined({pod.name, container, reader.context})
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
