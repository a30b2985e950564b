#pragma once
// The source of a log's lines: the context, namespace, pod, container, file and labels one
// stream of lines came from, shared by every line of the stream and listed by the line store's blocks.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "processing/rc.hpp"

namespace trelvik {

// Whether the pods of a log are named with their context ("prod/web-1"): a log turns so once
// it holds pods of two contexts, and stays so. Shared by the sources of the log's readers;
// set once, read by any thread.
using PodNaming = std::shared_ptr<std::atomic<bool>>;

// A name and value a source adds to a stream's identity (a store's `service`, `node`). Each is
// a column of its name for the stream's lines, also as a facet, with no field of its own.
struct SourceLabel {
    std::string name;
    std::string value;
};

// What names one stream: fields a source leaves empty are absent.
struct StreamIdentity {
    std::string context;
    std::string pod_namespace;
    std::string pod;
    std::string container;
    std::string file;
    std::vector<SourceLabel> labels;
};

// Where a line came from (context, namespace, pod, container, file and a source's labels),
// shared by every line of one stream. Immutable but for the naming its log shares; any thread.
class LogSource {
public:
    // Any kind of stream; `order` orders lines of equal times among a log's streams.
    static Rc<LogSource> create(StreamIdentity identity, PodNaming naming = nullptr,
                                uint32_t order = 0);
    // `context` names the pod's cluster; with `naming` set, the pod's name includes it.
    static Rc<LogSource> create(std::string pod, std::string container, std::string context = {},
                                PodNaming naming = nullptr);
    // The source of a file's lines in a log of several files: the file's name, no pod, and
    // its place among the log's files, which orders lines of equal times.
    static Rc<LogSource> for_file(std::string file, uint32_t order = 0);

    // The pod as a log shows it: "<context>/<pod>" once the log holds several contexts.
    const std::string& pod() const {
        return naming_ && naming_->load(std::memory_order_relaxed) ? qualified_pod_ : pod_;
    }
    // The pod's own name.
    const std::string& pod_name() const { return pod_; }
    const std::string& context() const { return context_; }
    const std::string& container() const { return container_; }
    const std::string& file() const { return file_; }
    const std::string& pod_namespace() const { return namespace_; }
    const std::vector<SourceLabel>& labels() const { return labels_; }
    // The value of the label `name`; none when the stream has no such label.
    std::optional<std::string_view> label(std::string_view name) const;
    uint32_t order() const { return order_; }

private:
    LogSource(std::string pod, std::string container, std::string file = {},
              std::string context = {}, PodNaming naming = nullptr);
    friend void rc_add_ref(const LogSource* source);
    friend void rc_release(const LogSource* source);

    // On a cache line of its own: producers count references while the processor reads names.
    alignas(64) mutable std::atomic<uint32_t> refs_{1};
    alignas(64) std::string pod_;
    std::string container_;
    std::string file_;
    std::string context_;
    std::string qualified_pod_;  // "<context>/<pod>"
    std::string namespace_;
    std::vector<SourceLabel> labels_;
    PodNaming naming_;
    uint32_t order_ = 0;
};

void rc_add_ref(const LogSource* source);
void rc_release(const LogSource* source);

}  // namespace trelvik
