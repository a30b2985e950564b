#include "sources/pod_log_stream.hpp"

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <memory>
#include <utility>

#include "base/log.hpp"
#include "runtime/pending_op.hpp"
#include "sources/delivery_mark.hpp"
#include "sources/kube/kube_queries.hpp"
#include "sources/kube/pod_status.hpp"
#include "sources/line_assembler.hpp"
#include "sources/stream_inbox.hpp"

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

// Waits for `delay`; true when the log closed meanwhile.
asio::awaitable<bool> sleep_or_stop(StopToken& stop, milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    auto first = co_await (stop.stopped() ||
                           timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    co_return first.index() == 0;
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

// What a container waiting for its restart is doing: "Terminated: Completed (exit code 0)" while
// it has finished, else the reason it waits ("CrashLoopBackOff").
std::string restart_wait_text(const kube::KubeContainerStatus& status) {
    if (status.state != ContainerState::Terminated) return status.reason;
    return "Terminated" + (status.reason.empty() ? "" : ": " + status.reason) + " (exit code " +
           std::to_string(status.exit_code) + ")";
}

// One reader's state across attaches.
class PodReader {
public:
    explicit PodReader(PodReaderArgs args)
        : args_(std::move(args)), lines_(assembler_options()), known_restarts_(args_.restarts) {}
    // The assembler's hooks refer to the reader.
    PodReader(const PodReader&) = delete;
    PodReader& operator=(const PodReader&) = delete;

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
    asio::awaitable<std::optional<kube::KubeResult<kube::KubePod>>> fetch_answer();
    // A container that restarted before the log opened: its previous instance's lines first,
    // then the mark of its end.
    asio::awaitable<void> read_previous_instance();
    // Marks a restart the pod shows since the reader last looked, as a line of its own.
    asio::awaitable<void> note_restarts(const kube::KubePod& pod);
    LineAssemblerOptions assembler_options();
    asio::awaitable<bool> deliver(std::string_view data, bool at_end);
    bool keep_if_new(std::string_view line, const ParsedLine& parsed);
    asio::awaitable<bool> wait(milliseconds delay);
    void log_waiting(std::string text);
    void log_refusal(std::string text);
    bool give_up(const std::string& error);
    bool is_stopped() const { return args_.stop.stop_requested(); }
    // The part of `data` within the byte limit (log text, the timestamps not counted, as the
    // log reads without them), counting what it lets through.
    std::string_view within_limit(std::string_view data);
    bool limit_reached() const { return args_.limit_bytes && limit_used_ >= *args_.limit_bytes; }
    // The server's clock now, as far as its last answer told.
    DateTime server_now() const {
        return DateTime::from_nanos(now_utc().timestamp_nanos().value_or(0) + server_offset_ns_);
    }

    PodReaderArgs args_;
    DeliveryMark mark_;
    // Whether the last line that was not a continuation went out: its later records (of a line
    // longer than a record) follow it, so that a re-attach repeats none of them.
    bool head_kept_ = true;
    LineAssembler lines_;
    milliseconds backoff_ = READ_BACKOFF_START;
    milliseconds end_backoff_ = END_BACKOFF_START;
    milliseconds refusal_backoff_ = REFUSAL_BACKOFF_START;
    int64_t server_offset_ns_ = 0;  // the server's clock minus this host's
    int failures_ = 0;  // failed attaches and reads since the last new line
    bool ever_opened_ = false;
    std::string waiting_for_;  // the last waiting state logged, so that each is logged once
    std::string refused_for_;  // the last lasting refusal logged at error level
    int64_t limit_used_ = 0;   // bytes of log text counted against the byte limit
    bool in_stamp_ = true;     // the data goes on inside a line's timestamp
    int known_restarts_;  // the container's restart count when last looked at
    int attached_restarts_ = 0;  // the restart count when the last stream of the current log opened
    bool reading_previous_instance_ = false;  // the attach reads the previous instance's log
};

std::string_view PodReader::within_limit(std::string_view data) {
    if (!args_.limit_bytes) return data;
    for (size_t i = 0; i < data.size(); ++i) {
        if (limit_reached()) return data.substr(0, i);
        if (in_stamp_) {
            if (data[i] == ' ') in_stamp_ = false;
            if (data[i] == '\n') in_stamp_ = true, ++limit_used_;
            continue;
        }
        ++limit_used_;
        if (data[i] == '\n') in_stamp_ = true;
    }
    return data;
}

// "Container app restarted: exit code 137 (OOMKilled) at ...", stamped with the end's time
// so that it sorts between the instances' lines.
std::string restart_mark(const std::string& container, const kube::KubeTermination& end) {
    std::string line;
    if (end.finished_at) line = to_rfc3339(*end.finished_at) + " ";
    return line + "Container " + container + " restarted: " + kube::describe_termination(end) +
           "\n";
}

// Waits for `delay` unless the set is stopped meanwhile; the wait ends at once then.
asio::awaitable<bool> PodReader::wait(milliseconds delay) {
    args_.status.retry_in(delay);
    co_return co_await sleep_or_stop(args_.stop, delay);
}

asio::awaitable<void> PodReader::run() {
    if (args_.follow && !args_.previous && args_.restarts > 0) co_await read_previous_instance();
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

// Without following, a reader that keeps failing gives up after `read_attempts` failures in a
// row: its row fails with the cause, which the headless run reports. A followed log retries for
// as long as it is open.
bool PodReader::give_up(const std::string& error) {
    if (args_.follow || args_.read_attempts <= 0) return false;
    if (++failures_ < args_.read_attempts) return false;
    const std::string reason = "gave up after " + std::to_string(failures_) +
                               (failures_ == 1 ? " try: " : " tries: ") + error;
    SPDLOG_LOGGER_ERROR(logger(), "{} (pod/container: {})", reason, pod_container(args_));
    args_.status.failed(reason);
    return true;
}

asio::awaitable<Next> PodReader::after_detach(const Outcome& outcome) {
    switch (outcome.kind) {
        case Detach::Stopped:
            co_return Next::Close;
        case Detach::OpenFailed:
            co_return co_await after_open_failed(outcome);
        case Detach::ReadFailed:
            // Nothing is lost: the re-attach asks for the gap and drops what it repeats.
            SPDLOG_LOGGER_INFO(logger(), "Log stream cut, re-attaching: {} (pod/container: {})",
                               outcome.error, pod_container(args_));
            if (give_up(outcome.error)) co_return Next::Close;
            args_.status.reconnecting(outcome.error);
            if (co_await wait(backoff_)) co_return Next::Close;
            if (backoff_ < READ_BACKOFF_MAX) backoff_ += READ_BACKOFF_STEP;
            break;
        case Detach::Ended:
            if (limit_reached()) {
                args_.status.ended("Byte limit reached");
                co_return Next::Close;
            }
            if (args_.previous) {
                args_.status.ended("Previous log read to its end");
                co_return Next::Close;
            }
            if (!args_.follow) {
                args_.status.ended("Log read to its end");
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
        args_.status.ended_unreadable("no previous log", outcome.error);
        co_return Next::Close;
    }
    // Without following, a log that cannot be read now is read as it is: empty, with the
    // server's reason.
    if (!args_.follow && (outcome.http_status == 204 || lasting_refusal(outcome) ||
                          waiting_reason_from_error(outcome.error))) {
        SPDLOG_LOGGER_INFO(logger(), "No log to read for pod/container {}: {}",
                           pod_container(args_), outcome.error);
        std::string why = outcome.error;
        if (outcome.http_status == 204 || why.empty())
            why = "pod \"" + args_.pod + "\" is waiting to be scheduled";
        args_.status.ended_unreadable(outcome.error.empty() ? "no log" : outcome.error,
                                      std::move(why));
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
    if (give_up(outcome.error)) co_return Next::Close;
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
            args_.stop.stopped() || wait_stream_inbox(inbox.get()) ||
            timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
        if (first.index() == 0) co_return WatchWait::Stopped;
        if (first.index() == 2) {
            if (std::get<0>(std::get<2>(first))) continue;  // the deadline moved
            co_return opened ? WatchWait::Changed : WatchWait::Unavailable;
        }
        auto [open, events, ended, paused] = take_stream_events(*inbox);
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
        if (co_await sleep_or_stop(args_.stop, refusal_backoff_)) co_return Next::Close;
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
    // A new instance started since the stream opened: its lines are there to read.
    if (container && container->restart_count > attached_restarts_) co_return Next::Reattach;
    if (terminated) {
        if (terminated_for_good(*fetched, *container)) {
            const std::string reason =
                "Container terminated" + (container->reason.empty() ? "" : ": " + container->reason);
            SPDLOG_LOGGER_INFO(logger(), "{} (pod/container: {})", reason, pod_container(args_));
            args_.status.ended(reason);
            co_return Next::Close;
        }
        co_return co_await await_restart(container->restart_count, restart_wait_text(*container));
    }
    if (container && container->state == ContainerState::Waiting)
        co_return co_await await_restart(container->restart_count, restart_wait_text(*container));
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
        reason = restart_wait_text(*container);
    }
}

asio::awaitable<void> PodReader::read_previous_instance() {
    auto fetched = co_await fetch_answer();
    if (!fetched || !*fetched) co_return;
    const kube::KubeContainerStatus* status = (*fetched)->container_status(args_.container);
    if (!status) co_return;
    known_restarts_ = status->restart_count;
    if (status->restart_count == 0 || !status->last_termination) co_return;
    const kube::KubeTermination end = *status->last_termination;
    reading_previous_instance_ = true;
    const Outcome outcome = co_await read_attach();
    reading_previous_instance_ = false;
    if (outcome.kind == Detach::Stopped) co_return;
    if (outcome.kind == Detach::OpenFailed)
        SPDLOG_LOGGER_INFO(logger(), "No previous log for pod/container {}: {}",
                           pod_container(args_), outcome.error);
    lines_.clear_partial();
    co_await deliver(restart_mark(args_.container, end), false);
}

asio::awaitable<void> PodReader::note_restarts(const kube::KubePod& pod) {
    const kube::KubeContainerStatus* status = pod.container_status(args_.container);
    if (!status) co_return;
    const bool restarted = status->restart_count > known_restarts_;
    known_restarts_ = status->restart_count;
    if (!restarted || !status->last_termination) co_return;
    lines_.clear_partial();
    co_await deliver(restart_mark(args_.container, *status->last_termination), false);
}

asio::awaitable<std::optional<kube::KubeResult<kube::KubePod>>> PodReader::fetch() {
    auto fetched = co_await fetch_answer();
    if (fetched && *fetched && args_.follow && !args_.previous) co_await note_restarts(**fetched);
    co_return fetched;
}

asio::awaitable<std::optional<kube::KubeResult<kube::KubePod>>> PodReader::fetch_answer() {
    // The set's client has no timeouts (a followed log may stay quiet), so an answer that does
    // not come is given up here.
    asio::steady_timer timer(co_await asio::this_coro::executor, args_.open_timeout);
    auto pod = co_await (args_.stop.stopped() || fetch_pod(&args_) ||
                         timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    if (pod.index() == 0) co_return std::nullopt;
    if (pod.index() == 2)
        co_return std::unexpected(kube::KubeError{
            0, "", Error("the server did not answer within " +
                         std::to_string(args_.open_timeout.count()) + " ms")});
    co_return std::move(std::get<1>(pod));
}

asio::awaitable<Outcome> PodReader::read_attach() {
    if (limit_reached()) co_return Outcome{Detach::Ended, {}};
    // The first attach asks for the range given; a re-attach after delivered lines for the
    // gap since the last of them.
    int64_t since = args_.since_seconds;
    std::optional<int64_t> tail = args_.tail_lines;
    std::optional<DateTime> since_time = args_.since_time;
    if (auto gap = mark_.reattach_since_seconds(server_now())) {
        since = *gap;
        tail.reset();
        since_time.reset();
    }
    mark_.start_attach();
    lines_.clear_partial();
    in_stamp_ = true;
    args_.status.attaching();

    auto inbox = std::make_shared<LogStreamInbox>();
    auto handlers = log_stream_inbox_handlers(inbox, READER_BUFFER_LIMIT);
    auto offset = std::make_shared<std::atomic<int64_t>>(server_offset_ns_);
    handlers.on_server_date = [offset](DateTime date) {
        // The Date header has whole seconds: half a second is the best guess of the rest.
        const int64_t server = date.secs * 1'000'000'000 + 500'000'000;
        offset->store(server - now_utc().timestamp_nanos().value_or(0), std::memory_order_relaxed);
    };
    kube::LogParams params = pod_log_params(args_.container, args_.previous, since, args_.follow,
                                            tail, since_time);
    if (reading_previous_instance_) {
        params.previous = true;
        params.follow = false;
    }
    kube::Transfer transfer = args_.client.stream_log(args_.pod_namespace, args_.pod, params,
                                                      std::move(handlers));
    asio::steady_timer open_timer(co_await asio::this_coro::executor, args_.open_timeout);
    bool opened = false;
    while (true) {
        // Until the server answers, the wait also ends when the answer is overdue.
        auto first = co_await (
            args_.stop.stopped() || wait_stream_inbox(inbox.get()) ||
            open_timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
        if (first.index() == 0) co_return Outcome{Detach::Stopped, {}};
        auto events = take_stream_events(*inbox);
        if (first.index() == 2 && !events.opened && events.payload.empty() && !events.ended) {
            if (std::get<0>(std::get<2>(first))) continue;  // the deadline moved
            transfer.cancel();
            if (!opened)
                co_return Outcome{Detach::OpenFailed,
                                  "the server did not answer within " +
                                      std::to_string(args_.open_timeout.count()) + " ms"};
            co_return Outcome{Detach::ReadFailed,
                              "the server sent nothing for " +
                                  std::to_string(args_.open_timeout.count()) + " ms"};
        }
        if (events.opened) {
            server_offset_ns_ = offset->load(std::memory_order_relaxed);
            if (!*events.opened)
                co_return Outcome{Detach::OpenFailed, events.opened->error().error.to_string(),
                                  events.opened->error().http_status};
            opened = ever_opened_ = true;
            if (!reading_previous_instance_) attached_restarts_ = known_restarts_;
            // No more deadline: a quiet followed stream is legitimate. A log read to its end
            // comes as fast as the server can send it, so there the deadline moves with the data.
            if (args_.follow) open_timer.expires_at(asio::steady_timer::time_point::max());
            SPDLOG_LOGGER_INFO(logger(), "Starting stream for pod/container: {}/{}", args_.pod,
                               args_.container);
            waiting_for_.clear();
            refused_for_.clear();
            refusal_backoff_ = REFUSAL_BACKOFF_START;
            args_.status.streaming();
        }
        bool ended_ok = events.ended && events.ended->has_value();
        if (!events.payload.empty() || ended_ok) {
            const std::string_view payload = within_limit(events.payload);
            ended_ok = ended_ok || limit_reached();
            const bool delivered = co_await deliver(payload, ended_ok);
            if (!delivered) co_return Outcome{Detach::Stopped, {}};
            if (limit_reached()) {
                transfer.cancel();
                co_return Outcome{Detach::Ended, {}};
            }
        }
        // Measured from here: a delivery may wait for the processor as long as it needs.
        if (opened && !args_.follow) open_timer.expires_after(args_.open_timeout);
        if (events.was_paused) transfer.resume();
        if (events.ended) {
            if (!*events.ended)
                co_return Outcome{Detach::ReadFailed, events.ended->error().to_string()};
            co_return Outcome{Detach::Ended, {}};
        }
    }
}

StreamIdentity stream_identity(const PodReaderArgs& args) {
    StreamIdentity identity;
    identity.context = args.context;
    identity.pod_namespace = args.pod_namespace;
    identity.pod = args.pod;
    identity.container = args.container;
    return identity;
}

LineAssemblerOptions PodReader::assembler_options() {
    return {.name = "pod/container " + pod_container(args_),
            .kind = "container",
            .source = LogSource::create(stream_identity(args_), args_.naming),
            .filter = [this](std::string_view line,
                             const ParsedLine& parsed) { return keep_if_new(line, parsed); },
            .throttle = true,
            .on_sent = [this](size_t lines) { args_.status.lines_delivered(lines); }};
}

// Sends the new lines of the data. At the end of a stream that the server completed, a last
// line without "\n" is sent as well. False when the channel is closed: the log is closing.
asio::awaitable<bool> PodReader::deliver(std::string_view data, bool at_end) {
    lines_.feed(data);
    if (at_end) lines_.finish_partial();
    co_return co_await lines_.send(args_.sender);
}

// Whether a line goes out: not when a re-attach repeats it. Only a new line counts as progress
// for the back-offs.
bool PodReader::keep_if_new(std::string_view line, const ParsedLine& parsed) {
    if (parsed.continuation) return head_kept_;
    head_kept_ = mark_.accept(line, delivery_stamp(line, parsed));
    if (!head_kept_) return false;
    backoff_ = READ_BACKOFF_START;
    end_backoff_ = END_BACKOFF_START;
    failures_ = 0;
    return true;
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
                               int64_t since_seconds, bool follow,
                               std::optional<int64_t> tail_lines,
                               std::optional<DateTime> since_time) {
    kube::LogParams params;
    params.container = container;
    params.follow = follow;
    params.timestamps = true;
    params.previous = previous;
    params.tail_lines = tail_lines;
    if (since_time)
        params.since_time = to_rfc3339(*since_time, since_time->nanos == 0 ? 0 : 9);
    else if (since_seconds > 0)
        params.since_seconds = since_seconds;  // else the whole log the server keeps
    return params;
}

asio::awaitable<void> pod_log_reader(PodReaderArgs args) {
    PodReader reader(std::move(args));
    co_await reader.run();
}

}  // namespace trelvik
