/*
 * Keeps pod rows in step with the cluster through a queue between runtime tasks and the rows'
 * owner. Each task turns server answers and watch events into changes and pushes them; the owner
 * takes the queued batch and applies it to its own rows, so the rows themselves are never touched
 * by a task. The position of a watch lives with its task and decides whether the next step is a
 * fresh list or a continued watch. Changes must be applied in queue order, since a snapshot
 * replaces rows that later changes build on.
 */
#include "sources/pod_list_watch.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

#include "base/log.hpp"
#include "runtime/pending_op.hpp"
#include "sources/stream_inbox.hpp"

namespace trelvik {
namespace {

using asio::experimental::awaitable_operators::operator||;

constexpr auto logger = logging::module_logger<"trelvik::pod_list_watch">;

// Both fields count, as pods of two namespaces may share a name: "web-0" in "a" and "web-0" in "b"
// are two rows.
bool same_pod(const PodData& a, const PodData& b) {
    return a.name == b.name && a.pod_namespace == b.pod_namespace;
}

// Takes the server's view of a pod and keeps the row's tick.
void update_row(PodData& row, PodData pod) {
    // The tick exists only in the row, so it is copied before the assignment below overwrites it.
    pod.selected = row.selected;
    row = std::move(pod);
}

// Returns false when the pod is already there with equal values, so repeated server events do not
// count as changes.
bool upsert(std::vector<PodData>& rows, PodData pod) {
    for (auto& row : rows) {
        if (!same_pod(row, pod)) continue;
        // Only these four fields are compared; a pod that differs elsewhere leaves the old row as
        // it is.
        if (row.status == pod.status && row.state == pod.state &&
            row.containers == pod.containers && row.created_at == pod.created_at)
            return false;
        update_row(row, std::move(pod));
        return true;
    }
    rows.push_back(std::move(pod));
    return true;
}

// A pod that has no row is no error: the result is false, as when a snapshot had already dropped
// it.
bool remove(std::vector<PodData>& rows, const std::string& pod_namespace,
            const std::string& name) {
    return std::erase_if(rows, [&](const PodData& row) {
               return row.name == name && row.pod_namespace == pod_namespace;
           }) > 0;
}

// The namespace's rows become the snapshot's pods: the others there are gone.
bool replace_namespace(std::vector<PodData>& rows, const PodListChange& snapshot) {
    const auto listed = [&](const PodData& row) {
        for (const auto& pod : snapshot.pods)
            if (same_pod(row, pod)) return true;
        return false;
    };
    // A snapshot of "a" may drop only rows of "a"; one with an empty namespace may drop a row of
    // any namespace.
    const bool all = snapshot.pod_namespace.empty();
    bool changed = std::erase_if(rows, [&](const PodData& row) {
                       return (all || row.pod_namespace == snapshot.pod_namespace) && !listed(row);
                   }) > 0;
    // The call stands before "|| changed" on purpose: the other way round, one dropped row would
    // skip every upsert. With rows x and y and a snapshot of y and z, x goes, y keeps its place
    // and z is appended.
    for (const auto& pod : snapshot.pods) changed = upsert(rows, pod) || changed;
    return changed;
}

// One namespace's task and its state. Only its own coroutine uses the resource version, which
// therefore needs no lock; the queue is what it shares with the other tasks and the owner.
class NamespaceWatch {
public:
    NamespaceWatch(kube::KubeClient client, std::string pod_namespace, StopToken stop,
                   std::shared_ptr<PodListWatch::Queue> queue)
        : client_(std::move(client)),
          namespace_(std::move(pod_namespace)),
          stop_(std::move(stop)),
          queue_(std::move(queue)) {}

    asio::awaitable<void> run();

private:
    // Relist and Failed both drop the resource version, but only Failed waits before the next
    // list; Rewatch keeps the version and watches again at once.
    enum class WatchEnd { Stopped, Relist, Rewatch, Failed };

    asio::awaitable<bool> list();
    asio::awaitable<WatchEnd> watch();
    asio::awaitable<bool> wait(std::chrono::milliseconds delay);
    std::string name() const { return namespace_.empty() ? "all namespaces" : namespace_; }

    kube::KubeClient client_;
    std::string namespace_;
    StopToken stop_;
    std::shared_ptr<PodListWatch::Queue> queue_;
    std::string resource_version_;  // where the watch goes on from; empty: list first
};

// True means stop. The token is asked again after the race, for a stop that arrives just as the
// timer fires.
asio::awaitable<bool> NamespaceWatch::wait(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    auto first = co_await (stop_.stopped() ||
                           timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    co_return first.index() == 0 || stop_.stop_requested();
}

asio::awaitable<void> NamespaceWatch::run() {
    while (!stop_.stop_requested()) {
        // A list is needed only without a version, so a watch that ended normally goes on without
        // one. A stop also makes list() return false, and wait() then reports it and ends the
        // loop.
        if (resource_version_.empty() && !co_await list()) {
            if (co_await wait(POD_LIST_RETRY_DELAY)) break;
            continue;
        }
        const WatchEnd end = co_await watch();
        if (end == WatchEnd::Stopped) break;
        if (end == WatchEnd::Relist) resource_version_.clear();
        if (end == WatchEnd::Failed) {
            resource_version_.clear();
            if (co_await wait(POD_LIST_RETRY_DELAY)) break;
        }
    }
}

// On a stop or an error it returns false with the queue and the version untouched, so the rows
// keep their last known state until a later list succeeds.
asio::awaitable<bool> NamespaceWatch::list() {
    using Answer = kube::KubeResult<kube::ListPage<kube::KubePod>>;
    auto transfer = std::make_shared<net::Transfer>();
    auto* transfer_ref = &transfer;
    const kube::KubeClient* client = &client_;
    const std::string* ns = &namespace_;
    auto call = detail::async_pending<Answer>(
        asio::experimental::as_tuple(asio::use_awaitable), [transfer_ref, client, ns](auto op) {
            // Copied out of the coroutine frame first: the answer may resume and end that frame
            // before the assignment below has run.
            std::shared_ptr<net::Transfer> keep = *transfer_ref;
            *keep = client->list_pods_page(
                *ns, kube::PageRequest{0, {}},
                [op](Answer answer) { op->complete({}, std::move(answer)); });
        });
    auto first = co_await (stop_.stopped() || std::move(call));
    if (first.index() == 0) co_return false;
    auto [ec, page] = std::move(std::get<1>(first));
    if (ec) co_return false;
    if (!page) {
        SPDLOG_LOGGER_WARN(logger(), "Failed to list the pods of {} to keep the list current: {}",
                           name(), page.error().error.to_string());
        co_return false;
    }
    PodListChange snapshot{PodListChange::Kind::Snapshot, namespace_, {}, {}};
    for (const auto& pod : page->items) snapshot.pods.push_back(kube::to_pod_data(pod));
    // Queued before the watch can start, so the watch's changes land behind the snapshot they
    // follow.
    queue_->push(std::move(snapshot));
    resource_version_ = page->resource_version;
    co_return true;
}

asio::awaitable<NamespaceWatch::WatchEnd> NamespaceWatch::watch() {
    auto inbox = std::make_shared<PodWatchInbox>();
    net::Transfer transfer =
        client_.watch_pods(namespace_, resource_version_, pod_watch_inbox_handlers(inbox));
    while (true) {
        auto first = co_await (stop_.stopped() || wait_stream_inbox(inbox.get()));
        if (first.index() == 0) co_return WatchEnd::Stopped;
        // One batch may hold the opening, events and the end together. They are handled in that
        // order, so the last events are queued before the end is acted on.
        auto [opened, events, ended, paused] = take_stream_events(*inbox);
        if (opened && !*opened) {
            SPDLOG_LOGGER_WARN(logger(), "Failed to watch the pods of {}: {}", name(),
                               opened->error().error.to_string());
            co_return opened->error().http_status == 410 ? WatchEnd::Relist : WatchEnd::Failed;
        }
        for (const auto& event : events) {
            if (event.type == "ERROR")
                co_return event.error_code == 410 ? WatchEnd::Relist : WatchEnd::Failed;
            // Stored for event types that change no row too, so the next watch starts as far on as
            // possible.
            if (!event.resource_version.empty()) resource_version_ = event.resource_version;
            PodData pod = kube::to_pod_data(event.pod);
            // Rows are matched by name and namespace, so a pod that names none gets the watched
            // one.
            if (pod.pod_namespace.empty()) pod.pod_namespace = namespace_;
            if (event.type == "ADDED" || event.type == "MODIFIED")
                queue_->push({PodListChange::Kind::Upsert, pod.pod_namespace, {pod}, {}});
            else if (event.type == "DELETED")
                queue_->push({PodListChange::Kind::Remove, pod.pod_namespace, {}, pod.name});
        }
        if (ended) co_return *ended ? WatchEnd::Rewatch : WatchEnd::Failed;
    }
}

}  // namespace

bool apply_pod_list_changes(std::vector<PodData>& rows, std::vector<PodListChange> changes) {
    bool changed = false;
    for (auto& change : changes) {
        switch (change.kind) {
            case PodListChange::Kind::Snapshot:
                changed = replace_namespace(rows, change) || changed;
                break;
            case PodListChange::Kind::Upsert:
                // As in the snapshot case, the upsert comes first so that an earlier change cannot
                // short-circuit it.
                for (auto& pod : change.pods) changed = upsert(rows, std::move(pod)) || changed;
                break;
            case PodListChange::Kind::Remove:
                changed = remove(rows, change.pod_namespace, change.name) || changed;
                break;
        }
    }
    return changed;
}

void PodListWatch::Queue::push(PodListChange change) {
    std::function<void()> notify;
    {
        std::lock_guard lock(mutex);
        changes.push_back(std::move(change));
        notify = on_change;
    }
    // Called on a copy after the lock is released, so the callback may call take() without
    // deadlocking on the mutex.
    if (notify) notify();
}

std::vector<PodListChange> PodListWatch::take() {
    std::lock_guard lock(queue_->mutex);
    // Swapped out under the lock, so each change is in exactly one batch; with nothing queued the
    // result is empty.
    return std::exchange(queue_->changes, {});
}

PodListWatch::~PodListWatch() {
    stop_.request_stop();
    std::lock_guard lock(queue_->mutex);
    // The tasks hold the queue too and may push once more after the handle is gone; such a push
    // finds no callback and only fills the queue.
    queue_->on_change = nullptr;
}

std::unique_ptr<PodListWatch> PodListWatch::start(Runtime& runtime,
                                                  const kube::KubeEnvironment& environment,
                                                  std::string context,
                                                  std::vector<std::string> namespaces,
                                                  std::optional<ProxyConfig> proxy,
                                                  std::function<void()> on_change) {
    std::unique_ptr<PodListWatch> watch(new PodListWatch());
    watch->queue_ = std::make_shared<Queue>();
    // Set without the lock, as no task that could push exists yet.
    watch->queue_->on_change = std::move(on_change);
    StopToken stop = watch->stop_.token();
    auto queue = watch->queue_;
    // The tasks keep this bare pointer, so the runtime must outlive the job.
    Runtime* on = &runtime;
    // Reading the kubeconfig (and running a credential plugin) blocks: it is done on the pool.
    auto job = [on, environment, context = std::move(context), namespaces = std::move(namespaces),
                proxy = std::move(proxy), stop = std::move(stop),
                queue = std::move(queue)]() -> asio::awaitable<void> {
        auto build = [&environment, &context, &proxy] {
            return kube::get_kube_client(environment, std::nullopt, context, proxy);
        };
        auto client = co_await spawn_blocking(on->blocking_executor(), std::move(build));
        // Without a client no namespace is watched: the handle stays valid, but take() returns
        // nothing.
        if (!client) {
            SPDLOG_LOGGER_WARN(logger(), "The pod list is not kept current: {}",
                               client.error().to_string());
            co_return;
        }
        for (const auto& ns : namespaces) {
            on->spawn([watch = std::make_shared<NamespaceWatch>(*client, ns, stop, queue)] {
                // The watch is passed as a parameter, so the coroutine frame owns it and does not
                // depend on the closure's captures.
                return [](std::shared_ptr<NamespaceWatch> w) -> asio::awaitable<void> {
                    co_await w->run();
                }(watch);
            });
        }
    };
    runtime.spawn(std::move(job));
    return watch;
}

}  // namespace trelvik
