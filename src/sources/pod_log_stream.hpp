#pragma once
// The reader of one pod and container of a pod log: a task that attaches to the container's
// log, follows it and sends its lines to the log's processor in `LogLines` batches. A reader
// re-attaches after a cut until the log closes, asking for enough history to cover the gap and
// dropping the lines it delivered before.
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.hpp"
#include "processing/log_line.hpp"
#include "sources/kube/kube_client.hpp"
#include "sources/pod_reader_args.hpp"

namespace trelvik {

// Waits after a failed attach and while a pod is pending.
inline constexpr std::chrono::milliseconds ATTACH_RETRY_DELAY{2000};
// Read errors: the wait starts here and grows by a step per further error up to the bound.
inline constexpr std::chrono::milliseconds READ_BACKOFF_START{100};
inline constexpr std::chrono::milliseconds READ_BACKOFF_STEP{100};
inline constexpr std::chrono::milliseconds READ_BACKOFF_MAX{2000};
// A stream the server ended while the container may still run: re-attach after a wait that
// doubles from 1 s up to 30 s, and starts over only when a new line arrives. The same waits
// pace the checks of a crash-looping container for its next restart.
inline constexpr std::chrono::milliseconds END_BACKOFF_START{1000};
inline constexpr std::chrono::milliseconds END_BACKOFF_MAX{30000};
// Attaches the server refuses for a reason a retry does not cure soon (no such container, no
// such pod): the next try waits double each time, from 2 s up to 5 minutes. The same waits pace
// the look-ups of a pod that has gone, in case a pod of its name comes back.
inline constexpr std::chrono::milliseconds REFUSAL_BACKOFF_START{2000};
inline constexpr std::chrono::milliseconds REFUSAL_BACKOFF_MAX{300000};
// A container that has not started, in a pod the reader watches: besides the change the watch
// reports, an attach is tried this often.
inline constexpr std::chrono::milliseconds WATCHED_WAIT_RECHECK{30000};
// Bytes a reader takes from the network before it pauses the stream (while the channel is full).
inline constexpr size_t READER_BUFFER_LIMIT = 64 * 1024;

// The timestamp by which a reader recognises a line it delivered before: the line's first word
// read as RFC 3339. `parsed`, the line's parse, has it already when the line starts with the
// cluster's timestamp and a blank.
std::optional<DateTime> delivery_stamp(std::string_view line, const ParsedLine& parsed);

// The log request of one attach: the lines of the last `since_seconds` (0: all the server
// keeps) or from `since_time` on, the last `tail_lines` of them when given. The previous
// instance's log is asked for in the same range, never cut to a fixed count.
kube::LogParams pod_log_params(const std::string& container, bool previous,
                               int64_t since_seconds, bool follow = true,
                               std::optional<int64_t> tail_lines = {},
                               std::optional<DateTime> since_time = {});

// Follows one container's log until the log closes, or until there is nothing more to
// read: a previous log read to its end (or none there), a finished pod or container read to
// its end, a pod deleted after its stream ended. A reader that does not follow ends when the
// server completes the log, or when there is no log to read now (a container that waits, a
// pod or container the server does not know).
asio::awaitable<void> pod_log_reader(PodReaderArgs args);

}  // namespace trelvik
