/*
 * Hands pod watch callbacks over to a coroutine: the handlers store what arrives under the inbox's
 * mutex and wake the waiter, which then takes all of it at once and can work on it without the
 * lock.
 */
#include "sources/pod_watch_inbox.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

namespace trelvik {

kube::WatchHandlers pod_watch_inbox_handlers(const std::shared_ptr<PodWatchInbox>& inbox) {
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
    return handlers;
}

PodWatchEvents take_pod_watch_events(PodWatchInbox& inbox) {
    std::lock_guard lock(inbox.mutex);
    PodWatchEvents taken;
    // The exchange empties the optional; a plain move would leave it engaged and the next take
    // would report it again.
    taken.opened = std::exchange(inbox.opened, std::nullopt);
    taken.events.swap(inbox.events);
    taken.ended = std::exchange(inbox.ended, std::nullopt);
    return taken;
}

asio::awaitable<void> wait_pod_watch_inbox(PodWatchInbox* inbox) {
    // as_tuple returns the error instead of throwing it, so a return alone does not prove that
    // something arrived.
    auto [ec] = co_await detail::async_wait_ready(
        inbox, asio::experimental::as_tuple(asio::use_awaitable));
    (void)ec;
}

}  // namespace trelvik
