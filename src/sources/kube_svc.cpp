#include "sources/kube_svc.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/log.hpp"
#include "sources/file_log_stream.hpp"

namespace trelvik {
namespace {

constexpr auto logger = logging::module_logger<"trelvik::kube_svc">;

}  // namespace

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

std::unique_ptr<OpenLog> KubeSvc::open_file_log(std::vector<std::filesystem::path> paths,
                                                LogSetup setup) {
    std::vector<std::string> names;
    for (const auto& path : paths) names.push_back(path.string());
    auto file_status = FileStatus::create(names, setup.notify);
    const WriterEnds writer_ends = std::move(setup.writer_ends);
    OpenLogOptions options{false, std::move(setup), nullptr, file_status};
    return OpenLog::start(*runtime_, std::move(options), [&](ReaderWiring wiring) {
        // The log is read once every file has reached its end.
        auto waiting = std::make_shared<std::atomic<size_t>>(paths.size());
        const bool several = paths.size() > 1;
        for (size_t i = 0; i < paths.size(); ++i) {
            std::filesystem::path& path = paths[i];
            auto at_end = [waiting, first = std::make_shared<std::atomic<bool>>(true),
                           all_read = wiring.end_of_file] {
                if (first->exchange(false)) waiting->fetch_sub(1);
                if (waiting->load() == 0 && all_read) all_read();
            };
            Rc<LogSource> source =
                several ? LogSource::for_file(path.string(), uint32_t(i)) : Rc<LogSource>();
            const auto writer = writer_ends.find(path.string());
            WriterDone writer_done = writer == writer_ends.end() ? nullptr : writer->second;
            runtime_->spawn([path = std::move(path), stop = wiring.stop, sender = wiring.sender,
                             blocking = runtime_->blocking_executor(), at_end = std::move(at_end),
                             source = std::move(source),
                             status = file_status->slot(i),
                             writer_done = std::move(writer_done)]() mutable {
                return follow_file(std::move(path), std::move(stop), std::move(sender), blocking,
                                   std::move(at_end), std::move(source), std::move(status),
                                   std::move(writer_done));
            });
        }
    });
}

std::unique_ptr<OpenLog> KubeSvc::open_file_log(std::filesystem::path path,
                                                const std::vector<SavedSearch>& initial_searches,
                                                std::function<void()> notify) {
    LogSetup setup;
    setup.initial_searches = initial_searches;
    setup.notify = std::move(notify);
    return open_file_log(std::vector{std::move(path)}, std::move(setup));
}

}  // namespace trelvik
