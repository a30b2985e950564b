// A pod's STATUS text, restarts and last end, read from pod objects as the API server sends
// them: running, crash-looping, image pull failures, init containers, finished and deleted pods.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sources/kube/pod_status.hpp"

namespace trelvik::kube {
namespace {

using json = nlohmann::json;

json waiting(const char* reason) { return {{"waiting", {{"reason", reason}}}}; }
json running() { return {{"running", {{"startedAt", "2024-05-01T10:00:00Z"}}}}; }
json terminated(int code, const char* reason, const char* at = "2024-05-01T10:05:00Z") {
    json end = {{"exitCode", code}, {"finishedAt", at}};
    if (*reason) end["reason"] = reason;
    return {{"terminated", end}};
}

json container(const char* name, json state, int restarts = 0, bool ready = false,
               json last = nullptr) {
    json status = {{"name", name}, {"state", std::move(state)}, {"restartCount", restarts},
                   {"ready", ready}};
    if (!last.is_null()) status["lastState"] = std::move(last);
    return status;
}

// A pod status of one phase and one container.
json one(const char* phase, json status) {
    return {{"phase", phase}, {"containerStatuses", {std::move(status)}}};
}

struct Case {
    const char* what;
    json status;
    std::vector<const char*> init_names = {};
    bool deleting = false;
    std::string text;
    int restarts;
    PodHealth health;
};

// The pod object as the server sends it, decoded.
KubePod pod_with(const json& status, const std::vector<const char*>& init_names = {},
                 bool deleting = false) {
    json spec = {{"containers", json::array({{{"name", "app"}}})}};
    if (!init_names.empty()) {
        spec["initContainers"] = json::array();
        for (const char* name : init_names) spec["initContainers"].push_back({{"name", name}});
    }
    json metadata = {{"name", "web-1"}, {"namespace", "shop"}};
    if (deleting) metadata["deletionTimestamp"] = "2024-05-01T10:06:00Z";
    const json object = {{"metadata", metadata}, {"spec", spec}, {"status", status}};
    auto pod = decode_pod_answer(net::HttpResponse{200, {}, object.dump()});
    EXPECT_TRUE(pod.has_value());
    return pod.value_or(KubePod{});
}

TEST(PodStatus, ReadsAsTheClusterClientPrintsIt) {
    using H = PodHealth;
    const json ready_true = json::array({{{"type", "Ready"}, {"status", "True"}}});
    const std::vector<Case> cases = {
        {"running and ready",
         one("Running", container("app", running(), 0, true)),
         {}, false, "Running", 0, H::Healthy},
        {"crash loop",
         {{"phase", "Running"},
          {"containerStatuses",
           {container("app", waiting("CrashLoopBackOff"), 7, false,
                      terminated(137, "OOMKilled"))}}},
         {}, false, "CrashLoopBackOff", 7, H::Failing},
        {"image pull back-off",
         one("Pending", container("app", waiting("ImagePullBackOff"))),
         {}, false, "ImagePullBackOff", 0, H::Failing},
        {"image pull error",
         one("Pending", container("app", waiting("ErrImagePull"))),
         {}, false, "ErrImagePull", 0, H::Failing},
        {"container creating",
         one("Pending", container("app", waiting("ContainerCreating"))),
         {}, false, "ContainerCreating", 0, H::Starting},
        {"failed with an error",
         one("Failed", container("app", terminated(1, "Error"))),
         {}, false, "Error", 0, H::Failing},
        {"killed for memory",
         one("Running", container("app", terminated(137, "OOMKilled"), 2)),
         {}, false, "OOMKilled", 2, H::Failing},
        {"ended without a reason",
         one("Failed", container("app", terminated(3, ""))),
         {}, false, "ExitCode:3", 0, H::Failing},
        {"completed job",
         one("Succeeded", container("app", terminated(0, "Completed"))),
         {}, false, "Completed", 0, H::Done},
        {"pending without statuses", {{"phase", "Pending"}}, {}, false, "Pending", 0, H::Starting},
        {"no status at all", json::object(), {}, false, "Unknown", 0, H::Failing},
        {"evicted",
         {{"phase", "Failed"}, {"reason", "Evicted"}}, {}, false, "Evicted", 0, H::Failing},
        {"being deleted",
         one("Running", container("app", running(), 1, true)),
         {}, true, "Terminating", 1, H::Starting},
        {"first init container running",
         {{"phase", "Pending"},
          {"initContainerStatuses", {container("migrate", running())}},
          {"containerStatuses", {container("app", waiting("PodInitializing"))}}},
         {"migrate"}, false, "Init:0/1", 0, H::Starting},
        {"second of two init containers waiting to initialise",
         {{"phase", "Pending"},
          {"initContainerStatuses",
           {container("fetch", terminated(0, "Completed")),
            container("migrate", waiting("PodInitializing"))}}},
         {"fetch", "migrate"}, false, "Init:1/2", 0, H::Starting},
        {"init container crash-looping: its restarts count",
         {{"phase", "Pending"},
          {"initContainerStatuses", {container("migrate", waiting("CrashLoopBackOff"), 4)}},
          {"containerStatuses", {container("app", waiting("PodInitializing"))}}},
         {"migrate"}, false, "Init:CrashLoopBackOff", 4, H::Failing},
        {"init container failed",
         {{"phase", "Pending"},
          {"initContainerStatuses", {container("migrate", terminated(2, "Error"))}}},
         {"migrate"}, false, "Init:Error", 0, H::Failing},
        {"a sidecar completed while the main container runs",
         {{"phase", "Running"}, {"conditions", ready_true},
          {"containerStatuses",
           {container("app", running(), 0, true), container("side", terminated(0, "Completed"))}}},
         {}, false, "Running", 0, H::Healthy},
        {"the first waiting container names the status",
         {{"phase", "Running"},
          {"containerStatuses",
           {container("app", waiting("CrashLoopBackOff"), 3),
            container("side", waiting("ImagePullBackOff"), 2)}}},
         {}, false, "CrashLoopBackOff", 5, H::Failing},
    };
    for (const auto& c : cases) {
        const PodStatus status = pod_status(pod_with(c.status, c.init_names, c.deleting));
        EXPECT_EQ(status.text, c.text) << c.what;
        EXPECT_EQ(status.restarts, c.restarts) << c.what;
        EXPECT_EQ(status.health, c.health) << c.what;
    }
}

TEST(PodStatus, TheLastEndIsTheLatestOfAnyContainer) {
    const json two_ended = {
        {"phase", "Running"},
        {"containerStatuses",
         {container("app", waiting("CrashLoopBackOff"), 7, false,
                    terminated(137, "OOMKilled", "2024-05-01T10:07:00Z")),
          container("side", running(), 1, true, terminated(1, "Error", "2024-05-01T10:02:00Z"))}}};
    const PodStatus status = pod_status(pod_with(two_ended));
    ASSERT_TRUE(status.last_end);
    EXPECT_EQ(status.last_end->container, "app");
    EXPECT_EQ(describe_termination(status.last_end->termination),
              "exit code 137 (OOMKilled) at 2024-05-01 10:07:00 UTC");
    EXPECT_EQ(describe_termination(KubeTermination{0, 9, "", std::nullopt}), "signal 9");
    EXPECT_EQ(describe_termination(KubeTermination{2, 0, "", std::nullopt}), "exit code 2");

    const json never_ended = {{"phase", "Running"},
                              {"containerStatuses", {container("app", running())}}};
    EXPECT_FALSE(pod_status(pod_with(never_ended)).last_end);
}

}  // namespace
}  // namespace trelvik::kube
