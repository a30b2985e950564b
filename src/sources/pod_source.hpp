#pragma once
// The source of a pod log: a stream set per request (pod_stream_set.hpp), one reader per pod
// and container, all with rows in one reader table. Pods added later (of the same or another
// context) join the same source; once it holds pods of two contexts, its pods are named with
// their context ("prod/web-1").
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "sources/kube/kube_client.hpp"
#include "sources/kube/kube_queries.hpp"
#include "sources/open_log.hpp"
#include "sources/source.hpp"
#include "sources/stream_status.hpp"

namespace trelvik {

class PodSource final : public Source {
public:
    // `on_change` runs after every change of a reader's state (the view asks for a repaint).
    PodSource(kube::KubeEnvironment environment, LoadPodsData request,
              std::optional<ProxyConfig> proxy, std::function<void()> on_change);

    std::string_view kind() const override { return "pods"; }
    LogType log_type() const override { return LogType::Pods; }
    // The first request's pods, " / " between them.
    std::string title() const override;
    FacetColumns facet_columns() const override { return pod_facet_columns(); }
    void start(Runtime& runtime, ReaderWiring wiring) override;
    SourceProgress add_status(SourceStatus& status) const override;

    // Adds the pods of `request`: their context (a second one names every pod of the log
    // with its context from then on, lines already stored too, through `commands`), their
    // rows, then their stream set, started with `wiring`. GUI thread (or the headless run).
    void add(Runtime& runtime, const LoadPodsData& request,
             const std::optional<ProxyConfig>& proxy, ReaderWiring wiring,
             LogCommands& commands);
    const std::shared_ptr<StreamStatus>& stream_status() const { return status_; }
    // The contexts of its pods, in the order they came.
    const std::vector<std::string>& contexts() const { return contexts_; }

private:
    void start_set(Runtime& runtime, const LoadPodsData& request,
                   const std::optional<ProxyConfig>& proxy, ReaderWiring wiring,
                   size_t first_row);

    kube::KubeEnvironment environment_;
    LoadPodsData request_;
    std::optional<ProxyConfig> proxy_;
    std::shared_ptr<StreamStatus> status_;
    std::vector<std::string> contexts_;
    // Shared by the sources of its lines; set once a second context joins.
    PodNaming naming_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace trelvik
