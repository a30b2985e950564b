/*
 * Starts the readers of a pod log. The coroutine builds one cluster client on the blocking pool,
 * then copies a common set of reader arguments for each pod and container, fills in the names and
 * spawns a reader. If new pods are to be followed, one follower per namespace gets the same
 * client, arguments and start function. Status rows are numbered by walking pods and then their
 * containers, as stream_sources does, so the two walks must keep the same order.
 */
#include "sources/pod_stream_set.hpp"

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sources/pod_follower.hpp"
#include "sources/pod_log_stream.hpp"

namespace trelvik {

asio::awaitable<void> pod_log_stream_set(Runtime& runtime, kube::KubeEnvironment environment,
                                         LoadPodsData request, std::optional<ProxyConfig> proxy,
                                         StopToken stop, WorkerSender sender,
                                         std::shared_ptr<StreamStatus> status,
                                         PodStreamOptions options) {
    // Reading the kubeconfig (and running a credential plugin) blocks: do it on the pool.
    auto build = [&environment, &request, &proxy] {
        return kube::get_kube_client(environment, std::nullopt, request.kube_context, proxy);
    };
    // The lambda refers to parameters held in this coroutine's frame, which stays in place while
    // it is suspended here.
    auto client = co_await spawn_blocking(runtime.blocking_executor(), std::move(build));
    size_t row = options.first_row;
    if (!client) {
        // Only this set's rows fail: with first_row 3 and two sources, rows 3 and 4.
        if (status)
            status->fail_rows(row, stream_sources(request).size(), client.error().to_string());
        co_return;
    }
    // Followers keep copies of start_reader after this coroutine returns, so the runtime must
    // outlive them.
    Runtime* on = &runtime;
    auto start_reader = [on](PodReaderArgs args) {
        on->spawn([args = std::move(args)]() mutable { return pod_log_reader(std::move(args)); });
    };
    PodReaderArgs common{*client,     "", "", "", std::move(stop), std::move(sender),
                         request.since_seconds, request.load_previous_logs, StreamStatusSlot(),
                         request.open_timeout.value_or(options.open_timeout), request.follow,
                         request.read_attempts, request.kube_context, options.naming,
                         request.tail_lines, request.since_time, request.limit_bytes};
    // A pod without containers starts no reader but still enters its namespace here, so that
    // namespace can be followed.
    std::map<std::string, std::set<std::string>> chosen;  // namespace -> pods
    for (const auto& pod : request.pods) {
        chosen[pod.pod_namespace].insert(pod.name);
        for (const auto& container : pod.containers) {
            PodReaderArgs args = common;
            args.pod_namespace = pod.pod_namespace;
            args.pod = pod.name;
            args.container = container;
            args.restarts = pod.status.restarts;
            if (status) args.status = status->slot(row++);
            start_reader(std::move(args));
        }
    }
    // Previous logs and logs read without following end here, even when new pods were asked for.
    if (!request.follow_new_pods || request.load_previous_logs || !request.follow) co_return;
    auto refusal_logged = std::make_shared<std::atomic<bool>>(false);
    for (auto& [ns, pods] : chosen) {
        // A namespace missing from listed_pods passes nullopt, which stays distinct from one that
        // was listed with no pods.
        const auto listed = request.listed_pods.find(ns);
        FollowArgs follow{*client, ns, std::move(pods), common, status, start_reader,
                          listed == request.listed_pods.end()
                              ? std::nullopt
                              : std::optional(listed->second),
                          refusal_logged, request.container_filter};
        runtime.spawn([follow = std::move(follow)]() mutable {
            return follow_workloads(std::move(follow));
        });
    }
}

// Pod web-1 with app and proxy, then web-2 with app, give rows 0, 1 and 2.
std::vector<StreamStatus::Source> stream_sources(const LoadPodsData& request) {
    std::vector<StreamStatus::Source> sources;
    for (const auto& pod : request.pods)
        for (const auto& container : pod.containers)
            sources.push_back({pod.name, container, request.kube_context});
    return sources;
}

std::shared_ptr<StreamStatus> make_stream_status(const LoadPodsData& request,
                                                 std::function<void()> on_change) {
    return StreamStatus::create(stream_sources(request), std::move(on_change));
}

}  // namespace trelvik
