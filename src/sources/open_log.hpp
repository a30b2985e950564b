#pragma once
// An open log: everything one log tab (or a headless run) started for its sources (files, pods,
// ...; source.hpp), owned by one object. It holds the log's processor and the sources' readers
// through one stop signal, takes the views' requests through a typed command port
// (`LogCommands`) and hands them one read-only `LogSnapshot` per frame, built with the
// pipeline's locks taken in their order.
// Destroying the open log ends every task it started; no view ever takes a pipeline lock.
//
// Lock order, kept inside this module and the processor: the record list, then the filtered
// list, then the search state, then its facet data. A record's own locks and a search's look
// come last, with nothing taken while they are held.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "config/config.hpp"
#include "processing/facets.hpp"
#include "processing/log_data.hpp"
#include "processing/log_list.hpp"
#include "processing/search.hpp"
#include "processing/search_svc.hpp"
#include "processing/timeline_data.hpp"
#include "processing/worker_msg.hpp"
#include "runtime/runtime.hpp"
#include "runtime/rw_lock.hpp"
#include "runtime/stop_signal.hpp"
#include "sources/source.hpp"

namespace trelvik {

class OpenLog;

namespace detail {
// What an open log shares with its snapshots, so that a snapshot stays valid (and a clear it
// held back still happens) should it outlive the log. GUI thread only.
struct SnapshotGate {
    SharedLogList log_data;
    SharedLogList filtered_log_data;
    SharedSearchSvc search_svc;
    int snapshots = 0;           // alive
    bool clear_pending = false;  // a clear waits for the last snapshot to go

    void clear_now() const;
    void released();
};
}  // namespace detail

// What a frame reads of an open log. It holds the read locks of the lists and the search state
// while it lives: make one per frame, at its start, and drop it before the frame ends.
// GUI thread (or the headless loop) only; not copyable.
class LogSnapshot {
public:
    LogSnapshot(LogSnapshot&& other) noexcept;
    LogSnapshot& operator=(LogSnapshot&&) = delete;
    // Releases the locks, then carries out the requests that had to wait for them.
    ~LogSnapshot();

    // The lines the table shows: those that pass the facet filters and that no exclude filter
    // hides while filters are on, else every line.
    const LogList& shown() const {
        return guards_->filtered ? **guards_->filtered : *guards_->all;
    }
    // Every line, filtered or not.
    const LogList& all() const { return *guards_->all; }
    bool facet_filters_active() const { return guards_->svc->facet_filters_active; }
    // Whether `shown()` is the filtered list (facet filters or an exclude filter are on).
    bool shows_filtered() const { return guards_->filtered.has_value(); }
    // The log's exclude filters with the lines each hides, switched off ones included.
    const std::vector<ExcludeFilterState>& exclude_filters() const {
        return guards_->svc->exclude_filters;
    }
    // The active searches, in order of addition.
    const std::vector<SearchRef>& searches() const { return guards_->svc->searches; }
    // The visible lines a search matched; nullptr for a search without findings.
    const std::vector<LogDataRef>* findings_of(const Uuid& search) const {
        return guards_->svc->findings_of(search);
    }
    const TimelineData& timeline() const { return guards_->svc->timeline_data; }
    const FacetData& facets() const { return *guards_->facets; }
    // Every source's status rows.
    const std::vector<StatusRow>& status_rows() const { return source_.rows; }
    // A pod log: one entry per reader; empty for a file.
    const std::vector<StreamStatusEntry>& streams() const { return source_.streams; }
    // A file log: one entry per file; empty for pods.
    const std::vector<FileStatusEntry>& files() const { return source_.files; }
    // Before the source is idle (`SourceStatus::idle`) an empty log is still loading.
    bool source_idle() const { return source_.idle; }

private:
    friend class OpenLog;
    struct Guards {
        ReadGuard<LogList> all;
        std::optional<ReadGuard<LogList>> filtered;
        ReadGuard<SearchSvc> svc;
        ReadGuard<FacetData> facets;
    };
    LogSnapshot(std::shared_ptr<detail::SnapshotGate> gate, Guards guards, SourceStatus source);

    std::shared_ptr<detail::SnapshotGate> gate_;  // null once moved from
    std::optional<Guards> guards_;
    SourceStatus source_;
};

// The requests a view makes of an open log. Any time, also while a snapshot lives: each is
// sent to the processor, or (clearing) held until the frame's snapshot is gone.
class LogCommands {
public:
    // A search typed into the search box: compiles `pattern` (the error when it does not) and
    // adds it named `name` in the pattern's colour.
    Status search(std::string name, std::string_view pattern);
    // The same for a given search (a saved one, a replaced pattern).
    Status add_search(SearchRef search);
    Status remove_search(SearchRef search);
    // A processor that is gone is logged as a warning.
    void apply_facet_filters(FacetFilters filters);
    // Adds an exclude filter (switched on), switches one on or off, or removes it.
    Status change_exclude_filter(SearchRef filter, ChangeExcludeFilter::Change change);
    // A pod log that held the pods of `first_context` now holds pods of another context too:
    // its pods are named with their context from now on, and its facets counted so.
    Status qualify_pods(std::string first_context);
    // A new custom column set for the processor's extraction.
    Status apply_columns(ColumnConfig config);
    // Empties the record list, the facet counts, every findings list and the per-search
    // timeline counts; the filtered list, the searches and the timeline's minutes stay.
    void clear();
    // Every line as it is when called, for saving; the function may run on any thread and
    // after the open log is gone.
    std::function<std::vector<LogDataRef>()> line_taker() const;
    // The same for the lines the log shows: without those the facet and exclude filters hide.
    std::function<std::vector<LogDataRef>()> shown_line_taker() const;
    // Calls `reached` (on the processor's thread) once every message sent before is handled.
    Status checkpoint(std::function<void()> reached);

private:
    friend class OpenLog;
    explicit LogCommands(OpenLog& owner) : owner_(owner) {}
    OpenLog& owner_;
};

// Readers a caller starts itself, beside the log's sources (tests and benchmarks that send
// the lines).
using StartReaders = std::function<void(ReaderWiring wiring)>;

// What the opener of a log chooses, whatever its source.
struct LogSetup {
    // Each becomes a search with a new id; one marked `hide`, an exclude filter from the first
    // line on.
    std::vector<SavedSearch> initial_searches;
    // A column set and facet filters in force from the first line on.
    std::optional<ColumnConfig> initial_columns;
    std::optional<FacetFilters> initial_facet_filters;
    // Called after every processed batch and every change of a reader's state (the window
    // requests a repaint there); any thread.
    std::function<void()> notify;
    // The processor's `set_on_stored`: every run of stored lines the log shows, in the order
    // they came.
    std::function<void(std::span<const LogDataRef>)> on_stored;
    // False: the processor hands the lines to `on_stored` and keeps none (its `set_keep_lines`);
    // the record lists and findings stay empty.
    bool keep_lines = true;
    // A file log's files whose writer tells its end (standard input spooled to a file): each is
    // followed until then and read to its end.
    WriterEnds writer_ends;
};

struct OpenLogOptions {
    LogSetup setup;
    // Started in this order after the processor; their facet columns are counted from the
    // first line on.
    std::vector<std::shared_ptr<Source>> sources;
    // Counted as facets from the first line on besides the sources' (a caller that sends the
    // lines itself).
    FacetColumns facet_columns;
};

// The shared parts of a log whose processor someone else drives (tests and benchmarks hand
// messages to a `LogProcessor` themselves).
struct OpenLogParts {
    WorkerSender sender;
    SharedSearchSvc search_svc;
    SharedLogList log_data;
    SharedLogList filtered_log_data;
};

class OpenLog {
public:
    // Wires the channel, the lists and the search state, starts the processor on `runtime`,
    // then the sources' readers, then `start_readers` when given.
    static std::unique_ptr<OpenLog> start(Runtime& runtime, OpenLogOptions options,
                                          const StartReaders& start_readers = {});
    // An open log over parts whose processor the caller drives; it starts nothing.
    static std::unique_ptr<OpenLog> over(OpenLogParts parts);
    OpenLog(const OpenLog&) = delete;
    OpenLog& operator=(const OpenLog&) = delete;
    // Raises the stop signal: the readers and the processor end; lines in flight are dropped.
    ~OpenLog();

    LogSnapshot snapshot() const;
    // The readers' side alone, without the pipeline's locks.
    SourceStatus source_status() const;
    LogCommands& commands() { return commands_; }
    // The log's sources, in the order they were started.
    const std::vector<std::shared_ptr<Source>>& sources() const { return sources_; }
    // The first source of type `Kind`; null when there is none.
    template <class Kind>
    Kind* find_source() const {
        for (const auto& source : sources_)
            if (auto* found = dynamic_cast<Kind*>(source.get())) return found;
        return nullptr;
    }

    // The wiring for readers started after the log opened (pods added to it).
    ReaderWiring more_readers() const;

private:
    friend class LogCommands;
    friend class LogSnapshot;
    OpenLog(WorkerSender sender, std::vector<std::shared_ptr<Source>> sources,
            std::function<void()> notify);

    StopSource stop_;
    WorkerSender sender_;
    std::shared_ptr<detail::SnapshotGate> gate_ = std::make_shared<detail::SnapshotGate>();
    std::vector<std::shared_ptr<Source>> sources_;
    // Readers a caller started itself reached their end (a log without sources).
    std::shared_ptr<std::atomic<bool>> read_to_end_ = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> notify_;
    LogCommands commands_{*this};
};

}  // namespace trelvik
