#pragma once
// What each reader of a pod log is doing right now: attaching, streaming, waiting for its
// container to start, reconnecting after a cut, ended, or failed. The table has one row per pod
// and container, in the order the log was opened with, then a row per container of each pod
// that joined later (a new pod of a followed workload); a reader updates its own row through a
// `StreamStatusSlot` at every change of state and per delivered line, and the GUI copies the
// table once per frame. Any thread: the rows are guarded by one mutex (state changes are rare),
// line counts and times are relaxed atomics, and no lock is held while the change callback runs.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.hpp"

namespace trelvik {

// In the order the summary lists them. The worst state (for a summary's colour) is `Failed`,
// then `Reconnecting`, `Waiting`, `Attaching`, `Ended`, `Streaming`.
enum class StreamState : uint8_t { Streaming, Attaching, Waiting, Reconnecting, Ended, Failed };

inline constexpr size_t STREAM_STATE_COUNT = 6;

// "streaming", "attaching", "waiting", "reconnecting", "ended", "failed".
std::string_view stream_state_name(StreamState state);
// Higher is worse.
int stream_state_severity(StreamState state);

// One row of the table, as copied for the GUI.
struct StreamStatusEntry {
    std::string pod;
    std::string container;
    std::string context;  // the pod's cluster context
    bool joined = false;  // the pod joined while the log was open (a followed workload's)
    StreamState state = StreamState::Attaching;
    uint64_t lines = 0;                   // lines delivered since the log was opened
    std::optional<DateTime> last_line_at; // when the newest line arrived (this host's clock)
    std::string reason;                   // why it waits or ended ("ContainerCreating", ...)
    std::string last_error;               // the newest error; kept after the stream recovers
    // Why the log could not be read at all (a waiting container, no previous instance), as
    // the server said it; empty for a log that was read.
    std::string unreadable;
    uint32_t attempt = 0;                 // failed attaches or reads since the last success
    // When the reader tries again; none while it is not waiting for a retry.
    std::optional<std::chrono::steady_clock::time_point> next_try;
};

class StreamStatus;

// A reader's handle on its row. An empty slot (no table) ignores every call. One reader owns
// it; the calls are cheap and never block on the GUI.
class StreamStatusSlot {
public:
    StreamStatusSlot() = default;
    StreamStatusSlot(std::shared_ptr<StreamStatus> table, size_t row)
        : table_(std::move(table)), row_(row) {}

    // An attach starts. The first one shows as attaching; a retry keeps showing the state that
    // made it necessary, without a time for the next try.
    void attaching();
    // The stream is open: lines flow.
    void streaming();
    // Lines were handed to the processor.
    void lines_delivered(size_t count);
    // The container has not started; `reason` is the server's ("ContainerCreating", ...).
    void waiting(std::string reason);
    // A read or an attach failed in a way a retry may cure.
    void reconnecting(std::string error);
    // The log has been read to its end and the reader stopped.
    void ended(std::string reason);
    // The reader stopped because the log cannot be read now: `why` is the server's answer.
    void ended_unreadable(std::string reason, std::string why);
    // An attach was refused for a reason a retry will not cure by itself (no permission, no
    // such container, ...). The reader still retries.
    void failed(std::string error);
    // An attach was refused with this HTTP status (0: no answer) and error: waiting when the
    // server says the container waits to start, failed for any other refusal of the request
    // (4xx but timeouts and throttling), reconnecting otherwise.
    void open_failed(long http_status, std::string error);
    // The reader will try again after `delay`.
    void retry_in(std::chrono::milliseconds delay);

    // The row's current state; Attaching for an empty slot.
    StreamState state() const;

private:
    std::shared_ptr<StreamStatus> table_;
    size_t row_ = 0;
};

class StreamStatus : public std::enable_shared_from_this<StreamStatus> {
public:
    struct Source {
        std::string pod;
        std::string container;
        std::string context = {};
    };

    // One row per source, all attaching. `on_change` runs after every change of a row's state
    // (not per line), on the reader's thread; the log view asks for a repaint there.
    static std::shared_ptr<StreamStatus> create(const std::vector<Source>& sources,
                                                std::function<void()> on_change = {});

    StreamStatus(const StreamStatus&) = delete;
    StreamStatus& operator=(const StreamStatus&) = delete;

    size_t size() const;
    StreamStatusSlot slot(size_t row) { return StreamStatusSlot(shared_from_this(), row); }
    // Adds a row for a pod that joined while the log was open, and returns it.
    StreamStatusSlot add_joined(const Source& source);
    // Adds a row per source (pods added to the log), all attaching; the index of the first.
    size_t add_rows(const std::vector<Source>& sources);
    // Every row as it is now.
    std::vector<StreamStatusEntry> snapshot() const;
    // Every one of the `count` rows from `first` fails with the same error (no reader of one
    // context could be started).
    void fail_rows(size_t first, size_t count, const std::string& error);

private:
    friend class StreamStatusSlot;
    struct Row {
        StreamStatusEntry entry;  // guarded by `mutex_`, except `lines` and `last_line_at`
        std::atomic<uint64_t> lines{0};
        std::atomic<int64_t> last_line_nanos{0};  // 0: no line yet
    };
    // The row, whose counters a slot updates without the lock (rows are never removed); none
    // for a row that does not exist.
    Row* row_at(size_t row) const;

    StreamStatus(const std::vector<Source>& sources, std::function<void()> on_change);
    static std::unique_ptr<Row> make_row(const Source& source, bool joined);
    // Runs `change` on the row under the lock, then the change callback without it.
    template <class Change>
    void update(size_t row, Change&& change);

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Row>> rows_;  // guarded by `mutex_`; rows are only added
    std::function<void()> on_change_;
};

// How many rows are in each state, indexed by StreamState.
std::array<size_t, STREAM_STATE_COUNT> count_stream_states(
    const std::vector<StreamStatusEntry>& entries);
// "4 streams: 3 streaming, 1 waiting": the number of rows, then every state that has rows, in
// the order of StreamState. One row reads "1 stream: ...". Rows of pods that joined later are
// counted at the end: "6 streams: 5 streaming, 1 ended; 2 joined".
std::string stream_summary_text(const std::vector<StreamStatusEntry>& entries);
// The worst state of the rows; none without rows.
std::optional<StreamState> worst_stream_state(const std::vector<StreamStatusEntry>& entries);

// The reason a container waits to start, from the API's refusal of its log ("container "app" in
// pod "web" is waiting to start: ContainerCreating"); none when the text is not such a refusal.
std::optional<std::string> waiting_reason_from_error(std::string_view error);

}  // namespace trelvik
