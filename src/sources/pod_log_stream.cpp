#include "sources/pod_log_stream.hpp"

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <deque>
#include <map>
#include <set>
#include <mutex>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"
#include "runtime/pending_op.hpp"
#include "sources/pod_follower.hpp"
#include "sources/pod_watch_inbox.hpp"

namespace trelvik {
namespace {

using asio::experimental::awaitable_operators::operator||;
using std::chrono::milliseconds;

constexpr auto logger = logging::module_logger<"trelvik::kube_svc">;

DateTime now_utc() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return DateTime::from_nanos(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

// The events of one attached stream. Thread rule: the network thread fills it from the
// stream's callbacks and the reader task drains it; every member is guarded by `mutex`.
struct StreamInbox {
    std::mutex mutex;
    std::optional<std::expected<void, kube::KubeError>> opened;
    std::string data;
    std::optional<Status> ended;
    bool paused = false;
    detail::PendingOpPtr<> waiter;

    bool ready() const { return opened || !data.empty() || ended; }
    // Call with the mutex held.
    void wake() { detail::wake_pending(waiter); }
};

struct InboxEvents {
    std::optional<std::expected<void, kube::KubeError>> opened;
    std::string data;
    std::optional<Status> ended;
    bool was_paused = false;
};

kube::LogStreamHandlers inbox_handlers(const std::shared_ptr<StreamInbox>& inbox) {
    kube::LogStreamHandlers handlers;
    handlers.on_open = [inbox](std::expected<void, kube::KubeError> result) {
        std::lock_guard lock(inbox->mutex);
        inbox->opened = std::move(result);
        inbox->wake();
    };
    handlers.on_data = [inbox](std::string_view chunk) {
        std::lock_guard lock(inbox->mutex);
        inbox->data.append(chunk);
        inbox->wake();
        if (inbox->data.size() < READER_BUFFER_LIMIT) return kube::StreamControl::Continue;
        inbox->paused = true;
        return kube::StreamControl::Pause;
    };
    handlers.on_end = [inbox](Status status) {
        std::lock_guard lock(inbox->mutex);
        inbox->ended = std::move(status);
        inbox->wake();
    };
    return handlers;
}

InboxEvents take_events(StreamInbox& inbox) {
    std::lock_guard lock(inbox.mutex);
    InboxEvents events;
    events.opened = std::exchange(inbox.opened, std::nullopt);
    events.data.swap(inbox.data);
    events.ended = std::exchange(inbox.ended, std::nullopt);
    events.was_paused = std::exchange(inbox.paused, false);
    return events;
}

asio::awaitable<void> wait_inbox(StreamInbox* inbox) {
    auto [ec] = co_await detail::async_wait_ready(
        inbox, asio::experimental::as_tuple(asio::use_awaitable));
    (void)ec;
}

// Waits for `delay`; true when the stop signal changed (or its sender went) meanwhile.
asio::awaitable<bool> sleep_or_stop(WatchReceiver<bool>& stop, milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    auto first = co_await (stop.changed() ||
                           timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    co_return first.index() == 0;
}

asio::awaitable<void> pause_for(milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

asio::awaitable<kube::KubeResult<kube::KubePod>> fetch_pod(const PodReaderArgs* args) {
    // Shared with the start function: the reply (or a cancellation) may resume this coroutine on
    // another thread and end it before `get_pod` has returned the transfer to be stored.
    auto transfer = std::make_shared<kube::Transfer>();
    auto* transfer_ref = &transfer;
    auto [ec, result] = co_await detail::async_pending<kube::KubeResult<kube::KubePod>>(
        asio::experimental::as_tuple(asio::use_awaitable), [transfer_ref, args](auto op) {
            std::shared_ptr<kube::Transfer> keep = *transfer_ref;
            *keep = args->client.get_pod(
                args->pod_namespace, args->pod,
                [op](kube::KubeResult<kube::KubePod> pod) { op->complete({}, std::move(pod)); });
        });
    if (ec) co_return std::unexpected(kube::KubeError{0, "", make_error(ec.message()).error()});
    co_return std::move(result);
}

enum class Detach { Stopped, OpenFailed, ReadFailed, Ended };

struct Outcome {
    Detach kind;
    std::string error;
    long http_status = 0;  // of a refused attach; 0: no answer
};

// What a reader does after a detachment.
enum class Next { Reattach, Close };

// How a wait on a watched pod ended: stopped, something changed (or it is time to look again),
// or the pod could not be watched.
enum class WatchWait { Stopped, Changed, Unavailable };

// Whether an attach may now find what a waiting container had not: the container has started,
// or the pod has finished or is going away.
bool worth_attaching(const kube::KubePod& pod, const std::string& container) {
    return pod.deleting || pod.finished() || pod.container_started(container);
}

// Refusals a retry does not cure soon: no such container (400), no such pod (404).
bool lasting_refusal(const Outcome& outcome) {
    return outcome.http_status == 400 || outcome.http_status == 404;
}

using ContainerState = kube::KubeContainerStatus::State;

// Whether a terminated container stays terminated: the pod's restart policy will not start it
// again (an init container that succeeded is done as well).
bool terminated_for_good(const kube::KubePod& pod, const kube::KubeContainerStatus& status) {
    if (status.init) return status.exit_code == 0;
    if (pod.restart_policy == "Never") return true;
    return pod.restart_policy == "OnFailure" && status.exit_code == 0;
}

std::string pod_container(const PodReaderArgs& args) { return args.pod + "/" + args.container; }

// One reader's state across attaches.
class PodReader {
public:
    explicit PodReader(PodReaderArgs args)
        : args_(std::move(args)),
          source_(LogSource::create(args_.pod, args_.container)),
          batches_(source_) {}

    asio::awaitable<void> run();

private:
    asio::awaitable<Outcome> read_attach();
    asio::awaitable<Next> after_detach(const Outcome& outcome);
    asio::awaitable<Next> after_open_failed(const Outcome& outcome);
    asio::awaitable<Next> after_refusal(const Outcome& outcome);
    asio::awaitable<Next> check_pod(Detach kind);
    asio::awaitable<Next> await_start();
    asio::awaitable<WatchWait> watch_for_start(milliseconds limit);
    asio::awaitable<Next> await_return(std::string reason);
    asio::awaitable<Next> after_end(const kube::KubeResult<kube::KubePod>& fetched);
    asio::awaitable<Next> await_restart(int restarts, std::string reason);
    // The pod as the server has it now; none when the set was stopped meanwhile.
    asio::awaitable<std::optional<kube::KubeResult<kube::KubePod>>> fetch();
    asio::awaitable<bool> deliver(std::string_view data, bool at_end);
    void keep_if_new(std::string_view line);
    asio::awaitable<bool> send(std::vector<LogLines> batches);
    asio::awaitable<bool> wait(milliseconds delay);
    void log_waiting(std::string text);
    void log_refusal(std::string text);
    void set_stopped() { *args_.stopped->write() = true; }
    bool is_stopped() const { return *args_.stopped->read(); }
    // The server's clock now, as far as its last answer told.
    DateTime server_now() const {
        return DateTime::from_nanos(now_utc().timestamp_nanos().value_or(0) + server_offset_ns_);
    }

    PodReaderArgs args_;
    Rc<LogSource> source_;
    DeliveryMark mark_;
    LineCutter cutter_;
    LineBatches batches_;
    milliseconds backoff_ = READ_BACKOFF_START;
    milliseconds end_backoff_ = END_BACKOFF_START;
    milliseconds refusal_backoff_ = REFUSAL_BACKOFF_START;
    int64_t server_offset_ns_ = 0;  // the server's clock minus this host's
    bool ever_opened_ = false;
    bool channel_closed_ = false;
    std::string waiting_for_;  // the last waiting state logged, so that each is logged once
    std::string refused_for_;  // the last lasting refusal logged at error level
};

// Waits for `delay` unless the set is stopped meanwhile; the wait ends at once then.
asio::awaitable<bool> PodReader::wait(milliseconds delay) {
    args_.status.retry_in(delay);
    const bool stopped = co_await sleep_or_stop(args_.stop, delay);
    if (stopped) set_stopped();
    co_return stopped;
}

asio::awaitable<void> PodReader::run() {
    while (true) {
        const auto outcome = co_await read_attach();
        if (co_await after_detach(outcome) == Next::Close) break;
    }
    SPDLOG_LOGGER_INFO(logger(), "Closing stream for pod/container: {}/{}", args_.pod,
                       args_.container);
}

// Logs a waiting state (the container's or the pod's) once per change, at info level.
void PodReader::log_waiting(std::string text) {
    if (text == waiting_for_) return;
    SPDLOG_LOGGER_INFO(logger(), "{}", text);
    waiting_for_ = std::move(text);
}

// Logs a lasting refusal at error level the first time, and at debug level while it repeats.
void PodReader::log_refusal(std::string text) {
    if (text == refused_for_) {
        SPDLOG_LOGGER_DEBUG(logger(), "{}", text);
        return;
    }
    SPDLOG_LOGGER_ERROR(logger(), "{}", text);
    refused_for_ = std::move(text);
}

asio::awaitable<Next> PodReader::after_detach(const Outcome& outcome) {
    switch (outcome.kind) {
        case Detach::Stopped:
            set_stopped();
            co_return Next::Close;
        case Detach::OpenFailed:
            co_return co_await after_open_failed(outcome);
        case Detach::ReadFailed:
            SPDLOG_LOGGER_ERROR(logger(), "Failed to read log data: {} (pod/container: {})",
                                outcome.error, pod_container(args_));
            args_.status.reconnecting(outcome.error);
            if (co_await wait(backoff_)) co_return Next::Close;
            if (backoff_ < READ_BACKOFF_MAX) backoff_ += READ_BACKOFF_STEP;
            break;
        case Detach::Ended:
            if (args_.previous) {
                args_.status.ended("Previous log read to its end");
                co_return Next::Close;
            }
            break;
    }
    co_return co_await check_pod(outcome.kind);
}

// Looks at the pod after a cut, an end of the stream, or a refused attach that a wait may cure.
asio::awaitable<Next> PodReader::check_pod(Detach kind) {
    if (is_stopped()) co_return Next::Close;
    auto fetched = co_await fetch();
    if (!fetched) co_return Next::Close;
    if (kind == Detach::Ended) co_return co_await after_end(*fetched);
    if (!*fetched && (*fetched).error().http_status == 404 && ever_opened_)
        co_return co_await await_return("Pod deleted");
    const auto& pod = *fetched;
    if (pod && pod->phase && pod_state_from_phase(*pod->phase) == PodState::Pending) {
        SPDLOG_LOGGER_DEBUG(logger(),
                            "Pod is in a pending state, waiting before trying to reattach..");
        if (args_.status.state() != StreamState::Waiting) args_.status.waiting("Pending");
        if (co_await wait(ATTACH_RETRY_DELAY)) co_return Next::Close;
    }
    co_return Next::Reattach;
}

// A refused attach. Waiting states are logged once each; an unexpected refusal is an error
// each time. Previous-logs mode ends when the container has no previous instance.
asio::awaitable<Next> PodReader::after_open_failed(const Outcome& outcome) {
    if (args_.previous && outcome.http_status == 400) {
        SPDLOG_LOGGER_INFO(logger(), "No previous log for pod/container {}: {}",
                           pod_container(args_), outcome.error);
        args_.status.ended("no previous log");
        co_return Next::Close;
    }
    if (outcome.http_status == 204) {
        // The API server has no node to ask for the log yet.
        args_.status.waiting("waiting to be scheduled");
        log_waiting("Pod/container " + pod_container(args_) + " is waiting to be scheduled");
        co_return co_await await_start();
    }
    if (auto reason = waiting_reason_from_error(outcome.error)) {
        args_.status.open_failed(outcome.http_status, outcome.error);
        log_waiting("Container " + pod_container(args_) + " is waiting to start: " + *reason);
        co_return co_await await_start();
    }
    if (lasting_refusal(outcome)) co_return co_await after_refusal(outcome);
    SPDLOG_LOGGER_ERROR(logger(), "Failed to load stream {} (pod/container: {})", outcome.error,
                        pod_container(args_));
    args_.status.open_failed(outcome.http_status, outcome.error);
    if (co_await wait(ATTACH_RETRY_DELAY)) co_return Next::Close;
    co_return co_await check_pod(Detach::OpenFailed);
}

// No such container, or no such pod. A pod that is gone ends the row (it may come back); else
// the next attach waits double the last wait, up to minutes.
asio::awaitable<Next> PodReader::after_refusal(const Outcome& outcome) {
    log_refusal("Failed to load stream " + outcome.error + " (pod/container: " +
                pod_container(args_) + ")");
    if (outcome.http_status == 404) {
        auto fetched = co_await fetch();
        if (!fetched) co_return Next::Close;
        if (!*fetched && (*fetched).error().http_status == 404)
            co_return co_await await_return("Pod not found");
    }
    args_.status.open_failed(outcome.http_status, outcome.error);
    const bool stopped = co_await wait(refusal_backoff_);
    refusal_backoff_ = std::min(refusal_backoff_ * 2, REFUSAL_BACKOFF_MAX);
    co_return stopped ? Next::Close : Next::Reattach;
}

// The container has not started. Its pod is watched, so the attach follows the start at once
// (and an attach is tried every WATCHED_WAIT_RECHECK besides); where the pod cannot be watched,
// the reader looks again after ATTACH_RETRY_DELAY, and once more as long while the pod is
// pending.
asio::awaitable<Next> PodReader::await_start() {
    args_.status.retry_in(WATCHED_WAIT_RECHECK);
    const WatchWait watched = co_await watch_for_start(WATCHED_WAIT_RECHECK);
    if (watched == WatchWait::Stopped) co_return Next::Close;
    if (watched == WatchWait::Changed) co_return Next::Reattach;
    if (co_await wait(ATTACH_RETRY_DELAY)) co_return Next::Close;
    co_return co_await check_pod(Detach::OpenFailed);
}

// Watches the pod (a watch of that one name, which starts with the pod as it is) until an
// attach is worth trying, or `limit` has passed.
asio::awaitable<WatchWait> PodReader::watch_for_start(milliseconds limit) {
    auto inbox = std::make_shared<PodWatchInbox>();
    kube::Transfer transfer = args_.client.watch_pods(
        args_.pod_namespace, "", pod_watch_inbox_handlers(inbox), "metadata.name=" + args_.pod);
    const auto start = asio::steady_timer::clock_type::now();
    asio::steady_timer timer(co_await asio::this_coro::executor, std::min(limit, args_.open_timeout));
    bool opened = false;
    bool logged_pending = false;
    while (true) {
        auto first = co_await (
            args_.stop.changed() || wait_pod_watch_inbox(inbox.get()) ||
            timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
        if (first.index() == 0) {
            set_stopped();
            co_return WatchWait::Stopped;
        }
        if (first.index() == 2) {
            if (std::get<0>(std::get<2>(first))) continue;  // the deadline moved
            co_return opened ? WatchWait::Changed : WatchWait::Unavailable;
        }
        auto [open, events, ended] = take_pod_watch_events(*inbox);
        if (open) {
            if (!*open) {
                SPDLOG_LOGGER_DEBUG(logger(), "Cannot watch pod {}: {}", args_.pod,
                                    open->error().error.to_string());
                co_return WatchWait::Unavailable;
            }
            opened = true;
            timer.expires_at(start + limit);
        }
        for (const auto& event : events) {
            if (event.type == "ERROR") co_return WatchWait::Unavailable;
            if (event.type == "DELETED") co_return WatchWait::Changed;
            if (event.type != "ADDED" && event.type != "MODIFIED") continue;
            if (worth_attaching(event.pod, args_.container)) co_return WatchWait::Changed;
            if (!logged_pending && event.pod.phase &&
                pod_state_from_phase(*event.pod.phase) == PodState::Pending) {
                SPDLOG_LOGGER_DEBUG(logger(),
                                    "Pod is in a pending state, waiting before trying to reattach..");
                logged_pending = true;
            }
        }
        // A watch the server ended: the next attach (refused while the container waits)
        // watches again.
        if (ended) co_return WatchWait::Changed;
    }
}

// The pod has gone: its row ends with `reason`. A pod of the same name may come back (a
// StatefulSet's pod, a pod deleted and created again by hand), so the reader reads the pod, one
// small request and no log attach, after waits that grow to minutes, and attaches again once a
// pod of that name exists that is not being deleted.
asio::awaitable<Next> PodReader::await_return(std::string reason) {
    SPDLOG_LOGGER_INFO(logger(), "{} (pod/container: {})", reason, pod_container(args_));
    args_.status.ended(std::move(reason));
    while (true) {
        if (co_await sleep_or_stop(args_.stop, refusal_backoff_)) {
            set_stopped();
            co_return Next::Close;
        }
        refusal_backoff_ = std::min(refusal_backoff_ * 2, REFUSAL_BACKOFF_MAX);
        auto fetched = co_await fetch();
        if (!fetched) co_return Next::Close;
        if (*fetched && !(*fetched)->deleting) {
            SPDLOG_LOGGER_INFO(logger(), "Pod {} is back: attaching to {}", args_.pod,
                               pod_container(args_));
            co_return Next::Reattach;
        }
        SPDLOG_LOGGER_DEBUG(logger(), "Pod {} is still gone", args_.pod);
    }
}

// The server ended a current-logs stream. A finished pod, a deleted pod and a container that
// will not run again have nothing more to say; a container waiting to restart is attached again
// once its restart count changes; anything else after a wait that grows while no new line
// comes.
asio::awaitable<Next> PodReader::after_end(const kube::KubeResult<kube::KubePod>& fetched) {
    if (!fetched && fetched.error().http_status == 404)
        co_return co_await await_return("Pod deleted");
    const PodState state =
        fetched && fetched->phase ? pod_state_from_phase(*fetched->phase) : PodState::Undefined;
    if (state == PodState::Succeeded || state == PodState::Terminated) {
        args_.status.ended("Pod " + *fetched->phase);
        co_return Next::Close;
    }
    const kube::KubeContainerStatus* container =
        fetched ? fetched->container_status(args_.container) : nullptr;
    const bool terminated = container && container->state == ContainerState::Terminated;
    if (fetched && fetched->deleting && (terminated || !container))
        co_return co_await await_return("Pod deleted");
    if (terminated) {
        if (terminated_for_good(*fetched, *container)) {
            const std::string reason =
                "Container terminated" + (container->reason.empty() ? "" : ": " + container->reason);
            SPDLOG_LOGGER_INFO(logger(), "{} (pod/container: {})", reason, pod_container(args_));
            args_.status.ended(reason);
            co_return Next::Close;
        }
        std::string reason = "Terminated";
        co_return co_await await_restart(container->restart_count, std::move(reason));
    }
    if (container && container->state == ContainerState::Waiting) {
        std::string reason = container->reason;
        co_return co_await await_restart(container->restart_count, std::move(reason));
    }
    args_.status.reconnecting("The server ended the stream");
    const bool stopped = co_await wait(end_backoff_);
    end_backoff_ = std::min(end_backoff_ * 2, END_BACKOFF_MAX);
    co_return stopped ? Next::Close : Next::Reattach;
}

// Looks at the pod after growing waits until the container runs again (its restart count
// changed, or it runs), then re-attaches; closes when the pod finishes or goes away.
asio::awaitable<Next> PodReader::await_restart(int restarts, std::string reason) {
    while (true) {
        args_.status.waiting(reason.empty() ? "Restarting" : reason);
        log_waiting("Container " + pod_container(args_) + " is waiting to restart" +
                    (reason.empty() ? "" : ": " + reason));
        if (co_await wait(end_backoff_)) co_return Next::Close;
        end_backoff_ = std::min(end_backoff_ * 2, END_BACKOFF_MAX);
        auto fetched = co_await fetch();
        if (!fetched) co_return Next::Close;
        if (!*fetched) {
            if ((*fetched).error().http_status != 404) continue;
            co_return co_await await_return("Pod deleted");
        }
        const auto& pod = **fetched;
        if (pod.finished()) {
            args_.status.ended("Pod " + *pod.phase);
            co_return Next::Close;
        }
        if (pod.deleting) co_return co_await await_return("Pod deleted");
        const kube::KubeContainerStatus* container = pod.container_status(args_.container);
        if (!container || container->restart_count != restarts ||
            container->state == ContainerState::Running)
            co_return Next::Reattach;
        reason = container->reason;
    }
}

asio::awaitable<std::optional<kube::KubeResult<kube::KubePod>>> PodReader::fetch() {
    // The set's client has no timeouts (a followed log may stay quiet), so an answer that does
    // not come is given up here.
    asio::steady_timer timer(co_await asio::this_coro::executor, args_.open_timeout);
    auto pod = co_await (args_.stop.changed() || fetch_pod(&args_) ||
                         timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    if (pod.index() == 0) {
        set_stopped();
        co_return std::nullopt;
    }
    if (pod.index() == 2)
        co_return std::unexpected(kube::KubeError{
            0, "", Error("the server did not answer within " +
                         std::to_string(args_.open_timeout.count()) + " ms")});
    co_return std::move(std::get<1>(pod));
}

asio::awaitable<Outcome> PodReader::read_attach() {
    int64_t since = args_.since_seconds;
    if (auto gap = mark_.reattach_since_seconds(server_now())) since = *gap;
    mark_.start_attach();
    cutter_.clear();
    args_.status.attaching();

    auto inbox = std::make_shared<StreamInbox>();
    auto handlers = inbox_handlers(inbox);
    auto offset = std::make_shared<std::atomic<int64_t>>(server_offset_ns_);
    handlers.on_server_date = [offset](DateTime date) {
        // The Date header has whole seconds: half a second is the best guess of the rest.
        const int64_t server = date.secs * 1'000'000'000 + 500'000'000;
        offset->store(server - now_utc().timestamp_nanos().value_or(0), std::memory_order_relaxed);
    };
    kube::Transfer transfer = args_.client.stream_log(
        args_.pod_namespace, args_.pod, pod_log_params(args_.container, args_.previous, since),
        std::move(handlers));
    asio::steady_timer open_timer(co_await asio::this_coro::executor, args_.open_timeout);
    bool opened = false;
    while (true) {
        // Until the server answers, the wait also ends when the answer is overdue.
        auto first = co_await (
            args_.stop.changed() || wait_inbox(inbox.get()) ||
            open_timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
        if (first.index() == 0) co_return Outcome{Detach::Stopped, {}};
        auto events = take_events(*inbox);
        if (first.index() == 2 && !opened && !events.opened) {
            if (!std::get<0>(std::get<2>(first))) {
                transfer.cancel();
                co_return Outcome{Detach::OpenFailed,
                                  "the server did not answer within " +
                                      std::to_string(args_.open_timeout.count()) + " ms"};
            }
            continue;
        }
        if (events.opened) {
            server_offset_ns_ = offset->load(std::memory_order_relaxed);
            if (!*events.opened)
                co_return Outcome{Detach::OpenFailed, events.opened->error().error.to_string(),
                                  events.opened->error().http_status};
            opened = ever_opened_ = true;
            // No more deadline: a quiet stream is legitimate.
            open_timer.expires_at(asio::steady_timer::time_point::max());
            SPDLOG_LOGGER_INFO(logger(), "Starting stream for pod/container: {}/{}", args_.pod,
                               args_.container);
            waiting_for_.clear();
            refused_for_.clear();
            refusal_backoff_ = REFUSAL_BACKOFF_START;
            args_.status.streaming();
        }
        const bool ended_ok = events.ended && events.ended->has_value();
        if (!events.data.empty() || ended_ok) {
            if (!co_await deliver(events.data, ended_ok)) co_return Outcome{Detach::Stopped, {}};
        }
        if (events.was_paused) transfer.resume();
        if (events.ended) {
            if (!*events.ended)
                co_return Outcome{Detach::ReadFailed, events.ended->error().to_string()};
            co_return Outcome{Detach::Ended, {}};
        }
    }
}

// Cuts the data into lines ("\n", and one "\r" before it) and sends the new ones. At the end
// of a stream that the server completed, a last line without "\n" is sent as well. False when
// the set's channel is closed: the log is going away.
asio::awaitable<bool> PodReader::deliver(std::string_view data, bool at_end) {
    cutter_.feed(data, [this](std::string_view line) { keep_if_new(line); });
    if (at_end && !cutter_.partial().empty()) {
        keep_if_new(cutter_.partial());
        cutter_.clear();
    }
    co_return co_await send(batches_.take());
}

// Adds the line to the batch (repaired and parsed) unless a re-attach repeats it. Only a new
// line counts as progress for the back-offs.
void PodReader::keep_if_new(std::string_view line) {
    batches_.append(line);
    const LogLines& batch = batches_.current();
    const size_t last = batch.size() - 1;
    if (!mark_.accept(batch.line(last), delivery_stamp(batch.line(last), batch.parsed(last)))) {
        batches_.pop_back();
        return;
    }
    backoff_ = READ_BACKOFF_START;
    end_backoff_ = END_BACKOFF_START;
}

// Sends the batches in order. While more than QUEUE_THROTTLE lines wait in the channel, lines
// go one at a time with a pause after each. A closed channel means the processor has gone
// (the log is closing): false, after one error line unless the set was stopped.
asio::awaitable<bool> PodReader::send(std::vector<LogLines> batches) {
    for (auto& batch : batches) {
        while (!batch.empty()) {
            LogLines part = args_.sender.queued() > QUEUE_THROTTLE
                                ? batch.take_front(1)
                                : std::exchange(batch, LogLines());
            const size_t count = part.size();
            auto sent = co_await args_.sender.send(WorkerMsg(std::move(part)));
            if (!sent) {
                if (!channel_closed_ && !is_stopped())
                    SPDLOG_LOGGER_ERROR(logger(), "Could not send data: {} (pod/container: {})",
                                        sent.error().to_string(), pod_container(args_));
                channel_closed_ = true;
                co_return false;
            }
            args_.status.lines_delivered(count);
            if (args_.sender.queued() > QUEUE_THROTTLE) {
                SPDLOG_LOGGER_TRACE(logger(), "Queue is running full, waiting..");
                co_await pause_for(QUEUE_THROTTLE_PAUSE);
            }
        }
    }
    co_return true;
}

}  // namespace

std::optional<DateTime> delivery_stamp(std::string_view line, const ParsedLine& parsed) {
    // The parse read the same characters when the line starts with the cluster's timestamp
    // followed by a blank.
    if (parsed.timestamp && line.size() > CLUSTER_TIMESTAMP_SIZE &&
        line[CLUSTER_TIMESTAMP_SIZE] == ' ' &&
        parsed.content.data() == line.data() + CLUSTER_TIMESTAMP_SIZE + 1)
        return parsed.timestamp;
    return parse_rfc3339(line.substr(0, line.find(' ')));
}

kube::LogParams pod_log_params(const std::string& container, bool previous,
                               int64_t since_seconds) {
    kube::LogParams params;
    params.container = container;
    params.follow = true;
    params.timestamps = true;
    if (previous) {
        params.previous = true;
        params.tail_lines = PREVIOUS_TAIL_LINES;
    } else {
        params.since_seconds = since_seconds;
    }
    return params;
}

asio::awaitable<void> pod_log_reader(PodReaderArgs args) {
    PodReader reader(std::move(args));
    co_await reader.run();
}

asio::awaitable<void> pod_log_stream_set(Runtime& runtime, kube::KubeEnvironment environment,
                                         LoadPodsData request, std::optional<ProxyConfig> proxy,
                                         WatchReceiver<bool> stop, WorkerSender sender,
                                         StoppedFlag stopped, std::shared_ptr<StreamStatus> status,
                                         PodStreamOptions options) {
    // Reading the kubeconfig (and running a credential plugin) blocks: do it on the pool.
    auto build = [&environment, &request, &proxy]() -> std::optional<Result<kube::KubeClient>> {
        return kube::get_kube_client(environment, std::nullopt, request.kube_context, proxy);
    };
    auto client = co_await spawn_blocking(runtime.blocking_executor(), std::move(build));
    if (!client || !*client) {
        if (status) status->fail_all(client ? client->error().to_string() : "No cluster client");
        co_return;
    }
    Runtime* on = &runtime;
    auto start_reader = [on](PodReaderArgs args) {
        on->spawn([args = std::move(args)]() mutable { return pod_log_reader(std::move(args)); });
    };
    PodReaderArgs common{**client,  "", "", "", stop, sender, stopped, request.since_seconds,
                         request.load_previous_logs, StreamStatusSlot(), options.open_timeout};
    size_t row = 0;
    std::map<std::string, std::set<std::string>> chosen;  // namespace -> pods
    for (const auto& pod : request.pods) {
        chosen[pod.pod_namespace].insert(pod.name);
        for (const auto& container : pod.containers) {
            PodReaderArgs args = common;
            args.pod_namespace = pod.pod_namespace;
            args.pod = pod.name;
            args.container = container;
            if (status) args.status = status->slot(row++);
            start_reader(std::move(args));
        }
    }
    if (!request.follow_new_pods || request.load_previous_logs) co_return;
    auto refusal_logged = std::make_shared<std::atomic<bool>>(false);
    for (auto& [ns, pods] : chosen) {
        const auto listed = request.listed_pods.find(ns);
        FollowArgs follow{**client, ns, std::move(pods), common, status, start_reader,
                          listed == request.listed_pods.end()
                              ? std::nullopt
                              : std::optional(listed->second),
                          refusal_logged};
        runtime.spawn([follow = std::move(follow)]() mutable {
            return follow_workloads(std::move(follow));
        });
    }
}

std::shared_ptr<StreamStatus> make_stream_status(const LoadPodsData& request,
                                                 std::function<void()> on_change) {
    std::vector<StreamStatus::Source> sources;
    for (const auto& pod : request.pods)
        for (const auto& container : pod.containers) sources.push_back({pod.name, container});
    return StreamStatus::create(sources, std::move(on_change));
}

}  // namespace trelvik
