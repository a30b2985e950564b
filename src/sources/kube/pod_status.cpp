/*
 * Reduces a pod object to one status text with its restart count, health and latest container end.
 * The text is decided by successive overrides: the phase, then the pod's own reason, then an
 * unfinished init container or else the regular containers, and last a deletion. Health is derived
 * from the finished text, so an override has to come before that step. The latest end is searched
 * separately and does not affect the text.
 */
#include "sources/kube/pod_status.hpp"

#include <cctype>

namespace trelvik::kube {
namespace {

using State = KubeContainerStatus::State;

// "Signal:9" or "ExitCode:1": a termination without a reason.
std::string unnamed_end(const KubeContainerStatus& status) {
    // A signal wins over the exit code. Without termination details the signal counts as 0, so the
    // text falls back to the exit code and is never empty.
    const int signal = status.terminated ? status.terminated->signal : 0;
    if (signal != 0) return "Signal:" + std::to_string(signal);
    return "ExitCode:" + std::to_string(status.exit_code);
}

// The status while init containers run, if they do: the first one not done yet decides.
std::optional<std::string> init_status(const KubePod& pod) {
    // Counts init containers only, so regular ones listed between them do not shift the number.
    // With three init containers and the first one finished, the second has position 1 and gives
    // "Init:1/3".
    size_t index = 0;
    for (const auto& status : pod.container_statuses) {
        if (!status.init) continue;
        const size_t position = index++;
        if (status.state == State::Terminated && status.exit_code == 0) continue;
        if (status.state == State::Terminated)
            return "Init:" + (status.reason.empty() ? unnamed_end(status) : status.reason);
        if (status.state == State::Waiting && !status.reason.empty() &&
            status.reason != "PodInitializing")
            return "Init:" + status.reason;
        // Reached by a running init container, and by a waiting one whose reason is empty or
        // "PodInitializing": neither has more to tell than the progress.
        return "Init:" + std::to_string(position) + "/" +
               std::to_string(pod.init_containers.size());
    }
    return std::nullopt;
}

// Strictly later: a missing `a` never wins, a missing `b` loses to any time, and equal times give
// false, so the end considered first stays.
bool later(const std::optional<DateTime>& a, const std::optional<DateTime>& b) {
    if (!a) return false;
    return !b || *b < *a;
}

// The latest end of any container: a current terminated state, or a previous instance's.
std::optional<ContainerEnd> latest_end(const KubePod& pod) {
    std::optional<ContainerEnd> latest;
    const auto consider = [&latest](const std::string& name, const KubeTermination& end) {
        if (!latest || later(end.finished_at, latest->termination.finished_at))
            latest = ContainerEnd{name, end};
    };
    for (const auto& status : pod.container_statuses) {
        if (status.last_termination) consider(status.name, *status.last_termination);
        if (status.terminated) consider(status.name, *status.terminated);
    }
    return latest;
}

}  // namespace

PodStatus pod_status(const KubePod& pod) {
    PodStatus result;
    result.text = pod.phase.value_or("Unknown");
    if (!pod.status_reason.empty()) result.text = pod.status_reason;
    for (const auto& status : pod.container_statuses)
        if (status.init) result.restarts += status.restart_count;

    if (auto initializing = init_status(pod)) {
        result.text = std::move(*initializing);
    } else {
        // Drops the init containers' restarts counted above: once they are done, only regular
        // containers count.
        result.restarts = 0;
        bool has_running = false;
        // The last container's state is read first and the first one's last, so the first
        // container that waits or ended names the status.
        for (auto it = pod.container_statuses.rbegin(); it != pod.container_statuses.rend(); ++it) {
            // For a first container waiting with "CrashLoopBackOff" and a second ended with
            // "Completed", the second sets the text and the first then overwrites it. A running
            // container leaves the text alone.
            if (it->init) continue;
            result.restarts += it->restart_count;
            if (it->state == State::Waiting && !it->reason.empty())
                result.text = it->reason;
            else if (it->state == State::Terminated)
                result.text = it->reason.empty() ? unnamed_end(*it) : it->reason;
            else if (it->state == State::Running && it->ready)
                has_running = true;
        }
        // One container has completed while another still runs and is ready, so the pod is not
        // done. A pod without a readiness value counts as ready.
        if (result.text == "Completed" && has_running)
            result.text = pod.ready.value_or(true) ? "Running" : "NotReady";
    }
    // Replaces even an init or failure text, and must stay ahead of `health_of`: "Terminating"
    // reads as Starting, "Unknown" as Failing.
    if (pod.deleting) result.text = pod.status_reason == "NodeLost" ? "Unknown" : "Terminating";
    result.health = health_of(result.text);
    result.last_end = latest_end(pod);
    return result;
}

PodHealth health_of(const std::string& status_text) {
    if (status_text == "Running") return PodHealth::Healthy;
    if (status_text == "Completed" || status_text == "Succeeded") return PodHealth::Done;
    if (status_text == "Pending" || status_text == "ContainerCreating" ||
        status_text == "PodInitializing" || status_text == "Terminating" ||
        status_text == "NotReady")
        return PodHealth::Starting;
    // "Init:1/3" counts init containers done; "Init:Error" names a failure.
    constexpr std::string_view INIT = "Init:";
    // The size check keeps the index valid for a bare "Init:". The cast is needed because
    // `isdigit` is undefined for negative char values.
    if (status_text.starts_with(INIT) && status_text.size() > INIT.size() &&
        std::isdigit(static_cast<unsigned char>(status_text[INIT.size()])))
        return PodHealth::Starting;
    // The default for reasons not listed above, so a new waiting or termination reason shows as
    // failing until it is added to a case.
    return PodHealth::Failing;
}

std::string describe_termination(const KubeTermination& end) {
    // The signal is named only when the exit code is 0: signal 9 with code 137 gives "exit code
    // 137". `unnamed_end` prefers the signal instead.
    std::string text = end.signal != 0 && end.exit_code == 0
                           ? "signal " + std::to_string(end.signal)
                           : "exit code " + std::to_string(end.exit_code);
    if (!end.reason.empty()) text += " (" + end.reason + ")";
    if (end.finished_at) text += " at " + format_utc(*end.finished_at, "%Y-%m-%d %H:%M:%S UTC");
    return text;
}

}  // namespace trelvik::kube
