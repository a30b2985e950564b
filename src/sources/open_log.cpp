#include "sources/open_log.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "processing/log_processor.hpp"

namespace trelvik {
namespace {

constexpr auto logger = logging::module_logger<"trelvik::open_log">;

bool readers_idle(std::span<const StreamStatusEntry> streams) {
    if (streams.empty()) return false;
    return std::ranges::none_of(
        streams, [](const StreamStatusEntry& e) { return e.state == StreamState::Attaching; });
}

}  // namespace

// --- Snapshot ------------------------------------------------------------------------------------

LogSnapshot::LogSnapshot(const OpenLog& owner, Guards guards,
                         std::vector<StreamStatusEntry> streams, bool source_idle)
    : owner_(&owner),
      guards_(std::move(guards)),
      streams_(std::move(streams)),
      pod_log_(owner.pod_log()),
      source_idle_(source_idle) {
    ++owner_->snapshots_;
}

LogSnapshot::LogSnapshot(LogSnapshot&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      guards_(std::move(other.guards_)),
      streams_(std::move(other.streams_)),
      pod_log_(other.pod_log_),
      source_idle_(other.source_idle_) {
    other.guards_.reset();
}

LogSnapshot::~LogSnapshot() {
    guards_.reset();
    if (owner_) owner_->snapshot_released();
}

// --- Commands ------------------------------------------------------------------------------------

// The views' requests queue at once, beyond the channel's bound: they are few, and a view must
// never wait for room that only the processor can make.
Status LogCommands::search(std::string name, std::string_view pattern) {
    Result<SearchRef> made = make_search(std::nullopt, std::move(name), pattern, std::nullopt);
    if (!made) return std::unexpected(made.error());
    return add_search(std::move(*made));
}

Status LogCommands::add_search(SearchRef search) {
    return owner_.sender_.force_send(AddSearch{std::move(search)});
}

Status LogCommands::remove_search(SearchRef search) {
    return owner_.sender_.force_send(RemoveSearch{std::move(search)});
}

void LogCommands::apply_facet_filters(FacetFilters filters) {
    const Status sent = owner_.sender_.force_send(ApplyFacetFilters{std::move(filters)});
    if (!sent)
        SPDLOG_LOGGER_WARN(logger(), "Failed to apply facet filters: {}", sent.error().to_string());
}

Status LogCommands::apply_columns(ColumnConfig config) {
    return owner_.sender_.force_send(std::move(config));
}

void LogCommands::clear() {
    if (owner_.snapshots_ > 0) {
        owner_.clear_pending_ = true;
        return;
    }
    owner_.clear_now();
}

std::function<std::vector<LogDataRef>()> LogCommands::line_taker() const {
    return [log_data = owner_.log_data_] {
        std::vector<LogDataRef> lines;
        auto list = log_data->read();
        lines.reserve(list->size());
        for (const LogDataRef& line : *list) lines.push_back(line);
        return lines;
    };
}

// --- Open log ------------------------------------------------------------------------------------

OpenLog::OpenLog(bool pod_log, WorkerSender sender, std::shared_ptr<StreamStatus> stream_status,
                 std::function<void()> notify)
    : sender_(std::move(sender)),
      stream_status_(std::move(stream_status)),
      notify_(std::move(notify)),
      pod_log_(pod_log) {}

std::unique_ptr<OpenLog> OpenLog::start(Runtime& runtime, OpenLogOptions options,
                                        const StartReaders& start_readers) {
    auto [sender, receiver] = make_channel<WorkerMsg>(WORKER_CHANNEL_CAPACITY);
    std::unique_ptr<OpenLog> log(new OpenLog(options.pod_log, sender,
                                             std::move(options.stream_status), options.notify));
    std::vector<SearchRef> searches;
    searches.reserve(options.initial_searches.size());
    for (const auto& saved : options.initial_searches) searches.push_back(Search::from_saved(saved));
    log->search_svc_ = std::make_shared<RwLocked<SearchSvc>>(std::move(searches));

    runtime.spawn([receiver = std::move(receiver), stop = log->stop_.token(),
                   search_svc = log->search_svc_, log_data = log->log_data_,
                   filtered = log->filtered_log_data_, notify = std::move(options.notify),
                   pod_log = options.pod_log]() mutable {
        return log_processor(std::move(receiver), std::move(stop), std::move(search_svc),
                             std::move(log_data), std::move(filtered), std::move(notify),
                             pod_log);
    });
    // The first time the reader reaches the end, the view learns that the file is empty so far.
    auto end_of_file = [read_to_end = log->read_to_end_, notify = log->notify_] {
        if (!read_to_end->exchange(true) && notify) notify();
    };
    if (start_readers) start_readers(ReaderWiring{log->stop_.token(), std::move(sender), end_of_file});
    return log;
}

std::unique_ptr<OpenLog> OpenLog::over(OpenLogParts parts) {
    std::unique_ptr<OpenLog> log(
        new OpenLog(parts.pod_log, std::move(parts.sender), nullptr, nullptr));
    log->search_svc_ = std::move(parts.search_svc);
    log->log_data_ = std::move(parts.log_data);
    log->filtered_log_data_ = std::move(parts.filtered_log_data);
    return log;
}

OpenLog::~OpenLog() { stop_.request_stop(); }

LogSnapshot OpenLog::snapshot() const {
    // Whether the filtered list is shown is read first, in a lock of its own: the lists are
    // locked before the search state.
    const bool filtered = search_svc_->read()->facet_filters_active;
    auto all = log_data_->read();
    std::optional<ReadGuard<LogList>> shown;
    if (filtered) shown.emplace(filtered_log_data_->read());
    auto svc = search_svc_->read();
    auto facets = svc->facet_data.read();
    std::vector<StreamStatusEntry> streams;
    if (stream_status_) streams = stream_status_->snapshot();
    const bool idle = stream_status_ ? readers_idle(streams)
                                     : read_to_end_->load(std::memory_order_relaxed);
    return LogSnapshot(*this,
                       LogSnapshot::Guards{std::move(all), std::move(shown), std::move(svc),
                                           std::move(facets)},
                       std::move(streams), idle);
}

void OpenLog::snapshot_released() const {
    if (--snapshots_ > 0 || !clear_pending_) return;
    clear_pending_ = false;
    clear_now();
}

void OpenLog::clear_now() const { clear_log_data(*log_data_, *search_svc_); }

}  // namespace trelvik
