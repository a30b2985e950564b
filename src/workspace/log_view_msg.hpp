#pragma once
// The messages from a tab's log view to the facet view of the same tab, and the
// unbounded channel that carries them: one sending end (the log view), one
// receiving end (the facet view). Any thread; both ends are used on the GUI
// thread today.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "base/result.hpp"
#include "config/config.hpp"

namespace trelvik {

// The log view applied this custom column set; the facet view rebuilds its
// facet columns.
struct ApplyColumnConfigMsg {
    CustomColumnConfig config;
};

using LogViewMsg = std::variant<ApplyColumnConfigMsg>;

namespace detail {
struct LogViewMsgQueue {
    std::mutex mutex;
    std::deque<LogViewMsg> messages;
    bool receiver_alive = true;
};
}  // namespace detail

// The sending end. Any thread.
class LogViewMsgSender {
public:
    LogViewMsgSender() = default;
    explicit LogViewMsgSender(std::shared_ptr<detail::LogViewMsgQueue> queue)
        : queue_(std::move(queue)) {}

    // Fails when the receiving end is gone (or the sender was never connected).
    Status send(LogViewMsg message) const {
        if (!queue_) return make_error("sending on a closed channel");
        std::lock_guard lock(queue_->mutex);
        if (!queue_->receiver_alive) return make_error("sending on a closed channel");
        queue_->messages.push_back(std::move(message));
        return {};
    }

private:
    std::shared_ptr<detail::LogViewMsgQueue> queue_;
};

// The receiving end; dropping it closes the channel. Any thread.
class LogViewMsgReceiver {
public:
    LogViewMsgReceiver() = default;
    explicit LogViewMsgReceiver(std::shared_ptr<detail::LogViewMsgQueue> queue)
        : queue_(std::move(queue)) {}
    LogViewMsgReceiver(LogViewMsgReceiver&&) noexcept = default;
    LogViewMsgReceiver& operator=(LogViewMsgReceiver&& other) noexcept {
        if (this != &other) {
            close();
            queue_ = std::move(other.queue_);
        }
        return *this;
    }
    LogViewMsgReceiver(const LogViewMsgReceiver&) = delete;
    LogViewMsgReceiver& operator=(const LogViewMsgReceiver&) = delete;
    ~LogViewMsgReceiver() { close(); }

    // The oldest message, removed from the queue; nothing when it is empty. Never
    // blocks.
    std::optional<LogViewMsg> try_recv() {
        if (!queue_) return std::nullopt;
        std::lock_guard lock(queue_->mutex);
        if (queue_->messages.empty()) return std::nullopt;
        LogViewMsg message = std::move(queue_->messages.front());
        queue_->messages.pop_front();
        return message;
    }

private:
    void close() {
        if (!queue_) return;
        std::lock_guard lock(queue_->mutex);
        queue_->receiver_alive = false;
        queue_->messages.clear();
    }

    std::shared_ptr<detail::LogViewMsgQueue> queue_;
};

// A new channel: its sending and receiving ends.
inline std::pair<LogViewMsgSender, LogViewMsgReceiver> log_view_msg_channel() {
    auto queue = std::make_shared<detail::LogViewMsgQueue>();
    return {LogViewMsgSender(queue), LogViewMsgReceiver(queue)};
}

}  // namespace trelvik
