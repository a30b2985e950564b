/*
 * Carries a streamed request's callbacks over to a coroutine through a shared inbox. The handlers
 * store what arrives under the inbox's mutex and wake the waiter, which then takes everything
 * gathered so far in one go. Each handler holds a shared pointer, so the inbox lives as long as
 * any of them.
 */
#include "sources/stream_inbox.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

namespace trelvik {
namespace {

// The callbacks every streamed request has: its answer, and its end.
template <class Handlers, class Payload>
void fill_open_and_end(Handlers& handlers, const std::shared_ptr<StreamInbox<Payload>>& inbox) {
    handlers.on_open = [inbox](std::expected<void, kube::KubeError> result) {
        std::lock_guard lock(inbox->mutex);
        inbox->opened = std::move(result);
        inbox->wake();
    };
    handlers.on_end = [inbox](Status status) {
        std::lock_guard lock(inbox->mutex);
        inbox->ended = std::move(status);
        inbox->wake();
    };
}

}  // namespace

kube::WatchHandlers pod_watch_inbox_handlers(const std::shared_ptr<PodWatchInbox>& inbox) {
    kube::WatchHandlers handlers;
    fill_open_and_end(handlers, inbox);
    // Events queue up without a limit here, unlike log data, which can pause its transfer.
    handlers.on_event = [inbox](kube::PodWatchEvent event) {
        std::lock_guard lock(inbox->mutex);
        inbox->payload.push_back(std::move(event));
        inbox->wake();
    };
    return handlers;
}

kube::LogStreamHandlers log_stream_inbox_handlers(const std::shared_ptr<LogStreamInbox>& inbox,
                                                  size_t pause_at) {
    kube::LogStreamHandlers handlers;
    fill_open_and_end(handlers, inbox);
    handlers.on_data = [inbox, pause_at](std::string_view chunk) {
        std::lock_guard lock(inbox->mutex);
        // The chunk is kept before the size is tested, so the payload can pass pause_at by part of
        // a chunk: with a limit of 100 and 80 held, 30 more bytes are stored and then the pause is
        // asked for.
        inbox->payload.append(chunk);
        inbox->wake();
        if (inbox->payload.size() < pause_at) return net::StreamControl::Continue;
        inbox->paused = true;
        return net::StreamControl::Pause;
    };
    return handlers;
}

template <class Payload>
StreamEvents<Payload> take_stream_events(StreamInbox<Payload>& inbox) {
    std::lock_guard lock(inbox.mutex);
    StreamEvents<Payload> taken;
    // exchange empties the optional, which a plain move would leave set, so each answer or end is
    // reported once. One take may hold answer, payload and end together.
    taken.opened = std::exchange(inbox.opened, std::nullopt);
    taken.payload.swap(inbox.payload);
    taken.ended = std::exchange(inbox.ended, std::nullopt);
    taken.was_paused = std::exchange(inbox.paused, false);
    return taken;
}

// The pointer does not own the inbox, so the caller must keep it alive until the wait is over. An
// error comes back as a value and is dropped, not thrown.
template <class Payload>
asio::awaitable<void> wait_stream_inbox(StreamInbox<Payload>* inbox) {
    auto [ec] = co_await detail::async_wait_ready(
        inbox, asio::experimental::as_tuple(asio::use_awaitable));
    (void)ec;
}

// The templates are defined in this source file, so another payload type needs its own lines here
// to link.
template StreamEvents<std::deque<kube::PodWatchEvent>> take_stream_events(PodWatchInbox&);
template StreamEvents<std::string> take_stream_events(LogStreamInbox&);
template asio::awaitable<void> wait_stream_inbox(PodWatchInbox*);
template asio::awaitable<void> wait_stream_inbox(LogStreamInbox*);

}  // namespace trelvik
