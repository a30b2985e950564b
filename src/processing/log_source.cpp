/*
 * Builds the reference-counted origin that a stream's lines share, and deletes it with its last
 * reference. The factories allocate with a count of one, which `adopt` takes over without raising
 * it; fields the constructor does not take are set before any handle exists, so sharers never see
 * them change.
 */
#include "processing/log_source.hpp"

#include <utility>

namespace trelvik {

LogSource::LogSource(std::string pod, std::string container, std::string file,
                     std::string context, PodNaming naming)
    : pod_(std::move(pod)),
      container_(std::move(container)),
      file_(std::move(file)),
      context_(std::move(context)),
      naming_(std::move(naming)) {
    // Reads the members, since the parameters were moved from. Built once so `pod()` can return a
    // reference to either name: "prod" and "web-1" give "prod/web-1", an empty context plain
    // "web-1".
    qualified_pod_ = context_.empty() ? pod_ : context_ + "/" + pod_;
}

Rc<LogSource> LogSource::create(std::string pod, std::string container, std::string context,
                                PodNaming naming) {
    return Rc<LogSource>::adopt(new LogSource(std::move(pod), std::move(container), {},
                                              std::move(context), std::move(naming)));
}

Rc<LogSource> LogSource::create(StreamIdentity identity, PodNaming naming, uint32_t order) {
    auto* source =
        new LogSource(std::move(identity.pod), std::move(identity.container),
                      std::move(identity.file), std::move(identity.context), std::move(naming));
    source->namespace_ = std::move(identity.pod_namespace);
    source->labels_ = std::move(identity.labels);
    source->order_ = order;
    return Rc<LogSource>::adopt(source);
}

std::optional<std::string_view> LogSource::label(std::string_view name) const {
    for (const SourceLabel& label : labels_)
        if (label.name == name) return label.value;
    return std::nullopt;
}

Rc<LogSource> LogSource::for_file(std::string file, uint32_t order) {
    auto* source = new LogSource({}, {}, std::move(file));
    source->order_ = order;
    return Rc<LogSource>::adopt(source);
}

void rc_add_ref(const LogSource* source) { source->refs_.fetch_add(1, std::memory_order_relaxed); }

void rc_release(const LogSource* source) {
    // `fetch_sub` returns the old count, so 1 means the last reference; acquire-release makes
    // other threads' earlier use finish before the delete.
    if (source->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete source;
}

}  // namespace trelvik
