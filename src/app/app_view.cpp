/*
 * Passes application messages between views through one queue per subscriber, and renders messages
 * as text for log lines. AppCtx::subscribe_updates() creates a queue shared by the bus's map and
 * the returned Subscription; publish() copies a message into each open queue and poll() takes them
 * out one at a time. Closing a Subscription only marks the shared queue, so its map entry stays
 * until a publish() meets the mark or unsubscribe() erases it. A queue's mutex covers both its
 * messages and that mark, while the subscriber map has no lock.
 */
#include "app/app_view.hpp"

#include <fmt/format.h>

#include "base/log.hpp"

namespace trelvik {
namespace {

constexpr auto logger = logging::module_logger<"trelvik::app_view">;

// A string in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
                else
                    out += c;
        }
    }
    return out + "\"";
}

const char* state_name(PodState state) {
    switch (state) {
        case PodState::Undefined: return "Undefined";
        case PodState::Pending: return "Pending";
        case PodState::Running: return "Running";
        case PodState::Terminated: return "Terminated";
        case PodState::Succeeded: return "Succeeded";
    }
    // Reached only by a value outside the enumerators.
    return "Undefined";
}

// RFC 3339 in UTC with as many fraction digits as the value needs (none, 3, 6 or 9).
std::string debug_time(const DateTime& time) {
    // The coarsest unit is tested first, since a multiple of 1'000'000 is also one of 1'000:
    // 250'000'000 ns gives 3 digits, 250'500'000 gives 6 and 250'500'001 keeps 9.
    int digits = 9;
    if (time.nanos == 0) {
        digits = 0;
    } else if (time.nanos % 1'000'000 == 0) {
        digits = 3;
    } else if (time.nanos % 1'000 == 0) {
        digits = 6;
    }
    return to_rfc3339(time, digits);
}

std::string debug_form(const PodData& pod) {
    // Emptiness marks the first element safely: even an empty name adds its two quotes, so the
    // next one still gets a separator.
    std::string containers;
    for (const std::string& container : pod.containers)
        containers += (containers.empty() ? "" : ", ") + debug_quoted(container);
    return fmt::format(
        "PodData {{ name: {}, namespace: {}, containers: [{}], created_at: {}, selected: {}, "
        "state: {} }}",
        debug_quoted(pod.name), debug_quoted(pod.pod_namespace), containers,
        pod.created_at ? "Some(" + debug_time(*pod.created_at) + ")" : "None", pod.selected,
        state_name(pod.state));
}

std::string debug_form(const LoadPodsData& data) {
    std::string pods;
    for (const PodData& pod : data.pods) pods += (pods.empty() ? "" : ", ") + debug_form(pod);
    return fmt::format(
        "LoadPodsData {{ pods: [{}], since_seconds: {}, kube_context: {}, "
        "load_previous_logs: {} }}",
        pods, data.since_seconds, debug_quoted(data.kube_context), data.load_previous_logs);
}

// std::visit needs an overload for every alternative of AppMsg::Variant, so a new message type
// does not compile until it has one here.
struct DebugForm {
    std::string operator()(const AppMsg::KubeContextSelected& m) const {
        return "KubeContextSelected(" + debug_quoted(m.context) + ")";
    }
    std::string operator()(const AppMsg::NamespacesSelected&) const { return "NamespacesSelected"; }
    std::string operator()(const AppMsg::LoadSelectedPods& m) const {
        return "LoadSelectedPods(" + debug_form(m.data) + ")";
    }
    std::string operator()(const AppMsg::AddPodsToTab& m) const {
        return "AddPodsToTab(" + debug_form(m.data) + ")";
    }
    std::string operator()(const AppMsg::Quit&) const { return "Quit"; }
    std::string operator()(const AppMsg::Open&) const { return "Open"; }
    std::string operator()(const AppMsg::OpenFile& m) const {
        std::string text = "OpenFile(" + debug_quoted(m.path);
        for (const std::string& path : m.more) text += ", " + debug_quoted(path);
        return text + ")";
    }
    std::string operator()(const AppMsg::OpenStore& m) const {
        return "OpenStore(" + debug_quoted(m.connection) + ")";
    }
};

}  // namespace

std::string AppMsg::debug_form() const { return std::visit(DebugForm{}, value); }

AppMsg::OpenFile open_files_message(std::vector<std::string> paths) {
    AppMsg::OpenFile message;
    // front() and begin() + 1 below need at least one element; an empty list yields a message with
    // an empty path.
    if (paths.empty()) return message;
    message.path = std::move(paths.front());
    message.more.assign(std::make_move_iterator(paths.begin() + 1),
                        std::make_move_iterator(paths.end()));
    return message;
}

Subscription::Subscription(uint64_t id, std::shared_ptr<detail::MsgQueue> queue)
    : id_(id), queue_(std::move(queue)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    // Without this test a self-move would close the subscription's own queue. The old queue must
    // be closed before it is replaced, or the bus would keep filling it with no reader left.
    if (this != &other) {
        close();
        id_ = other.id_;
        queue_ = std::move(other.queue_);
    }
    return *this;
}

// A moved-from Subscription holds a null queue, so destroying it leaves the queue open for its new
// owner.
Subscription::~Subscription() { close(); }

void Subscription::close() {
    if (!queue_) return;
    // The mark and the clearing share one lock, so no publish can add a message after the
    // clearing. queue_ is not reset here because the guard still has to unlock the mutex inside
    // it.
    std::lock_guard lock(queue_->mutex);
    queue_->receiver_alive = false;
    queue_->messages.clear();
}

std::optional<AppMsg> Subscription::poll() {
    if (!queue_) return std::nullopt;
    std::lock_guard lock(queue_->mutex);
    if (queue_->messages.empty()) return std::nullopt;
    AppMsg message = std::move(queue_->messages.front());
    queue_->messages.pop_front();
    return message;
}

AppCtx::AppCtx(ConfigHandle config, std::shared_ptr<KubeSvc> kube_svc)
    : kube_svc(std::move(kube_svc)), config(std::move(config)) {}

Subscription AppCtx::subscribe_updates() {
    const uint64_t id = next_id();
    auto queue = std::make_shared<detail::MsgQueue>();
    // The map stores its own reference before the pointer is moved into the Subscription. Ids only
    // grow, so emplace finds no existing entry.
    subscribers_.emplace(id, queue);
    return Subscription(id, std::move(queue));
}

// The queue itself is not closed: its Subscription can still poll what was already delivered.
void AppCtx::unsubscribe(uint64_t id) { subscribers_.erase(id); }

void AppCtx::publish(const AppMsg& message) {
    // Ids are collected first because erasing an entry inside the loop would invalidate the
    // iterator it stands on.
    std::vector<uint64_t> failed;
    for (const auto& [id, queue] : subscribers_) {
        std::lock_guard lock(queue->mutex);
        if (queue->receiver_alive) {
            queue->messages.push_back(message);
            continue;
        }
        SPDLOG_LOGGER_DEBUG(logger(), "Failed to publish msg '{}': sending on a closed channel",
                            message.debug_form());
        failed.push_back(id);
    }
    if (failed.empty()) return;
    for (const uint64_t id : failed) subscribers_.erase(id);
    SPDLOG_LOGGER_INFO(logger(), "Removed inactive subscribers: {}", failed.size());
}

}  // namespace trelvik
