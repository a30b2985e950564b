/*
 * Keeps the status rows that log readers write and the GUI reads. A state change goes from a slot
 * through `update`, which edits the row under the table's mutex and runs the change callback after
 * releasing it. Line counts take a shorter path: the slot finds its row and bumps two atomics,
 * without a callback. `snapshot` joins both halves into plain entries, and the summary functions
 * work on such copies without locking. A slot knows its row by index, which stays valid because
 * rows are only appended.
 */
#include "sources/stream_status.hpp"

#include <algorithm>

namespace trelvik {
namespace {

// The text the API answers a log request with while the container has not started.
constexpr std::string_view WAITING_MARKER = " is waiting to start: ";

// Wall-clock time, because `snapshot` turns the stored number into a `DateTime`; the steady clock
// used for retries has no calendar meaning.
int64_t now_nanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string_view stream_state_name(StreamState state) {
    switch (state) {
        case StreamState::Streaming: return "streaming";
        case StreamState::Attaching: return "attaching";
        case StreamState::Waiting: return "waiting";
        case StreamState::Reconnecting: return "reconnecting";
        case StreamState::Ended: return "ended";
        case StreamState::Failed: return "failed";
    }
    // Reached only by a value outside the enum, such as one cast from an integer.
    return "unknown";
}

// The ranking differs from the enum's order: `Ended` has the enum value 4 but severity 1, below
// `Attaching`. Comparing enum values directly would therefore pick the wrong worst state.
int stream_state_severity(StreamState state) {
    switch (state) {
        case StreamState::Streaming: return 0;
        case StreamState::Ended: return 1;
        case StreamState::Attaching: return 2;
        case StreamState::Waiting: return 3;
        case StreamState::Reconnecting: return 4;
        case StreamState::Failed: return 5;
    }
    return 0;
}

// --- StreamStatus --------------------------------------------------------------------------------

std::shared_ptr<StreamStatus> StreamStatus::create(const std::vector<Source>& sources,
                                                   std::function<void()> on_change) {
    // The constructor is private, so `make_shared` cannot reach it. The object must live in a
    // `shared_ptr`, since `slot` calls `shared_from_this`.
    return std::shared_ptr<StreamStatus>(new StreamStatus(sources, std::move(on_change)));
}

// Each row has its own allocation: its atomics cannot be moved, and its address must survive
// growth of the vector because `row_at` hands out pointers.
std::unique_ptr<StreamStatus::Row> StreamStatus::make_row(const Source& source, bool joined) {
    auto row = std::make_unique<Row>();
    row->entry.pod = source.pod;
    row->entry.container = source.container;
    row->entry.context = source.context;
    row->entry.joined = joined;
    return row;
}

StreamStatus::StreamStatus(const std::vector<Source>& sources, std::function<void()> on_change)
    : on_change_(std::move(on_change)) {
    rows_.reserve(sources.size());
    for (const Source& source : sources) rows_.push_back(make_row(source, false));
}

template <class Change>
void StreamStatus::update(size_t row, Change&& change) {
    {
        std::lock_guard lock(mutex_);
        // An unknown row is ignored, and the callback is skipped too, as nothing changed.
        if (row >= rows_.size()) return;
        change(rows_[row]->entry);
    }
    // The lock is released by now, so the callback may call `snapshot` or `size`, which take the
    // same non-recursive mutex.
    if (on_change_) on_change_();
}

size_t StreamStatus::size() const {
    std::lock_guard lock(mutex_);
    return rows_.size();
}

// The pointer outlives the lock, but only the row's atomics may be used through it; `entry` still
// needs the mutex.
StreamStatus::Row* StreamStatus::row_at(size_t row) const {
    std::lock_guard lock(mutex_);
    return row < rows_.size() ? rows_[row].get() : nullptr;
}

StreamStatusSlot StreamStatus::add_joined(const Source& source) {
    size_t index = 0;
    {
        // Built before locking, so the string copies do not hold up other readers. The index is
        // read under the same lock as the append, so two pods joining at once get different rows.
        auto row = make_row(source, true);
        std::lock_guard lock(mutex_);
        index = rows_.size();
        rows_.push_back(std::move(row));
    }
    if (on_change_) on_change_();
    return slot(index);
}

size_t StreamStatus::add_rows(const std::vector<Source>& sources) {
    size_t first = 0;
    {
        // One lock for the whole batch keeps the new rows adjacent, which `fail_rows` relies on
        // when given a range. With 3 rows present and 2 sources the result is 3, for rows 3 and 4.
        std::lock_guard lock(mutex_);
        first = rows_.size();
        for (const Source& source : sources) rows_.push_back(make_row(source, false));
    }
    if (on_change_) on_change_();
    return first;
}

std::vector<StreamStatusEntry> StreamStatus::snapshot() const {
    std::vector<StreamStatusEntry> entries;
    std::lock_guard lock(mutex_);
    entries.reserve(rows_.size());
    for (const auto& row : rows_) {
        StreamStatusEntry entry = row->entry;
        // The entry stored in the row never receives counts or times; they are filled in here from
        // the atomics. The two loads are separate, so a copy may pair a new count with a slightly
        // older time.
        entry.lines = row->lines.load(std::memory_order_relaxed);
        if (const int64_t at = row->last_line_nanos.load(std::memory_order_relaxed); at != 0)
            entry.last_line_at = DateTime::from_nanos(at);
        entries.push_back(std::move(entry));
    }
    return entries;
}


void StreamStatus::fail_rows(size_t first, size_t count, const std::string& error) {
    {
        std::lock_guard lock(mutex_);
        // The range is cut at the table's end: with 5 rows, `first` 3 and `count` 4, rows 3 and 4
        // fail. A `first` past the end changes nothing.
        for (size_t row = first; row < std::min(rows_.size(), first + count); ++row) {
            Row& failed = *rows_[row];
            failed.entry.state = StreamState::Failed;
            failed.entry.last_error = error;
            failed.entry.next_try.reset();
        }
    }
    if (on_change_) on_change_();
}

// --- StreamStatusSlot ----------------------------------------------------------------------------


void StreamStatusSlot::attaching() {
    if (!table_) return;
    table_->update(row_, [](StreamStatusEntry& entry) { entry.next_try.reset(); });
}

void StreamStatusSlot::streaming() {
    if (!table_) return;
    // `last_error` is deliberately not cleared here, while the attempt count restarts at zero.
    table_->update(row_, [](StreamStatusEntry& entry) {
        entry.state = StreamState::Streaming;
        entry.reason.clear();
        entry.attempt = 0;
        entry.next_try.reset();
    });
}

void StreamStatusSlot::lines_delivered(size_t count) {
    // A zero count must not pass, or the last-line time would move without a line.
    if (!table_ || count == 0) return;
    StreamStatus::Row* row = table_->row_at(row_);
    if (row == nullptr) return;
    // Relaxed order is enough: no other data is published through these counters.
    row->lines.fetch_add(count, std::memory_order_relaxed);
    row->last_line_nanos.store(now_nanos(), std::memory_order_relaxed);
}

void StreamStatusSlot::waiting(std::string reason) {
    if (!table_) return;
    // `next_try` is not set here; `retry_in` supplies it once the delay is known.
    table_->update(row_, [&](StreamStatusEntry& entry) {
        entry.state = StreamState::Waiting;
        entry.reason = std::move(reason);
        ++entry.attempt;
    });
}

void StreamStatusSlot::reconnecting(std::string error) {
    if (!table_) return;
    table_->update(row_, [&](StreamStatusEntry& entry) {
        entry.state = StreamState::Reconnecting;
        entry.last_error = std::move(error);
        ++entry.attempt;
    });
}

void StreamStatusSlot::ended(std::string reason) {
    if (!table_) return;
    table_->update(row_, [&](StreamStatusEntry& entry) {
        entry.state = StreamState::Ended;
        entry.reason = std::move(reason);
        entry.next_try.reset();
    });
}

void StreamStatusSlot::ended_unreadable(std::string reason, std::string why) {
    if (!table_) return;
    table_->update(row_, [&](StreamStatusEntry& entry) {
        entry.state = StreamState::Ended;
        entry.reason = std::move(reason);
        entry.unreadable = std::move(why);
        entry.next_try.reset();
    });
}

void StreamStatusSlot::failed(std::string error) {
    if (!table_) return;
    table_->update(row_, [&](StreamStatusEntry& entry) {
        entry.state = StreamState::Failed;
        entry.last_error = std::move(error);
        ++entry.attempt;
    });
}

void StreamStatusSlot::open_failed(long http_status, std::string error) {
    // The text is tested before the status: a waiting container's refusal that carries a 4xx
    // status would otherwise show as failed. By status alone, 403 gives failed, while 429, 503 and
    // 0 give reconnecting.
    if (auto reason = waiting_reason_from_error(error)) {
        waiting(std::move(*reason));
        return;
    }
    // Timeouts and throttling pass; any other refusal of the request stays until someone acts.
    const bool refused =
        http_status >= 400 && http_status < 500 && http_status != 408 && http_status != 429;
    if (refused)
        failed(std::move(error));
    else
        reconnecting(std::move(error));
}

void StreamStatusSlot::retry_in(std::chrono::milliseconds delay) {
    if (!table_) return;
    // The steady clock keeps the delay right when the host's time is adjusted.
    const auto at = std::chrono::steady_clock::now() + delay;
    table_->update(row_, [at](StreamStatusEntry& entry) { entry.next_try = at; });
}

StreamState StreamStatusSlot::state() const {
    if (!table_) return StreamState::Attaching;
    // Reads under the table's mutex directly, because `row_at` would release it before the state
    // is read.
    std::lock_guard lock(table_->mutex_);
    if (row_ >= table_->rows_.size()) return StreamState::Attaching;
    return table_->rows_[row_]->entry.state;
}

// --- Summaries -----------------------------------------------------------------------------------

std::array<size_t, STREAM_STATE_COUNT> count_stream_states(
    const std::vector<StreamStatusEntry>& entries) {
    std::array<size_t, STREAM_STATE_COUNT> counts{};
    // The state is used as an index unchecked, so `STREAM_STATE_COUNT` must grow with the enum.
    for (const StreamStatusEntry& entry : entries) ++counts[size_t(entry.state)];
    return counts;
}

// An empty table gives "0 streams:" with nothing after the colon.
std::string stream_summary_text(const std::vector<StreamStatusEntry>& entries) {
    std::string text = std::to_string(entries.size());
    text += entries.size() == 1 ? " stream:" : " streams:";
    const auto counts = count_stream_states(entries);
    bool first = true;
    for (size_t state = 0; state < STREAM_STATE_COUNT; ++state) {
        if (counts[state] == 0) continue;
        text += first ? " " : ", ";
        first = false;
        text += std::to_string(counts[state]);
        text += ' ';
        text += stream_state_name(StreamState(state));
    }
    const auto joined = std::count_if(entries.begin(), entries.end(),
                                      [](const StreamStatusEntry& entry) { return entry.joined; });
    if (joined > 0) text += "; " + std::to_string(joined) + " joined";
    return text;
}

std::optional<StreamState> worst_stream_state(const std::vector<StreamStatusEntry>& entries) {
    std::optional<StreamState> worst;
    for (const StreamStatusEntry& entry : entries)
        if (!worst || stream_state_severity(entry.state) > stream_state_severity(*worst))
            worst = entry.state;
    return worst;
}

std::optional<std::string> waiting_reason_from_error(std::string_view error) {
    const size_t at = error.find(WAITING_MARKER);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view reason = error.substr(at + WAITING_MARKER.size());
    // Trailing newlines and spaces go, so "ContainerCreating\n" gives "ContainerCreating". If
    // nothing remains, the result is none and `open_failed` decides by status.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
        reason.remove_suffix(1);
    if (reason.empty()) return std::nullopt;
    return std::string(reason);
}

}  // namespace trelvik
