/*
 * Runs the readers of a pod log and reports on them. The first request and each later one start
 * their own stream set as a task on the runtime, and the sets share one status table and one
 * naming flag. A request's rows must be in the table before its set starts, because the set is
 * told at which row its own begin. The constructor makes the rows of the first request, and a
 * later request appends its own. Progress is read back from a snapshot of that table.
 */
#include "sources/pod_source.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "runtime/runtime.hpp"
#include "sources/pod_stream_set.hpp"

namespace trelvik {
namespace {

constexpr auto logger = logging::module_logger<"trelvik::kube_svc">;

StatusRow row_of(const StreamStatusEntry& entry) {
    StatusRow row;
    row.name = entry.pod + "/" + entry.container;
    row.state = std::string(stream_state_name(entry.state));
    // Waiting counts as trouble too, but its message below is the reason, since only Failed and
    // Reconnecting show the last error.
    row.trouble = entry.state == StreamState::Waiting ||
                  entry.state == StreamState::Reconnecting || entry.state == StreamState::Failed;
    row.message = entry.state == StreamState::Failed || entry.state == StreamState::Reconnecting
                      ? entry.last_error
                      : entry.reason;
    row.lines = entry.lines;
    // Narrower than `finished`: a failed reader is over, yet its row is not complete.
    row.complete = entry.state == StreamState::Ended;
    return row;
}

bool finished(const StreamStatusEntry& entry) {
    return entry.state == StreamState::Ended || entry.state == StreamState::Failed;
}

}  // namespace

// `status_` and `contexts_` read `request_`, not the moved-from parameter, so `request_` must stay
// declared before them.
PodSource::PodSource(kube::KubeEnvironment environment, LoadPodsData request,
                     std::optional<ProxyConfig> proxy, std::function<void()> on_change)
    : environment_(std::move(environment)),
      request_(std::move(request)),
      proxy_(std::move(proxy)),
      status_(make_stream_status(request_, std::move(on_change))),
      contexts_{request_.kube_context} {}

std::string PodSource::title() const {
    std::string title;
    for (const PodData& pod : request_.pods) {
        // Pods web-1 and web-2 give "web-1 / web-2"; pods added later don't change the title, as
        // `request_` keeps the first request.
        if (!title.empty()) title += " / ";
        title += pod.name;
    }
    return title;
}

void PodSource::start(Runtime& runtime, ReaderWiring wiring) {
    start_set(runtime, request_, proxy_, std::move(wiring), 0);
}

void PodSource::add(Runtime& runtime, const LoadPodsData& request,
                    const std::optional<ProxyConfig>& proxy, ReaderWiring wiring,
                    LogCommands& commands) {
    if (std::ranges::find(contexts_, request.kube_context) == contexts_.end()) {
        contexts_.push_back(request.kube_context);
        // True just once, when the second distinct context joins: with "prod" held and "staging"
        // added, the stored pods are qualified with "prod". A third context makes the size 3 and
        // renames nothing.
        if (contexts_.size() == 2) {
            // Lines already stored take the new names too: their sources share the naming.
            naming_->store(true, std::memory_order_relaxed);
            const Status sent = commands.qualify_pods(contexts_.front());
            // A failed send is only logged; the new pods are still added and read.
            if (!sent)
                SPDLOG_LOGGER_WARN(logger(), "Failed to name the pods by context: {}",
                                   sent.error().to_string());
        }
    }
    const size_t first_row = status_->add_rows(stream_sources(request));
    start_set(runtime, request, proxy, std::move(wiring), first_row);
}

void PodSource::start_set(Runtime& runtime, const LoadPodsData& request,
                          const std::optional<ProxyConfig>& proxy, ReaderWiring wiring,
                          size_t first_row) {
    PodStreamOptions options;
    options.first_row = first_row;
    options.naming = naming_;
    // The task owns copies of the environment, request and proxy, so it doesn't depend on the
    // caller's references. The runtime is held by pointer and must outlive the task.
    runtime.spawn([runtime = &runtime, env = environment_, request, proxy,
                   stop = std::move(wiring.stop), sender = std::move(wiring.sender),
                   status = status_, options = std::move(options)]() mutable {
        return pod_log_stream_set(*runtime, std::move(env), std::move(request), std::move(proxy),
                                  std::move(stop), std::move(sender), std::move(status),
                                  std::move(options));
    });
}

SourceProgress PodSource::add_status(SourceStatus& status) const {
    std::vector<StreamStatusEntry> streams = status_->snapshot();
    for (const StreamStatusEntry& entry : streams) status.rows.push_back(row_of(entry));
    // Readers that all attached (or wait, or ended) have delivered what they have; a log
    // without readers never has.
    const bool idle = !streams.empty() && std::ranges::none_of(streams, [](const auto& e) {
        return e.state == StreamState::Attaching;
    });
    // Must be worked out before the entries are moved into `status` below.
    const bool ended = std::ranges::all_of(streams, finished);
    status.streams.insert(status.streams.end(), std::make_move_iterator(streams.begin()),
                          std::make_move_iterator(streams.end()));
    return SourceProgress{idle, ended};
}

}  // namespace trelvik
