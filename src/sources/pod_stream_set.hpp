#pragma once
// The stream-set task of a pod log: one reader per chosen pod and container, and with "Follow
// new pods" a workload follower per namespace that brings new pods of the chosen pods'
// workloads into the log.
#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "config/config.hpp"
#include "processing/worker_msg.hpp"
#include "runtime/runtime.hpp"
#include "runtime/stop_signal.hpp"
#include "sources/kube/kube_client.hpp"
#include "sources/kube/kube_queries.hpp"
#include "sources/pod_reader_args.hpp"
#include "sources/stream_status.hpp"

namespace trelvik {

// Choices of a stream set that tests change, and where the set stands in its log.
struct PodStreamOptions {
    std::chrono::milliseconds open_timeout = STREAM_OPEN_TIMEOUT;
    // The set's first row in `status`: a log may hold several sets (pods added later, pods of
    // other contexts).
    size_t first_row = 0;
    PodNaming naming = nullptr;  // the log's naming of its pods (none: by their own names)
};

// Builds one client for the set's context (no timeouts) and starts a reader per pod and
// container on `runtime`. Without a client nothing starts and nothing is logged; the set's rows
// of `status` (one per pod and container, in request order, from `options.first_row`, when
// given) then fail, and the other sets of the log go on.
asio::awaitable<void> pod_log_stream_set(Runtime& runtime, kube::KubeEnvironment environment,
                                         LoadPodsData request,
                                         std::optional<ProxyConfig> proxy, StopToken stop,
                                         WorkerSender sender,
                                         std::shared_ptr<StreamStatus> status = nullptr,
                                         PodStreamOptions options = {});

// The status table of a request: one row per pod and container, in order.
std::shared_ptr<StreamStatus> make_stream_status(const LoadPodsData& request,
                                                 std::function<void()> on_change);
// The rows of a request: its pods and containers, in order, with the request's context.
std::vector<StreamStatus::Source> stream_sources(const LoadPodsData& request);

}  // namespace trelvik
