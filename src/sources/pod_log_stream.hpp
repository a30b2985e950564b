#pragma once
// The readers of a pod log stream set: one task per pod and container that attaches to the
// container's log, follows it and sends its lines to the set's processor in `LogLines` batches.
// A reader re-attaches after a cut until the set is stopped, asking for enough history to cover
// the gap and dropping the lines it delivered before.
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.hpp"
#include "processing/worker_msg.hpp"
#include "runtime/runtime.hpp"
#include "runtime/rw_lock.hpp"
#include "runtime/watch.hpp"
#include "sources/kube/kube_client.hpp"
#include "sources/kube/kube_queries.hpp"
#include "sources/stream_status.hpp"

namespace trelvik {

// Lines of the previous container instance asked for in previous-logs mode.
inline constexpr int64_t PREVIOUS_TAIL_LINES = 50000;
// Above this many queued messages a reader pauses after each line.
inline constexpr size_t QUEUE_THROTTLE = 20000;
inline constexpr std::chrono::milliseconds QUEUE_THROTTLE_PAUSE{200};
// Waits after a failed attach and while a pod is pending.
inline constexpr std::chrono::milliseconds ATTACH_RETRY_DELAY{2000};
// Read errors: the wait starts here and grows by a step per further error up to the bound.
inline constexpr std::chrono::milliseconds READ_BACKOFF_START{100};
inline constexpr std::chrono::milliseconds READ_BACKOFF_STEP{100};
inline constexpr std::chrono::milliseconds READ_BACKOFF_MAX{2000};
// A stream the server ended while the container may still run: re-attach after a wait that
// doubles from 1 s up to 30 s, and starts over once a line arrives.
inline constexpr std::chrono::milliseconds END_BACKOFF_START{1000};
inline constexpr std::chrono::milliseconds END_BACKOFF_MAX{30000};
// Added to the gap a re-attach asks for, for clock skew between this host and the node.
inline constexpr int64_t REATTACH_SKEW_MARGIN_SECS = 5;
// Bytes a reader takes from the network before it pauses the stream (while the channel is full).
inline constexpr size_t READER_BUFFER_LIMIT = 64 * 1024;

using StoppedFlag = std::shared_ptr<RwLocked<bool>>;

// Which lines of a stream were delivered already. It keeps the timestamp of the newest
// delivered line and how many lines with exactly that timestamp went out; a re-attached stream
// repeats lines from before the cut, and those are dropped. Lines without a timestamp cannot be
// placed and always pass. One per reader; not shared between threads.
class DeliveryMark {
public:
    // Call before reading a new attach's lines.
    void start_attach() { seen_at_last_ = 0; }
    // Whether a line with this timestamp (its first word read as RFC 3339) is new; records it
    // when it is.
    bool accept(std::optional<DateTime> stamp);
    bool accept(std::string_view line);
    // The history a re-attach needs to cover the gap since the newest delivered line, with a
    // margin; nothing while no line with a timestamp was delivered.
    std::optional<int64_t> reattach_since_seconds(DateTime now) const;

private:
    std::optional<DateTime> last_;
    size_t delivered_at_last_ = 0;
    size_t seen_at_last_ = 0;
};

// The timestamp by which a reader recognises a line it delivered before: the line's first word
// read as RFC 3339. `parsed`, the line's parse, has it already when the line starts with the
// cluster's timestamp and a blank.
std::optional<DateTime> delivery_stamp(std::string_view line, const ParsedLine& parsed);

// The log request of one attach.
kube::LogParams pod_log_params(const std::string& container, bool previous,
                               int64_t since_seconds);

// What a reader needs; readers of a set share the client, the channel and `stopped`.
struct PodReaderArgs {
    kube::KubeClient client;
    std::string pod_namespace;
    std::string pod;
    std::string container;
    WatchReceiver<bool> stop;
    WorkerSender sender;
    StoppedFlag stopped;
    int64_t since_seconds = 0;
    bool previous = false;
    StreamStatusSlot status;  // the reader's row in the set's status table (may be empty)
};

// Follows one container's log until the set is stopped (or, for previous logs and for a
// container that has finished, until its stream has been read to the end).
asio::awaitable<void> pod_log_reader(PodReaderArgs args);

// The stream-set task: builds one client for the set (no timeouts) and starts a reader per pod
// and container on `runtime`. Without a client nothing starts and nothing is logged; every row
// of `status` (one per pod and container, in request order, when given) then fails.
asio::awaitable<void> pod_log_stream_set(Runtime& runtime, kube::KubeEnvironment environment,
                                         LoadPodsData request,
                                         std::optional<ProxyConfig> proxy,
                                         WatchReceiver<bool> stop, WorkerSender sender,
                                         StoppedFlag stopped,
                                         std::shared_ptr<StreamStatus> status = nullptr);

// The status table of a request: one row per pod and container, in order.
std::shared_ptr<StreamStatus> make_stream_status(const LoadPodsData& request,
                                                 std::function<void()> on_change);

}  // namespace trelvik
