/*
 * Opens a log and serves the views from it. `start` connects readers to a processor through one
 * channel. Most view requests go down that channel as messages, while clearing acts directly on
 * the shared lists and waits until no snapshot is alive. A snapshot holds read locks for its
 * lifetime and is counted in the gate, so the last one to go carries out a waiting clear.
 */
#include "sources/open_log.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "processing/log_processor.hpp"

namespace trelvik {
namespace {

constexpr auto logger = logging::module_logger<"trelvik::open_log">;

FacetColumns facets_of(const OpenLogOptions& options) {
    FacetColumns columns = options.facet_columns;
    for (const auto& source : options.sources) columns.merge(source->facet_columns());
    return columns;
}

}  // namespace

// --- Snapshot ------------------------------------------------------------------------------------

namespace detail {

void SnapshotGate::clear_now() const { clear_log_data(*log_data, *search_svc); }

void SnapshotGate::released() {
    // With two snapshots alive, the first release takes the count to 1 and returns; the second
    // takes it to 0 and runs the waiting clear. Several clears requested meanwhile collapse into
    // one.
    if (--snapshots > 0 || !clear_pending) return;
    clear_pending = false;
    clear_now();
}

}  // namespace detail

LogSnapshot::LogSnapshot(std::shared_ptr<detail::SnapshotGate> gate, Guards guards,
                         SourceStatus source)
    : gate_(std::move(gate)), guards_(std::move(guards)), source_(std::move(source)) {
    // Only this constructor counts a snapshot up. A move hands the count over with `gate_`, and
    // the null gate left behind keeps the destructor from counting down twice.
    ++gate_->snapshots;
}

LogSnapshot::LogSnapshot(LogSnapshot&& other) noexcept
    : gate_(std::move(other.gate_)),
      guards_(std::move(other.guards_)),
      source_(std::move(other.source_)) {
    // A moved-from optional still has a value, so it is emptied here to leave no guards in the old
    // snapshot.
    other.guards_.reset();
}

LogSnapshot::~LogSnapshot() {
    // The read locks must go before the gate is told: a clear run by `released` changes the very
    // lists this thread would still be holding for reading.
    guards_.reset();
    if (gate_) gate_->released();
}

// --- Commands ------------------------------------------------------------------------------------

// The views' requests queue at once, beyond the channel's bound: they are few, and a view must
// never wait for room that only the processor can make.
Status LogCommands::search(std::string name, std::string_view pattern) {
    // A pattern that does not compile ends here with its error, and nothing is sent.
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

Status LogCommands::change_exclude_filter(SearchRef filter, ChangeExcludeFilter::Change change) {
    return owner_.sender_.force_send(ChangeExcludeFilter{std::move(filter), change});
}

Status LogCommands::qualify_pods(std::string first_context) {
    return owner_.sender_.force_send(QualifyPods{std::move(first_context)});
}

Status LogCommands::apply_columns(ColumnConfig config) {
    return owner_.sender_.force_send(std::move(config));
}

// Runs on the caller's thread instead of queueing, so lines still waiting in the channel are not
// affected and can appear afterwards.
void LogCommands::clear() {
    if (owner_.gate_->snapshots > 0) {
        owner_.gate_->clear_pending = true;
        return;
    }
    owner_.gate_->clear_now();
}

Status LogCommands::checkpoint(std::function<void()> reached) {
    return owner_.sender_.force_send(Checkpoint{std::move(reached)});
}

namespace {

std::vector<LogDataRef> copy_of(const RwLocked<LogList>& list) {
    std::vector<LogDataRef> lines;
    // One read lock covers both the size and the copying, so the result is the list at a single
    // moment.
    auto locked = list.read();
    lines.reserve(locked->size());
    for (const LogDataRef& line : *locked) lines.push_back(line);
    return lines;
}

}  // namespace

std::function<std::vector<LogDataRef>()> LogCommands::line_taker() const {
    // Captures the list's shared handle rather than `this`, which is what lets the function
    // outlive the log.
    return [log_data = owner_.gate_->log_data] { return copy_of(*log_data); };
}

std::function<std::vector<LogDataRef>()> LogCommands::shown_line_taker() const {
    // Which list is shown is read first, in a lock of its own, as a snapshot reads it.
    return [log_data = owner_.gate_->log_data, filtered = owner_.gate_->filtered_log_data,
            search_svc = owner_.gate_->search_svc] {
        // The temporary guard is gone at the end of this statement, so the search state is never
        // held while a list lock is awaited.
        const bool filtering = search_svc->read()->shows_filtered();
        return copy_of(filtering ? *filtered : *log_data);
    };
}

// --- Open log ------------------------------------------------------------------------------------

OpenLog::OpenLog(WorkerSender sender, std::vector<std::shared_ptr<Source>> sources,
                 std::function<void()> notify)
    : sender_(std::move(sender)), sources_(std::move(sources)), notify_(std::move(notify)) {
    gate_->log_data = make_log_list();
    gate_->filtered_log_data = make_log_list();
}

std::unique_ptr<OpenLog> OpenLog::start(Runtime& runtime, OpenLogOptions options,
                                        const StartReaders& start_readers) {
    LogSetup& setup = options.setup;
    auto [sender, receiver] = make_channel<WorkerMsg>(WORKER_CHANNEL_CAPACITY);
    // Must come before the sources are moved out of `options` just below.
    FacetColumns facet_columns = facets_of(options);
    std::unique_ptr<OpenLog> log(new OpenLog(sender, std::move(options.sources), setup.notify));
    std::vector<SearchRef> searches;
    searches.reserve(setup.initial_searches.size());
    // Saved searches are split by `hide`: of three with one hidden, two go straight into the
    // search state and the third is queued below as an exclude filter.
    for (const auto& saved : setup.initial_searches)
        if (!saved.hide) searches.push_back(Search::from_saved(saved));
    log->gate_->search_svc = std::make_shared<RwLocked<SearchSvc>>(std::move(searches));
    // Ahead of every line in the channel: the readers start below.
    if (setup.initial_columns) (void)sender.force_send(std::move(*setup.initial_columns));
    if (setup.initial_facet_filters)
        (void)sender.force_send(ApplyFacetFilters{std::move(*setup.initial_facet_filters)});
    for (const auto& saved : setup.initial_searches)
        if (saved.hide) (void)sender.force_send(ChangeExcludeFilter{Search::from_saved(saved)});

    // The task gets its own shared handles and stop token, never the `OpenLog` itself, which may
    // be destroyed while the task is still winding down. `setup.notify` can be moved because the
    // log already took a copy.
    runtime.spawn([receiver = std::move(receiver), stop = log->stop_.token(),
                   search_svc = log->gate_->search_svc, log_data = log->gate_->log_data,
                   filtered = log->gate_->filtered_log_data, notify = std::move(setup.notify),
                   facet_columns = std::move(facet_columns),
                   on_stored = std::move(setup.on_stored),
                   keep_lines = setup.keep_lines]() mutable {
        return log_processor(std::move(receiver), std::move(stop), std::move(search_svc),
                             std::move(log_data), std::move(filtered), std::move(notify),
                             std::move(facet_columns), std::move(on_stored), keep_lines);
    });
    // The first time the readers reach the end, the view learns that the log is empty so far.
    auto end_of_file = [read_to_end = log->read_to_end_, notify = log->notify_] {
        // `exchange` returns the earlier value, so when several readers reach their end only the
        // first one notifies.
        if (!read_to_end->exchange(true) && notify) notify();
    };
    for (const auto& source : log->sources_)
        source->start(runtime, ReaderWiring{log->stop_.token(), sender, end_of_file});
    if (start_readers)
        start_readers(ReaderWiring{log->stop_.token(), std::move(sender), end_of_file});
    return log;
}

ReaderWiring OpenLog::more_readers() const {
    // Without an end callback, readers added later leave `read_to_end_` as it is.
    return ReaderWiring{stop_.token(), sender_, nullptr};
}

std::unique_ptr<OpenLog> OpenLog::over(OpenLogParts parts) {
    std::unique_ptr<OpenLog> log(
        new OpenLog(std::move(parts.sender), {}, nullptr));
    log->gate_->search_svc = std::move(parts.search_svc);
    log->gate_->log_data = std::move(parts.log_data);
    log->gate_->filtered_log_data = std::move(parts.filtered_log_data);
    return log;
}

// Only signals; it does not wait for the tasks to finish.
OpenLog::~OpenLog() { stop_.request_stop(); }

LogSnapshot OpenLog::snapshot() const {
    // Whether the filtered list is shown is read first, in a lock of its own: the lists are
    // locked before the search state.
    const detail::SnapshotGate& gate = *gate_;
    const bool filtered = gate.search_svc->read()->shows_filtered();
    auto all = gate.log_data->read();
    std::optional<ReadGuard<LogList>> shown;
    // Left empty when no filter is on, which makes `shown()` fall back to the full list.
    if (filtered) shown.emplace(gate.filtered_log_data->read());
    auto svc = gate.search_svc->read();
    // The facet data lives inside the search state, so this guard relies on `svc` staying locked.
    auto facets = svc->facet_data.read();
    return LogSnapshot(gate_,
                       LogSnapshot::Guards{std::move(all), std::move(shown), std::move(svc),
                                           std::move(facets)},
                       source_status());
}

SourceStatus OpenLog::source_status() const {
    SourceStatus status;
    if (sources_.empty()) {
        status.idle = status.ended = read_to_end_->load(std::memory_order_relaxed);
        return status;
    }
    // Starts true and is narrowed by each source: one idle and one busy source give not idle.
    status.idle = status.ended = true;
    for (const auto& source : sources_) {
        // Called for every source, even once both flags are false, because it also adds that
        // source's entries to `status`.
        const SourceProgress progress = source->add_status(status);
        status.idle = status.idle && progress.idle;
        status.ended = status.ended && progress.ended;
    }
    return status;
}

}  // namespace trelvik
