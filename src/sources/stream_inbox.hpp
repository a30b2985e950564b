#pragma once
// The events of a streamed request, handed from the network thread to the task that reads them:
// the request's callbacks fill the inbox and wake the task, which drains it. A pod watch (used
// by the pod log readers for a waiting container's pod and by the workload follower for a
// namespace's pods) delivers watch events; a log stream delivers bytes.
#include <asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "runtime/pending_op.hpp"
#include "sources/kube/kube_client.hpp"

namespace trelvik {

// Thread rule: every member is guarded by `mutex`.
template <class Payload>
struct StreamInbox {
    std::mutex mutex;
    std::optional<std::expected<void, kube::KubeError>> opened;
    Payload payload;  // what arrived since the task last looked
    std::optional<Status> ended;
    bool paused = false;  // the network side paused the stream until the task resumes it
    detail::PendingOpPtr<> waiter;

    bool ready() const { return opened || !payload.empty() || ended; }
    // Call with the mutex held.
    void wake() { detail::wake_pending(waiter); }
};

// What an inbox held, taken out at once.
template <class Payload>
struct StreamEvents {
    std::optional<std::expected<void, kube::KubeError>> opened;
    Payload payload;
    std::optional<Status> ended;
    bool was_paused = false;
};

using PodWatchInbox = StreamInbox<std::deque<kube::PodWatchEvent>>;
using LogStreamInbox = StreamInbox<std::string>;

template <class Payload>
StreamEvents<Payload> take_stream_events(StreamInbox<Payload>& inbox);
extern template StreamEvents<std::deque<kube::PodWatchEvent>> take_stream_events(PodWatchInbox&);
extern template StreamEvents<std::string> take_stream_events(LogStreamInbox&);

// Completes once the inbox holds something.
template <class Payload>
asio::awaitable<void> wait_stream_inbox(StreamInbox<Payload>* inbox);
extern template asio::awaitable<void> wait_stream_inbox(PodWatchInbox*);
extern template asio::awaitable<void> wait_stream_inbox(LogStreamInbox*);

// Callbacks of a pod watch that fill the inbox.
kube::WatchHandlers pod_watch_inbox_handlers(const std::shared_ptr<PodWatchInbox>& inbox);

// Callbacks of a log stream that fill the inbox. Once `pause_at` bytes wait in it, the stream
// is paused (`paused` is set) until the task has taken them and resumes the transfer.
kube::LogStreamHandlers log_stream_inbox_handlers(const std::shared_ptr<LogStreamInbox>& inbox,
                                                  size_t pause_at);

}  // namespace trelvik
