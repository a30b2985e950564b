#pragma once
// Following the workloads of a pod log: the pods the log was opened with that belong to a
// workload (a ReplicaSet, StatefulSet, DaemonSet or Job controls them) bring that workload's
// new pods into the log as they appear. One task per namespace lists its pods, then watches
// them from the list's resource version (listing again when the server has forgotten that
// version, 410 Gone, as kubectl does), and starts a reader for each container of a new pod of
// the same owners once the container runs. Pods that existed when the log was opened but were
// not chosen stay out; readers of deleted pods end by themselves.
#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "sources/pod_log_stream.hpp"

namespace trelvik {

// Waits of the watch task after a failed list or watch.
inline constexpr std::chrono::milliseconds FOLLOW_RETRY_DELAY{2000};

// What a namespace's watch task needs; the set's readers share the same parts.
struct FollowArgs {
    kube::KubeClient client;
    std::string pod_namespace;
    std::set<std::string> chosen;  // the pods of the namespace the log was opened with
    // Everything of a reader but the pod, the container and the status row.
    PodReaderArgs reader;
    std::shared_ptr<StreamStatus> status;  // joined pods add their rows here (may be null)
    // Starts a reader; the set spawns it on the runtime.
    std::function<void(PodReaderArgs)> start_reader;
};

// Lists and watches one namespace until the set is stopped.
asio::awaitable<void> follow_workloads(FollowArgs args);

}  // namespace trelvik
