#pragma once
// A pod's health as a cluster's command-line client prints it: the STATUS text
// ("CrashLoopBackOff", "Init:0/1", "Terminating", ...), the restarts of its containers and the
// last time one of them ended. Pure functions of the pod object.
#include <cstdint>
#include <optional>
#include <string>

#include "sources/kube/kube_objects.hpp"

namespace trelvik::kube {

// How a status reads at a glance: what the list colours it by.
enum class PodHealth : uint8_t {
    Healthy,   // Running
    Starting,  // Pending, ContainerCreating, Init:0/1, Terminating, NotReady: on its way
    Failing,   // CrashLoopBackOff, ImagePullBackOff, Error, OOMKilled, Evicted, Unknown, ...
    Done,      // Completed, Succeeded: ran to its end
};

// The last end of one of a pod's containers.
struct ContainerEnd {
    std::string container;
    KubeTermination termination;

    friend bool operator==(const ContainerEnd&, const ContainerEnd&) = default;
};

struct PodStatus {
    std::string text;  // the STATUS column's text
    int restarts = 0;  // of the containers (of the init containers while they run)
    PodHealth health = PodHealth::Starting;
    std::optional<ContainerEnd> last_end;  // the latest termination among the containers

    friend bool operator==(const PodStatus&, const PodStatus&) = default;
};

PodStatus pod_status(const KubePod& pod);

// The health a STATUS text stands for.
PodHealth health_of(const std::string& status_text);

// "exit code 137 (OOMKilled) at 2024-05-01 10:00:00 UTC": how an instance ended.
std::string describe_termination(const KubeTermination& end);

}  // namespace trelvik::kube
