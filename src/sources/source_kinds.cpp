/*
 * Keeps the table that maps a request's type to the function making its source, and fills it with
 * the built-in kinds. The typed add and make templates wrap requests as void pointers; the type
 * index found here is what makes their cast back valid. The makers move their request's contents
 * into the source.
 */
#include "sources/source_kinds.hpp"

#include <algorithm>

#include "base/log.hpp"

#include "sources/file_source.hpp"
#include "sources/pod_source.hpp"
#include "sources/store_log.hpp"

namespace trelvik {
namespace {

constexpr auto logger = logging::module_logger<"trelvik::source_kinds">;

// Takes writer_ends out of the setup, so the setup later given to the log no longer holds them;
// notify is copied and stays.
std::shared_ptr<Source> make_file_source(FileLogRequest request, SourceMaking& making) {
    return std::make_shared<FileSource>(std::move(request.paths), making.setup.notify,
                                        std::move(making.setup.writer_ends));
}

std::shared_ptr<Source> make_pod_source(PodLogRequest request, SourceMaking& making) {
    SPDLOG_LOGGER_INFO(logger(), "Starting log stream");
    return std::make_shared<PodSource>(making.kube, std::move(request.pods),
                                       std::move(request.proxy), making.setup.notify);
}

std::shared_ptr<Source> make_store_source(StoreLogRequest request, SourceMaking& making) {
    return std::make_shared<StoreSource>(std::move(request), making.setup.notify);
}

}  // namespace

// Erasing first keeps at most one kind per request type.
void SourceKinds::add_erased(std::type_index request, std::string word,
                             std::function<std::shared_ptr<Source>(void*, SourceMaking&)> make) {
    std::erase_if(kinds_, [&](const Kind& kind) { return kind.request == request; });
    kinds_.push_back(Kind{request, std::move(word), std::move(make)});
}

// The pointer goes stale once a kind is added.
const SourceKinds::Kind* SourceKinds::find(std::type_index request) const {
    const auto kind = std::ranges::find(kinds_, request, &Kind::request);
    return kind == kinds_.end() ? nullptr : &*kind;
}

SourceKinds builtin_source_kinds() {
    SourceKinds kinds;
    kinds.add<FileLogRequest>("files", make_file_source);
    kinds.add<PodLogRequest>("pods", make_pod_source);
    kinds.add<StoreLogRequest>("store", make_store_source);
    return kinds;
}

}  // namespace trelvik
