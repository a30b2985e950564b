#include "sources/pod_log_stream.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <deque>
#include <mutex>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"
#include "runtime/pending_op.hpp"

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
    void wake() {
        if (waiter) {
            waiter->complete({});
            waiter.reset();
        }
    }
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
    auto [ec] = co_await detail::async_pending<>(
        asio::experimental::as_tuple(asio::use_awaitable), [inbox](auto op) {
            std::lock_guard lock(inbox->mutex);
            if (inbox->ready()) {
                op->complete({});
                return;
            }
            inbox->waiter = std::move(op);
        });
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
    asio::awaitable<void> deliver(std::string_view data, bool at_end);
    void keep_if_new(std::string_view line);
    asio::awaitable<void> send(std::vector<LogLines> batches);
    asio::awaitable<bool> wait(milliseconds delay);
    void set_stopped() { *args_.stopped->write() = true; }
    bool is_stopped() const { return *args_.stopped->read(); }
    void log_closing() const {
        SPDLOG_LOGGER_INFO(logger(), "Closing stream for pod/container: {}/{}", args_.pod,
                           args_.container);
    }

    PodReaderArgs args_;
    Rc<LogSource> source_;
    DeliveryMark mark_;
    LineCutter cutter_;
    LineBatches batches_;
    milliseconds backoff_ = READ_BACKOFF_START;
    milliseconds end_backoff_ = END_BACKOFF_START;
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
        bool finished = false;  // this container's log has been read to its end
        switch (outcome.kind) {
            case Detach::Stopped:
                set_stopped();
                break;
            case Detach::OpenFailed:
                SPDLOG_LOGGER_ERROR(logger(), "Failed to load stream {}", outcome.error);
                args_.status.open_failed(outcome.http_status, outcome.error);
                co_await wait(ATTACH_RETRY_DELAY);
                break;
            case Detach::ReadFailed:
                SPDLOG_LOGGER_ERROR(logger(), "Failed to read log data: {}", outcome.error);
                args_.status.reconnecting(outcome.error);
                co_await wait(backoff_);
                if (backoff_ < READ_BACKOFF_MAX) backoff_ += READ_BACKOFF_STEP;
                break;
            case Detach::Ended:
                finished = args_.previous;
                break;
        }
        if (finished) args_.status.ended("Previous log read to its end");
        if (finished || is_stopped()) {
            log_closing();
            co_return;
        }
        auto pod = co_await (args_.stop.changed() || fetch_pod(&args_));
        if (pod.index() == 0) {
            set_stopped();
            log_closing();
            co_return;
        }
        const auto& fetched = std::get<1>(pod);
        const PodState state = fetched && fetched->phase ? pod_state_from_phase(*fetched->phase)
                                                         : PodState::Undefined;
        if (outcome.kind == Detach::Ended) {
            // The server ended the stream: a finished pod has nothing more to say; otherwise the
            // container may restart, so look again after a growing pause.
            if (state == PodState::Succeeded || state == PodState::Terminated) {
                args_.status.ended("Pod " + *fetched->phase);
                log_closing();
                co_return;
            }
            args_.status.reconnecting("The server ended the stream");
            const bool stopped = co_await wait(end_backoff_);
            end_backoff_ = std::min(end_backoff_ * 2, END_BACKOFF_MAX);
            if (stopped) {
                log_closing();
                co_return;
            }
        }
        if (state == PodState::Pending) {
            SPDLOG_LOGGER_DEBUG(logger(),
                                "Pod is in a pending state, waiting before trying to reattach..");
            if (args_.status.state() != StreamState::Waiting) args_.status.waiting("Pending");
            if (co_await wait(ATTACH_RETRY_DELAY)) {
                log_closing();
                co_return;
            }
        }
    }
}

asio::awaitable<Outcome> PodReader::read_attach() {
    int64_t since = args_.since_seconds;
    if (auto gap = mark_.reattach_since_seconds(now_utc())) since = *gap;
    mark_.start_attach();
    cutter_.clear();
    args_.status.attaching();

    auto inbox = std::make_shared<StreamInbox>();
    kube::Transfer transfer =
        args_.client.stream_log(args_.pod_namespace, args_.pod,
                                pod_log_params(args_.container, args_.previous, since),
                                inbox_handlers(inbox));
    while (true) {
        auto first = co_await (args_.stop.changed() || wait_inbox(inbox.get()));
        if (first.index() == 0) co_return Outcome{Detach::Stopped, {}};
        auto events = take_events(*inbox);
        if (events.opened) {
            if (!*events.opened)
                co_return Outcome{Detach::OpenFailed, events.opened->error().error.to_string(),
                                  events.opened->error().http_status};
            SPDLOG_LOGGER_INFO(logger(), "Starting stream for pod/container: {}/{}", args_.pod,
                               args_.container);
            args_.status.streaming();
        }
        const bool ended_ok = events.ended && events.ended->has_value();
        if (!events.data.empty() || ended_ok) co_await deliver(events.data, ended_ok);
        if (events.was_paused) transfer.resume();
        if (events.ended) {
            if (!*events.ended)
                co_return Outcome{Detach::ReadFailed, events.ended->error().to_string()};
            co_return Outcome{Detach::Ended, {}};
        }
    }
}

// Cuts the data into lines ("\n", and one "\r" before it) and sends the new ones. At the end
// of a stream that the server completed, a last line without "\n" is sent as well.
asio::awaitable<void> PodReader::deliver(std::string_view data, bool at_end) {
    cutter_.feed(data, [this](std::string_view line) { keep_if_new(line); });
    if (at_end && !cutter_.partial().empty()) {
        keep_if_new(cutter_.partial());
        cutter_.clear();
    }
    co_await send(batches_.take());
}

// Adds the line to the batch (repaired and parsed) unless a re-attach repeats it.
void PodReader::keep_if_new(std::string_view line) {
    backoff_ = READ_BACKOFF_START;
    end_backoff_ = END_BACKOFF_START;
    batches_.append(line);
    const LogLines& batch = batches_.current();
    const size_t last = batch.size() - 1;
    if (!mark_.accept(delivery_stamp(batch.line(last), batch.parsed(last)))) batches_.pop_back();
}

// Sends the batches in order. While more than QUEUE_THROTTLE lines wait in the channel, lines
// go one at a time with a pause after each.
asio::awaitable<void> PodReader::send(std::vector<LogLines> batches) {
    for (auto& batch : batches) {
        while (!batch.empty()) {
            LogLines part = args_.sender.queued() > QUEUE_THROTTLE
                                ? batch.take_front(1)
                                : std::exchange(batch, LogLines());
            const size_t count = part.size();
            auto sent = co_await args_.sender.send(WorkerMsg(std::move(part)));
            if (!sent)
                SPDLOG_LOGGER_ERROR(logger(), "Could not send data: {}", sent.error().to_string());
            else
                args_.status.lines_delivered(count);
            if (args_.sender.queued() > QUEUE_THROTTLE) {
                SPDLOG_LOGGER_TRACE(logger(), "Queue is running full, waiting..");
                co_await pause_for(QUEUE_THROTTLE_PAUSE);
            }
        }
    }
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

bool DeliveryMark::accept(std::string_view line) {
    return accept(parse_rfc3339(line.substr(0, line.find(' '))));
}

bool DeliveryMark::accept(std::optional<DateTime> stamp) {
    if (!stamp) return true;
    if (!last_ || *stamp > *last_) {
        last_ = *stamp;
        delivered_at_last_ = 1;
        seen_at_last_ = 1;
        return true;
    }
    if (*stamp < *last_) return false;
    if (++seen_at_last_ <= delivered_at_last_) return false;
    ++delivered_at_last_;
    return true;
}

std::optional<int64_t> DeliveryMark::reattach_since_seconds(DateTime now) const {
    if (!last_) return std::nullopt;
    int64_t gap = now.secs - last_->secs;
    if (now.nanos > last_->nanos) ++gap;  // round the gap up to whole seconds
    return std::max<int64_t>(gap, 0) + REATTACH_SKEW_MARGIN_SECS;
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
                                         StoppedFlag stopped, std::shared_ptr<StreamStatus> status) {
    // Reading the kubeconfig (and running a credential plugin) blocks: do it on the pool.
    auto build = [&environment, &request, &proxy]() -> std::optional<Result<kube::KubeClient>> {
        return kube::get_kube_client(environment, std::nullopt, request.kube_context, proxy);
    };
    auto client = co_await spawn_blocking(runtime.blocking_executor(), std::move(build));
    if (!client || !*client) {
        if (status) status->fail_all(client ? client->error().to_string() : "No cluster client");
        co_return;
    }
    size_t row = 0;
    for (const auto& pod : request.pods) {
        for (const auto& container : pod.containers) {
            PodReaderArgs args{**client,
                               pod.pod_namespace,
                               pod.name,
                               container,
                               stop,
                               sender,
                               stopped,
                               request.since_seconds,
                               request.load_previous_logs,
                               status ? status->slot(row++) : StreamStatusSlot()};
            runtime.spawn([args = std::move(args)]() mutable {
                return pod_log_reader(std::move(args));
            });
        }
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
