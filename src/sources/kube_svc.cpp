#include "sources/kube_svc.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/log.hpp"
#include "processing/log_processor.hpp"
#include "sources/file_log_stream.hpp"

namespace trelvik {
namespace {

constexpr auto logger = logging::module_logger<"trelvik::kube_svc">;

}  // namespace

LogStreamData::LogStreamData(StopSource stop_, SharedLogList log_data_,
                             SharedLogList filtered_log_data_, SharedSearchSvc search_svc_)
    : stop(std::move(stop_)),
      log_data(std::move(log_data_)),
      filtered_log_data(std::move(filtered_log_data_)),
      search_svc(std::move(search_svc_)) {}

LogStreamData& LogStreamData::operator=(LogStreamData&& other) noexcept {
    if (this != &other) {
        stop_set();
        stop = std::move(other.stop);
        log_data = std::move(other.log_data);
        filtered_log_data = std::move(other.filtered_log_data);
        search_svc = std::move(other.search_svc);
        stream_status = std::move(other.stream_status);
        read_to_end = std::move(other.read_to_end);
    }
    return *this;
}

LogStreamData::~LogStreamData() { stop_set(); }

void LogStreamData::stop_set() {
    if (!search_svc) return;  // moved from
    stop.request_stop();
    {
        // The processor needs this lock to make room in a full channel, so `Stop` is queued at
        // once instead of waiting for space; it still follows every message sent before it.
        auto svc = search_svc->read();
        if (auto sent = svc->sender.force_send(Stop{}); !sent)
            SPDLOG_LOGGER_ERROR(logger(), "Failed to stop search svc: {}", sent.error().to_string());
    }
    search_svc.reset();
    filtered_log_data.reset();
    log_data.reset();
}

LogStreamData StreamSet::into_handle() && {
    LogStreamData handle(std::move(stop), std::move(log_data), std::move(filtered_log_data),
                         std::move(search_svc));
    { auto dropped = std::move(sender); }
    return handle;
}

KubeSvc::KubeSvc(std::unique_ptr<Runtime> runtime, std::string web_service_url)
    : runtime_(std::move(runtime)), web_service_url_(std::move(web_service_url)) {
    while (!web_service_url_.empty() && web_service_url_.back() == '/') web_service_url_.pop_back();
}

Result<std::shared_ptr<KubeSvc>> KubeSvc::create(KubeSvcOptions options) {
    auto runtime = Runtime::create(options.runtime);
    if (!runtime) return std::unexpected(runtime.error());
    auto http = kube::HttpClient::create();
    if (!http) return std::unexpected(http.error());
    auto svc = std::shared_ptr<KubeSvc>(
        new KubeSvc(std::move(*runtime), std::move(options.web_service_url)));
    svc->kube_env_.http = std::move(*http);
    svc->kube_env_.credentials = std::make_shared<kube::ExecCredentialCache>();
    svc->kube_env_.env =
        options.kube_env ? std::move(*options.kube_env) : kube::process_environment();
    svc->web_service_ca_pem_ = std::move(options.web_service_ca_pem);
    return svc;
}

std::shared_ptr<KubeSvc> KubeSvc::create_or_exit(KubeSvcOptions options) {
    auto svc = create(std::move(options));
    if (!svc) {
        std::fputs("Could not create runtime\n", stderr);
        std::exit(EXIT_FAILURE);
    }
    return std::move(*svc);
}

std::string KubeSvc::ws_url(std::string_view path) const {
    return web_service_url_ + "/" + std::string(path);
}

StreamSet KubeSvc::create_log_stream(const std::vector<SavedSearch>& initial_searches,
                                     bool is_pod_log, std::function<void()> notify) {
    auto [sender, receiver] = make_channel<WorkerMsg>(WORKER_CHANNEL_CAPACITY);
    auto log_data = make_log_list();
    auto filtered_log_data = make_log_list();
    std::vector<SearchRef> searches;
    searches.reserve(initial_searches.size());
    for (const auto& saved : initial_searches) searches.push_back(Search::from_saved(saved));
    auto search_svc = std::make_shared<RwLocked<SearchSvc>>(sender, std::move(searches));

    runtime_->spawn([receiver = std::move(receiver), search_svc, log_data, filtered_log_data,
                     notify = std::move(notify), is_pod_log]() mutable {
        return log_processor(std::move(receiver), std::move(search_svc), std::move(log_data),
                             std::move(filtered_log_data), std::move(notify), is_pod_log);
    });
    return StreamSet{StopSource(), std::move(sender), std::move(log_data),
                     std::move(filtered_log_data), std::move(search_svc)};
}

LogStreamData KubeSvc::get_file_log_stream(std::filesystem::path path,
                                           const std::vector<SavedSearch>& initial_searches,
                                           std::function<void()> notify) {
    auto read_to_end = std::make_shared<std::atomic<bool>>(false);
    // The first time the reader reaches the end, the view learns that the file is empty so far.
    auto at_end = [read_to_end, notify] {
        if (!read_to_end->exchange(true) && notify) notify();
    };
    auto set = create_log_stream(initial_searches, false, std::move(notify));
    runtime_->spawn([path = std::move(path), stop = set.stop.token(), sender = set.sender,
                     blocking = runtime_->blocking_executor(), at_end]() mutable {
        return follow_file(std::move(path), std::move(stop), std::move(sender), blocking, at_end);
    });
    LogStreamData handle = std::move(set).into_handle();
    handle.read_to_end = std::move(read_to_end);
    return handle;
}

}  // namespace trelvik
