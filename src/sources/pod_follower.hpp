#pragma once
// Following the workloads of a pod log: the pods the log was opened with that belong to a
// workload bring that workload's new pods into the log as they appear. A pod's workload is its
// controller, except that a ReplicaSet stands for the Deployment that owns it, so the pods of
// a rollout's new ReplicaSet join too; a ReplicaSet's owner is read once per ReplicaSet. Where
// the user may not read ReplicaSets, pods are matched by their direct controller, which the
// log says once.
//
// One task per namespace lists its pods, then watches them from the list's resource version
// (listing again when the server has forgotten that version, 410 Gone, as kubectl does), and
// starts a reader for each container of a new pod of the same workloads once the container
// runs. New means missing from the pod list the user chose from: pods created after that list
// was read join as soon as the log opens; pods the user saw and left unticked stay out.
// Readers of deleted pods end by themselves.
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "sources/kube/kube_client.hpp"
#include "sources/pod_reader_args.hpp"
#include "sources/stream_status.hpp"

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
    // The namespace's pods in the pod list the user chose from; none: not known, the pods
    // there when the log opens count as seen.
    std::optional<std::set<std::string>> listed;
    // Shared by the set's tasks: whether the log has said that ReplicaSets cannot be read.
    std::shared_ptr<std::atomic<bool>> replica_sets_refusal_logged =
        std::make_shared<std::atomic<bool>>(false);
    // Which containers of a joining pod get a reader; none: all of them.
    std::function<bool(const std::string&)> container_filter = {};
};

// Lists and watches one namespace until the log closes.
asio::awaitable<void> follow_workloads(FollowArgs args);

}  // namespace trelvik
