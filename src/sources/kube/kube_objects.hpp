#pragma once
// The Kubernetes objects the program reads (pods, ReplicaSets, lists, watch events and the
// API's error Status) and their decoding from the server's JSON answers. The answers are outside
// input: each field read is checked for its type (a missing or null field is absent, a field of
// another type makes its object malformed), and an answer nested deeper than MAX_JSON_DEPTH is an
// error before it is parsed. The records are plain values; the functions keep no state and may
// be called from any thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"
#include "net/http_client.hpp"

namespace trelvik::kube {

// A failed API call. `http_status` is set when the API server answered with an error; the
// message is then the server's Status message.
struct KubeError {
    long http_status = 0;  // 0: no answer (connection, TLS, credentials, ...)
    std::string reason;    // the Status reason, e.g. "Forbidden", "NotFound", "BadRequest"
    Error error;

    bool forbidden() const { return http_status == 403; }
};

template <class T>
using KubeResult = std::expected<T, KubeError>;

// How a container instance ended (a state's or lastState's "terminated").
struct KubeTermination {
    int exit_code = 0;
    int signal = 0;
    std::string reason;  // "OOMKilled", "Error", "Completed"; may be empty
    std::optional<DateTime> finished_at;

    friend bool operator==(const KubeTermination&, const KubeTermination&) = default;
};

// The state of one container of a pod, from the pod's status.
struct KubeContainerStatus {
    enum class State : uint8_t { Unknown, Waiting, Running, Terminated };
    std::string name;
    State state = State::Unknown;
    std::string reason;      // of a waiting or terminated state ("CrashLoopBackOff", "Completed")
    int exit_code = 0;       // of a terminated state
    int restart_count = 0;
    bool init = false;       // an init container's
    bool ready = false;
    std::optional<KubeTermination> terminated;        // the current state's, when terminated
    std::optional<KubeTermination> last_termination;  // lastState.terminated: the previous end
};

// The workload a pod belongs to (metadata.ownerReferences, the controller's entry).
struct KubeOwner {
    std::string kind;  // "ReplicaSet", "StatefulSet", "DaemonSet", "Job", ...
    std::string name;
    std::string uid;

    friend bool operator==(const KubeOwner&, const KubeOwner&) = default;
};

// What the program reads from a pod object.
struct KubePod {
    std::string name;           // metadata.name, else metadata.generateName, else empty
    std::string pod_namespace;  // metadata.namespace, else empty
    std::optional<DateTime> created_at;
    bool has_spec = false;
    std::vector<std::string> init_containers;  // spec order
    std::vector<std::string> containers;       // spec order
    std::optional<std::string> phase;          // status.phase; none without status or phase
    std::string restart_policy;                // spec.restartPolicy; empty when not given
    std::vector<KubeContainerStatus> container_statuses;  // init containers' first
    std::optional<KubeOwner> owner;            // the controlling owner reference
    bool deleting = false;                     // metadata.deletionTimestamp is set
    std::string status_reason;                 // status.reason ("Evicted", "NodeLost")
    std::optional<bool> ready;                 // the Ready condition, when the pod has one

    // The status of a container by name; none when the pod does not report it.
    const KubeContainerStatus* container_status(const std::string& container) const;
    // The pod ran to its end: phase Succeeded or Failed.
    bool finished() const;
    // The container has started: it runs, or ran and ended.
    bool container_started(const std::string& container) const;
};

// What the program reads from a ReplicaSet: the Deployment that rolls it out, when one does.
struct KubeReplicaSet {
    std::string name;
    std::string uid;
    std::optional<KubeOwner> owner;  // the controlling owner reference
};

// One page of a list answer; `continue_token` is empty on the last page. Malformed items are
// left out (and logged, once a page); the others are all there.
template <class T>
struct ListPage {
    std::vector<T> items;
    std::string continue_token;
    std::string resource_version;  // of the list's snapshot, where a watch goes on from
    size_t skipped = 0;            // malformed items left out
    std::string first_skipped;     // why the first was: "items[3].spec.containers is not an array"
};

// One change a watch reports. An "ERROR" event carries the server's Status code instead of a
// pod (410: the resource version is too old, list again).
struct PodWatchEvent {
    std::string type;  // "ADDED", "MODIFIED", "DELETED", "BOOKMARK", "ERROR"
    KubePod pod;
    std::string resource_version;  // of the pod (or the bookmark)
    long error_code = 0;
    std::string error_message;
};

// A failure without an answer from the API server.
KubeError plain_error(Error error);

// An error answer: the server's Status message when there is one, else the HTTP status and
// the start of the body.
KubeError api_error(long status, std::string_view body);

// Answers decoded: a transport failure or an error status becomes the KubeError; a success
// that is not the expected JSON object, nests too deep or is malformed is an error too.
KubeResult<KubePod> decode_pod_answer(Result<net::HttpResponse> answer);
KubeResult<KubeReplicaSet> decode_replica_set_answer(Result<net::HttpResponse> answer);
KubeResult<ListPage<std::string>> decode_namespaces_page(Result<net::HttpResponse> answer);
KubeResult<ListPage<KubePod>> decode_pods_page(Result<net::HttpResponse> answer);

// One line of a watch's answer; an error when it is not a JSON object, nests too deep or its
// object is malformed (the watch goes on without it).
Result<PodWatchEvent> decode_watch_event(std::string_view line);

}  // namespace trelvik::kube
