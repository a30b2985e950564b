#pragma once
// The messages of a stream set's channel, consumed by its log processor.
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/regex.hpp"
#include "processing/facets.hpp"
#include "processing/log_data.hpp"
#include "runtime/bounded_channel.hpp"

namespace trelvik {

class Search;

// A search was added; the processor attaches it to the stored lines.
struct AddSearch {
    std::shared_ptr<Search> search;
};

// A search was removed.
struct RemoveSearch {
    std::shared_ptr<Search> search;
};

// One line of raw log text (UTF-8), its terminator removed. Pod readers send the pod and
// container names (one LogSource shared by all lines of a stream); the file reader sends none
// (both empty).
struct LogLine {
    LogLine() = default;
    LogLine(Rc<LogSource> from, std::string text) : source(std::move(from)), line(std::move(text)) {}
    explicit LogLine(std::string text) : line(std::move(text)) {}
    LogLine(std::string pod, std::string container, std::string text)
        : source(LogSource::create(std::move(pod), std::move(container))), line(std::move(text)) {}

    std::string_view pod() const { return source ? std::string_view(source->pod()) : ""; }
    std::string_view container() const {
        return source ? std::string_view(source->container()) : "";
    }

    Rc<LogSource> source;  // null: no pod and no container
    std::string line;
};

// A new custom column set: its compiled expression and the names of its facet columns.
struct ColumnConfig {
    Regex regex;
    FacetColumns facet_columns;
};

// New facet filters to apply.
struct ApplyFacetFilters {
    FacetFilters filters;
};

// Ends the processor; messages queued behind it are dropped.
struct Stop {};

using WorkerMsg = std::variant<AddSearch, RemoveSearch, LogLine, ColumnConfig, ApplyFacetFilters, Stop>;

// The capacity of a stream set's channel.
inline constexpr size_t WORKER_CHANNEL_CAPACITY = 22000;

using WorkerSender = ChannelSender<WorkerMsg>;
using WorkerReceiver = ChannelReceiver<WorkerMsg>;

}  // namespace trelvik
