#pragma once
// What a pod log reader is started with. Shared by the stream set, which starts a reader per
// chosen pod and container, and the workload follower, which starts readers for joining pods.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/time.hpp"
#include "processing/worker_msg.hpp"
#include "runtime/stop_signal.hpp"
#include "sources/kube/kube_client.hpp"
#include "sources/stream_status.hpp"

namespace trelvik {

// An attach whose answer (connection, TLS handshake, response headers) takes longer is given
// up and retried; a quiet stream once open is legitimate, and dead peers are found by TCP
// keep-alive instead. API calls of the readers and the follower are given up after it too.
inline constexpr std::chrono::milliseconds STREAM_OPEN_TIMEOUT{30000};

// Readers of a set share the client, the channel and the stop signal.
struct PodReaderArgs {
    kube::KubeClient client;
    std::string pod_namespace;
    std::string pod;
    std::string container;
    StopToken stop;
    WorkerSender sender;
    int64_t since_seconds = 0;
    bool previous = false;
    StreamStatusSlot status;  // the reader's row in the set's status table (may be empty)
    std::chrono::milliseconds open_timeout = STREAM_OPEN_TIMEOUT;
    // Follow the log; without, the reader reads what the log has now (re-attaching after a cut)
    // and ends.
    bool follow = true;
    // Without following: failed attaches or reads in a row (no new line between them) after
    // which the reader gives up and its row fails with the cause; 0: it never gives up.
    int read_attempts = 0;
    std::string context;  // the client's context, which the lines' source names
    PodNaming naming = nullptr;  // the log's: whether its pods are named with their context
    // How much of the log the first attach asks for; a re-attach asks for the gap instead.
    std::optional<int64_t> tail_lines;    // the last N lines
    std::optional<DateTime> since_time;   // lines from this time on (instead of since_seconds)
    std::optional<int64_t> limit_bytes;   // at most this many bytes of log text in all
    // The pod's restarts when it was chosen: a following reader of a restarted pod reads the
    // container's previous instance first, and every restart from then on is marked in the log.
    int restarts = 0;
};

}  // namespace trelvik
