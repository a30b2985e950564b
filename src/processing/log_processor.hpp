#pragma once
// The log processor: the one task per open log that owns every change to the log's records.
// It turns raw lines into time-ordered `LogData` records, attaches searches, custom columns and
// facet counts, maintains the filtered list and feeds findings and the timeline.
//
// Lock order, for the processor and every reader: `log_data`, then `filtered_log_data`, then
// the search service, then its `facet_data`. A record's own locks and a search's look are taken
// last, with nothing taken while they are held. Views never lock: the open log's snapshot takes
// these locks in this order for them (sources/open_log.hpp).
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>

#include "base/regex.hpp"
#include "processing/extract_custom_columns.hpp"
#include "processing/facets.hpp"
#include "processing/log_data.hpp"
#include "processing/log_line.hpp"
#include "processing/log_list.hpp"
#include "processing/search_svc.hpp"
#include "processing/timeline_data.hpp"
#include "processing/worker_msg.hpp"
#include "runtime/stop_signal.hpp"

namespace trelvik {

// At most this many lines form one batch (a message that is not a line counts as one), and at
// most one batch is taken per tick.
inline constexpr size_t MAX_BATCH = 5000;
inline constexpr auto BATCH_TICK = std::chrono::milliseconds(1);
// Lines after which a processor that catches up trims the heaps.
inline constexpr size_t TRIM_AFTER = 200'000;
// How long applying facet filters waits for the read lock of the record list.
inline constexpr auto FILTER_LOCK_TIMEOUT = std::chrono::seconds(5);

// Turns a LogLine message into a new record: parses the line, sets `last_sort_key` when it had a
// timestamp (else the record takes the current one), and lists the active searches that match
// the raw line (under the service's read lock). Bytes of the line that are not UTF-8 are
// replaced by U+FFFD first (readers' `LogLines` come checked and parsed).
LogDataRef process_raw_log_data(LogLine& message, std::optional<int64_t>& last_sort_key,
                                const RwLocked<SearchSvc>& search_svc,
                                RecordArena* arena = nullptr);

// Remembers the minute last added to the timeline, so that runs of lines of the same minute do
// not each take the service's write lock. Owned by the processor; reset when it clears the
// timeline.
struct MinuteCache {
    std::optional<Minute> last_added;
};

// Accounts a line that passes the facet filters: its minute into the timeline's minutes and one
// count per search it refers to (unless an exclude filter hides it: `in_timeline` false), and
// the line into each search's findings.
void process_log_data(const LogDataRef& line, RwLocked<SearchSvc>& search_svc,
                      MinuteCache* minute_cache = nullptr, bool in_timeline = true);

// The index at which a line with a present sort key is to be inserted into a sorted list (the
// search used by the insertion, before it skips lines with an equal key); 0 for an absent key.
size_t search_offset(const LogList& list, const LogData& line);
// Where the processor inserts a line: behind every line whose key is less than or equal to the
// line's (`search_offset` followed by skipping equal keys, found by galloping back from the end,
// since new lines are mostly recent); the end of the list for an absent key.
size_t insertion_index(const LogList& list, const LogData& line);

// The processor's state and message handling, without the task loop (tests drive it directly).
// Processor task only.
class LogProcessor {
public:
    // `facet_columns` are counted from the first line on (a pod log's Pod and Container).
    LogProcessor(SharedSearchSvc search_svc, SharedLogList log_data,
                 SharedLogList filtered_log_data, FacetColumns facet_columns = {});

    void handle(WorkerMsg& message);
    // The messages of one batch in order.
    void handle_batch(std::span<WorkerMsg> batch);

    void handle_log_line(LogLine& message);
    void handle_log_lines(LogLines& lines);
    void handle_add_search(const SearchRef& search);
    void handle_remove_search(const SearchRef& search);
    void handle_column_config(const ColumnConfig& config);
    void handle_apply_facet_filters(FacetFilters filters);
    void handle_change_exclude_filter(const ChangeExcludeFilter& change);
    void handle_qualify_pods(const QualifyPods& qualify);

    // Told of every run of lines the processor stores that the log shows (those the facet and
    // exclude filters let through; every line while none is on), in the order they came, while
    // it holds the record list's write lock (so a reader holding the read lock has seen every
    // run told).
    void set_on_stored(std::function<void(std::span<const LogDataRef>)> on_stored) {
        on_stored_ = std::move(on_stored);
    }

    // Hands the lines the log shows to `on_stored` and lets them go instead of storing them (a
    // headless run that prints or counts them as they come): the record lists, the findings and
    // the timeline stay empty, and the line store's text goes with the last line that holds it.
    // Before the first line.
    void set_keep_lines(bool keep) {
        keep_lines_ = keep;
        // Text that goes with its line is never read again: compressing it is wasted work.
        store_.set_compress(keep);
    }

    const std::optional<FacetColumns>& facet_columns() const { return facet_columns_; }
    const std::optional<FacetFilters>& facet_filters() const { return facet_filters_; }

private:
    // At most this many lines are stored under one write lock of the list.
    static constexpr size_t MAX_RUN = 1024;
    // A search or a column set goes over the stored lines in two threads from this many lines on.
    static constexpr size_t PARALLEL_PASS_LINES = 100'000;

    // Steps 2 and 3 of a new record (search matches, custom columns); it then waits in
    // `prepared_` for the next `store_prepared`, which comes at the latest after MAX_RUN lines.
    void prepare(LogDataRef record);
    void prepare(const LogLines& lines);
    // Step 4 for a run of prepared lines, under one lock of the facet data.
    void count_facets(std::span<const LogDataRef> records);
    // Counts, accounts and stores the prepared lines, under one write lock of the list.
    void store_prepared();
    // Without stored lines: tells `on_stored` the prepared lines the filters let through and
    // lets every one go.
    void hand_out_prepared();
    // The sort key a line of `source` without a timestamp takes: that of the source's last line
    // with one, so that it stays behind that line also among the lines of other sources.
    std::optional<int64_t>& last_sort_key(const Rc<LogSource>& source);
    // The "File" facet, from the first line that names its file on.
    void add_file_facet();
    void add_level_facet();
    bool passes_facet_filters(const LogData& record);
    // Counts the facets of every stored line anew.
    void recount_facets();
    // Builds the filtered list, the findings, the timeline and the exclude filters' counts anew
    // from the stored lines, under the facet and exclude filters now in force.
    void apply_filters();

    SharedSearchSvc search_svc_;
    SharedLogList log_data_;
    SharedLogList filtered_log_data_;
    std::optional<int64_t> last_sort_key_;  // of the lines without a source
    // By the source's pod, container and file: a reader's lines share one source object, single
    // lines (tests, tools) each bring their own.
    std::unordered_map<std::string, std::optional<int64_t>> source_keys_;
    std::string source_name_;  // scratch for the map's key
    std::function<void(std::span<const LogDataRef>)> on_stored_;
    std::optional<ColumnExtractor> column_regex_;
    std::optional<FacetColumns> facet_columns_;
    std::optional<FacetFilters> facet_filters_;
    // Every exclude filter of the log, as the service lists them (the service keeps the counts);
    // the enabled ones, and their index in that list.
    std::vector<ExcludeFilterState> exclude_filters_;
    std::vector<SearchRef> active_excludes_;
    std::vector<size_t> active_slots_;
    bool file_facet_ = false;
    bool keep_lines_ = true;
    bool level_facet_ = false;  // a line with a level came: Level is a facet
    // Per source, whether the record its next joined lines belong to passes the facet filters.
    std::unordered_map<const LogSource*, bool> record_passes_;
    MinuteCache minute_cache_;
    RecordArena arena_;
    RecordArena helper_arena_;  // the helper's, while it applies a column set beside the processor
    LineStore store_;
    // The service's active searches: the processor is their only writer, so it keeps a copy
    // and need not lock the service for every line.
    std::vector<SearchRef> searches_;
    std::vector<LogDataRef> prepared_;
    std::vector<LogDataRef> visible_;  // the prepared lines that pass the facet filters
    // The "Pod", "Container" and "File" counters of each source (held, so that its address is not
    // reused), valid while the facet data keeps its generation.
    struct SourceCounters {
        bool valid = false;
        uint64_t generation = 0;
        Rc<LogSource> source;
        int32_t* pod = nullptr;
        int32_t* container = nullptr;
        int32_t* file = nullptr;
        int32_t* context = nullptr;
    };
    std::unordered_map<const LogSource*, SourceCounters> source_counters_;
};

// The processor task. Takes the channel in batches of at most MAX_BATCH lines (each message that
// is not a line counts as one), at most one batch per BATCH_TICK, and calls `notify` after each
// batch. Ends on the stop signal, seen before each batch (dropping what it has not handled,
// without `notify`), or when every sender is gone, logging "Closing stream". `on_stored`, when
// set, is the processor's `set_on_stored`; `keep_lines`, its `set_keep_lines`. The
// `facet_columns` are counted from the first line on.
asio::awaitable<void> log_processor(
    WorkerReceiver receiver, StopToken stop, SharedSearchSvc search_svc, SharedLogList log_data,
    SharedLogList filtered_log_data, std::function<void()> notify, FacetColumns facet_columns,
    std::function<void(std::span<const LogDataRef>)> on_stored = {}, bool keep_lines = true);

// "Clear log data" of a log view: empties the record list, the facet counts, every findings
// list and the per-search timeline counts; the filtered list, the searches and the timeline's
// minutes stay. Takes the locks one after the other.
void clear_log_data(RwLocked<LogList>& log_data, RwLocked<SearchSvc>& search_svc);

}  // namespace trelvik
