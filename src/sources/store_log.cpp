#include "sources/store_log.hpp"

#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "processing/log_line.hpp"
#include "sources/store/store_row.hpp"
#include "sources/stream_status.hpp"

namespace trelvik {
namespace {

// "812 bytes", "3.4 KiB", "52.0 MiB": a size for a reader's eye.
std::string about_size(uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} bytes", bytes);
    if (bytes < (uint64_t(1) << 20)) return fmt::format("{:.1f} KiB", double(bytes) / 1024);
    return fmt::format("{:.1f} MiB", double(bytes) / double(uint64_t(1) << 20));
}

constexpr auto logger = logging::module_logger<"trelvik::store_log">;

// Rows queued beyond this pause the transfer until the reader has taken them.
constexpr size_t QUEUE_PAUSE_ROWS = 50'000;
// How often a reader waiting for rows looks at the log's stop signal.
constexpr std::chrono::milliseconds STOP_POLL{100};

// What the query's handlers (on the network thread) share with the reader. Rows are handed
// over once per piece of the answer, not per row, each ended by "\n" (a TabSeparated row holds
// none of its own).
struct RowQueue {
    std::string arriving;  // the network thread's alone: rows of the current piece
    size_t arriving_rows = 0;

    std::mutex mutex;
    std::condition_variable changed;
    std::string rows;  // guarded by mutex, as are the fields below
    size_t row_count = 0;
    bool paused = false;
    std::optional<Status> end;  // set once: the query ended

    // Hands the rows of the piece over; true when the reader has rows enough queued.
    bool hand_over() {
        std::lock_guard lock(mutex);
        if (rows.empty()) {
            rows.swap(arriving);
        } else {
            rows += arriving;
        }
        arriving.clear();
        row_count += std::exchange(arriving_rows, 0);
        changed.notify_one();
        paused = row_count >= QUEUE_PAUSE_ROWS;
        return paused;
    }
};

// The lines of the rows, batched in the order they came: a new batch where the source changes.
class RowLines {
public:
    // Adds the row as one line after its timestamp, as a pod's line carries it; a body of
    // several lines (a stack trace shipped whole) stays one record, so searches see what the
    // server's filters saw. A line longer than MAX_RECORD_BYTES goes in pieces.
    void add(const store::StoreRow& row) {
        const Rc<LogSource>& source = source_of(row);
        if (!current_ || current_->source().get() != source.get()) start(source);
        std::string& line = line_;
        line = to_rfc3339(DateTime::from_nanos(row.ts_ns));
        line += ' ';
        std::string_view body = row.body;
        if (body.ends_with('\n')) body.remove_suffix(1);
        line += body;
        std::string_view rest = line;
        bool continuation = false;
        while (!rest.empty()) {
            std::string_view piece = utf8_head(rest, MAX_RECORD_BYTES);
            if (piece.empty()) piece = rest.substr(0, MAX_RECORD_BYTES);
            put(piece, continuation);
            rest.remove_prefix(piece.size());
            continuation = true;
        }
    }
    size_t lines() const { return lines_; }
    // The batches so far, in order.
    std::vector<LogLines> take() {
        if (current_ && !current_->empty()) done_.push_back(std::move(*current_));
        current_.reset();
        lines_ = 0;
        return std::exchange(done_, {});
    }

private:
    // Rows of one container tend to come in runs: the last row's source is looked at first.
    const Rc<LogSource>& source_of(const store::StoreRow& row) {
        auto key = std::tie(row.namespace_name, row.pod, row.container);
        if (last_ != sources_.end() && last_->first == key) return last_->second;
        const auto found = sources_.find(key);
        if (found != sources_.end()) return (last_ = found)->second;
        StreamIdentity identity{.context = {},
                                .pod_namespace = row.namespace_name,
                                .pod = row.pod,
                                .container = row.container,
                                .file = {},
                                .labels = {}};
        if (!row.node.empty()) identity.labels.push_back({"node", row.node});
        last_ = sources_
                    .emplace(std::make_tuple(row.namespace_name, row.pod, row.container),
                             LogSource::create(std::move(identity)))
                    .first;
        return last_->second;
    }
    void start(const Rc<LogSource>& source) {
        if (current_ && !current_->empty()) done_.push_back(std::move(*current_));
        current_.emplace(source);
    }
    void put(std::string_view piece, bool continuation) {
        if (current_->full()) start(current_->source());
        current_->append(piece, continuation);
        ++lines_;
    }

    std::map<std::tuple<std::string, std::string, std::string>, Rc<LogSource>, std::less<>>
        sources_;
    decltype(sources_)::iterator last_ = sources_.end();
    std::optional<LogLines> current_;
    std::vector<LogLines> done_;
    size_t lines_ = 0;
    std::string line_;  // the row's line, its buffer kept from row to row
};

}  // namespace

struct StoreSource::Progress {
    std::atomic<uint64_t> bytes{0};
    std::atomic<int64_t> started_ns{0};  // steady clock; 0: not started
    std::atomic<int64_t> spent_ns{-1};   // -1: still running
};

namespace {

int64_t steady_nanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs on the blocking pool until the answer is read, the log closes or the cap is reached.
class StoreReader {
public:
    StoreReader(StoreLogRequest request, ReaderWiring wiring, StreamStatusSlot slot,
                std::shared_ptr<StoreSource::Progress> progress)
        : request_(std::move(request)),
          wiring_(std::move(wiring)),
          slot_(std::move(slot)),
          progress_(std::move(progress)) {}

    void run() {
        progress_->started_ns = steady_nanos();
        read_all();
        progress_->spent_ns = steady_nanos() - progress_->started_ns;
    }

private:
    void read_all() {
        slot_.attaching();
        if (request_.connect) {
            Result<store::StoreConnection> connection = request_.connect();
            if (!connection) return fail(connection.error());
            request_.connection = std::move(*connection);
        }
        const store::StoreClient client(request_.http, request_.connection);
        auto layout = client.detect_layout(request_.table, request_.columns);
        if (!layout) return fail(layout.error());
        if (const auto left = store::viewer_filters(*layout, request_.selection); !left.empty()) {
            SPDLOG_LOGGER_INFO(logger(), "{} of the filters are applied by the viewer, not the "
                               "log store", left.size());
            if (request_.on_viewer_filters) request_.on_viewer_filters(left);
        }
        auto queue = std::make_shared<RowQueue>();
        const uint64_t cap = request_.max_lines;
        store::StoreQuery query = client.run(
            store::oldest_lines_query(*layout, request_.selection, cap + 1),
            {.on_row =
                 [queue](std::string_view row) {
                     queue->arriving.append(row);
                     queue->arriving += '\n';
                     ++queue->arriving_rows;
                     return true;
                 },
             .on_end =
                 [queue](Status status) {
                     (void)queue->hand_over();
                     std::lock_guard lock(queue->mutex);
                     queue->end = std::move(status);
                     queue->changed.notify_one();
                 }},
            [queue] { return queue->hand_over(); });
        read(query, *queue);
    }

    void read(store::StoreQuery& query, RowQueue& queue) {
        std::string rows;
        RowLines lines;
        store::StoreRow row;  // its buffers are kept from row to row
        uint64_t taken = 0;
        bool streaming = false;
        while (true) {
            std::optional<Status> end;
            {
                std::unique_lock lock(queue.mutex);
                queue.changed.wait_for(lock, STOP_POLL,
                                       [&] { return !queue.rows.empty() || queue.end; });
                rows.swap(queue.rows);
                queue.row_count = 0;
                if (queue.end) end = queue.end;
                if (queue.paused) {
                    queue.paused = false;
                    query.resume();
                }
            }
            if (wiring_.stop.stop_requested()) return query.cancel();
            if (!streaming && (!rows.empty() || end)) {
                slot_.streaming();
                streaming = true;
            }
            for (size_t at = 0, next = 0; at < rows.size(); at = next + 1) {
                next = rows.find('\n', at);
                const std::string_view text = std::string_view(rows).substr(at, next - at);
                progress_->bytes.fetch_add(text.size() + 1, std::memory_order_relaxed);
                if (taken == request_.max_lines) {
                    query.cancel();
                    if (!send(lines)) return;
                    return slot_.ended(fmt::format(
                        "stopped after the first {} lines: the range holds more; narrow it to "
                        "see the rest", taken));
                }
                if (auto parsed = store::parse_store_row_into(text, row); !parsed) {
                    query.cancel();
                    (void)send(lines);
                    return fail(parsed.error().context("the log store's answer cannot be read"));
                }
                lines.add(row);
                ++taken;
                if (lines.lines() >= LogLines::MAX_LINES * 4 && !send(lines)) return query.cancel();
            }
            rows.clear();
            if (!send(lines)) return query.cancel();
            if (!end) continue;
            if (!*end) return fail(end->error());
            // The row tells what the query cost: rows, bytes, time.
            const double seconds = double(steady_nanos() - progress_->started_ns.load()) / 1e9;
            return slot_.ended(fmt::format("all {} lines of the range ({} in {:.1f} s)", taken,
                                           about_size(progress_->bytes.load()), seconds));
        }
    }

    // False when the log is closing.
    bool send(RowLines& lines) {
        for (LogLines& batch : lines.take()) {
            const size_t count = batch.size();
            if (!wiring_.sender.send_blocking(std::move(batch))) return false;
            slot_.lines_delivered(count);
        }
        return true;
    }

    void fail(const Error& error) {
        SPDLOG_LOGGER_WARN(logger(), "Reading {} failed: {}", request_.name, error.to_string());
        slot_.failed(error.to_string());
    }

    StoreLogRequest request_;
    ReaderWiring wiring_;
    StreamStatusSlot slot_;
    std::shared_ptr<StoreSource::Progress> progress_;
};

}  // namespace

StoreSource::StoreSource(StoreLogRequest request, std::function<void()> on_change)
    : request_(std::move(request)),
      title_(request_.name + " " + request_.table.database + "." + request_.table.table),
      status_(StreamStatus::create({{request_.name,
                                     request_.table.database + "." + request_.table.table}},
                                   std::move(on_change))),
      progress_(std::make_shared<Progress>()) {}

std::string StoreSource::title() const { return title_; }

void StoreSource::start(Runtime& runtime, ReaderWiring wiring) {
    auto reader = std::make_shared<StoreReader>(std::move(request_), std::move(wiring),
                                                status_->slot(0), progress_);
    asio::post(runtime.blocking_executor(), [reader] { reader->run(); });
}

SourceProgress StoreSource::add_status(SourceStatus& status) const {
    std::vector<StreamStatusEntry> rows = status_->snapshot();
    const StreamStatusEntry& entry = rows.at(0);
    const bool ended = entry.state == StreamState::Ended || entry.state == StreamState::Failed;
    StatusRow row;
    row.name = entry.pod + " " + entry.container;
    row.state = ended && entry.reason.starts_with("stopped") ? "stopped"
                : entry.state == StreamState::Ended          ? "complete"
                                                             : std::string(stream_state_name(entry.state));
    row.trouble = entry.state == StreamState::Failed;
    row.message = entry.state == StreamState::Failed ? entry.last_error : entry.reason;
    row.lines = entry.lines;
    row.bytes = progress_->bytes.load(std::memory_order_relaxed);
    const int64_t started = progress_->started_ns.load();
    const int64_t spent = progress_->spent_ns.load();
    if (started != 0) {
        row.spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::nanoseconds(spent >= 0 ? spent : steady_nanos() - started));
    }
    row.complete = entry.state == StreamState::Ended && !entry.reason.starts_with("stopped");
    status.rows.push_back(std::move(row));
    status.streams.insert(status.streams.end(), std::make_move_iterator(rows.begin()),
                          std::make_move_iterator(rows.end()));
    const bool streaming = entry.state == StreamState::Streaming;
    return SourceProgress{ended || streaming, ended};
}

std::unique_ptr<OpenLog> open_store_log(Runtime& runtime, StoreLogRequest request,
                                        LogSetup setup) {
    auto source = std::make_shared<StoreSource>(std::move(request), setup.notify);
    OpenLogOptions options{.setup = std::move(setup), .sources = {source}, .facet_columns = {}};
    return OpenLog::start(runtime, std::move(options));
}

}  // namespace trelvik
