#pragma once
// The pod list kept live: one task per namespace lists its pods, then watches them from the
// list's resource version (listing again after 410 Gone or a failed watch), and hands each
// change to the list's owner, who polls them. A namespace's list arrives as a snapshot that
// replaces that namespace's rows, so a relist also removes pods deleted while no watch ran.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "runtime/runtime.hpp"
#include "runtime/stop_signal.hpp"
#include "sources/kube/kube_client.hpp"
#include "sources/kube/kube_queries.hpp"

namespace trelvik {

// Waits of a namespace's task after a failed list or watch.
inline constexpr std::chrono::milliseconds POD_LIST_RETRY_DELAY{2000};

struct PodListChange {
    enum class Kind { Snapshot, Upsert, Remove };
    Kind kind = Kind::Upsert;
    // A snapshot's namespace as listed (empty: all namespaces); else the pod's.
    std::string pod_namespace;
    std::vector<PodData> pods;  // a snapshot's pods, or the one pod added or changed
    std::string name;           // the pod removed
};

// Applies changes to rows, in order: changed pods keep their place and their tick, new pods
// are appended, removed ones dropped. Returns whether any row changed.
bool apply_pod_list_changes(std::vector<PodData>& rows, std::vector<PodListChange> changes);

// The owner's handle; destroying it ends the tasks. GUI thread (take) and runtime threads.
class PodListWatch {
public:
    // Starts a task per namespace (an empty name: all namespaces) with a client of `context`;
    // `on_change` is called on a runtime thread after each change is queued.
    static std::unique_ptr<PodListWatch> start(Runtime& runtime,
                                               const kube::KubeEnvironment& environment,
                                               std::string context,
                                               std::vector<std::string> namespaces,
                                               std::optional<ProxyConfig> proxy,
                                               std::function<void()> on_change);
    ~PodListWatch();
    PodListWatch(const PodListWatch&) = delete;
    PodListWatch& operator=(const PodListWatch&) = delete;

    // The changes queued since the last call, oldest first.
    std::vector<PodListChange> take();

    // Shared with the tasks.
    struct Queue {
        std::mutex mutex;
        std::vector<PodListChange> changes;
        std::function<void()> on_change;

        void push(PodListChange change);
    };

private:
    PodListWatch() = default;

    StopSource stop_;
    std::shared_ptr<Queue> queue_;
};

}  // namespace trelvik
