/*
 * Builds the source service and opens logs over local files. Creation stops at the first part that
 * fails and otherwise fills in the environment that the cluster clients share before anyone gets
 * the service. Both ways of opening a file log end in the generic `open_log`, which picks the
 * source by the request's type.
 */
#include "sources/kube_svc.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/log.hpp"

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
    auto http = net::HttpClient::create();
    if (!http) return std::unexpected(http.error());
    // The constructor is private, so `std::make_shared` could not call it. It sets only the
    // runtime and the address; the assignments below must be done before the service is handed
    // out.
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
    FileLogRequest request{std::move(paths)};
    return open_log(std::move(request), std::move(setup));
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
