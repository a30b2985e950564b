#pragma once
// The events of a pod watch, handed from the network thread to the task that reads them: the
// watch's callbacks fill the inbox and wake the task, which drains it. Used by the pod log
// readers (a waiting container's pod) and the workload follower (a namespace's pods).
#include <asio/awaitable.hpp>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "base/result.hpp"
#include "runtime/pending_op.hpp"
#include "sources/kube/kube_client.hpp"

namespace trelvik {

// Thread rule: every member is guarded by `mutex`.
struct PodWatchInbox {
    std::mutex mutex;
    std::optional<std::expected<void, kube::KubeError>> opened;
    std::deque<kube::PodWatchEvent> events;
    std::optional<Status> ended;
    detail::PendingOpPtr<> waiter;

    bool ready() const { return opened || !events.empty() || ended; }
    // Call with the mutex held.
    void wake() { detail::wake_pending(waiter); }
};

// What an inbox held, taken out at once.
struct PodWatchEvents {
    std::optional<std::expected<void, kube::KubeError>> opened;
    std::deque<kube::PodWatchEvent> events;
    std::optional<Status> ended;
};
PodWatchEvents take_pod_watch_events(PodWatchInbox& inbox);

// Callbacks of a watch that fill the inbox.
kube::WatchHandlers pod_watch_inbox_handlers(const std::shared_ptr<PodWatchInbox>& inbox);

// Completes once the inbox holds something.
asio::awaitable<void> wait_pod_watch_inbox(PodWatchInbox* inbox);

}  // namespace trelvik
