// The cluster operations and the update check of the source service.
#include <memory>

#include "base/log.hpp"
#include "sources/kube_svc.hpp"
#include "sources/pod_source.hpp"

namespace trelvik {
namespace {

constexpr auto logger = logging::module_logger<"trelvik::kube_svc">;

// Sends the check and hands the decoded reply over; runs on the network thread.
class VersionRequest {
public:
    // Takes `http` as a plain pointer, so the caller has to keep the client alive until the
    // coroutine ends; the job in `get_version` holds it for that.
    static asio::awaitable<Result<UpdateCheckResponse>> run(net::HttpClient* http,
                                                            net::HttpRequest request) {
        // Shared with the start function: the reply may resume this coroutine on another thread
        // and end it before `send` has returned the transfer to be stored.
        auto transfer = std::make_shared<net::Transfer>();
        auto* transfer_ref = &transfer;
        auto* request_ref = &request;
        auto [ec, response] = co_await detail::async_pending<Result<net::HttpResponse>>(
            asio::experimental::as_tuple(asio::use_awaitable),
            [http, transfer_ref, request_ref](auto op) {
                // This copy keeps the transfer's storage alive while `send` runs. If the reply
                // ends the coroutine first, the frame with `transfer` is gone, and assigning
                // through `transfer_ref` after `send` returns would write to freed memory.
                std::shared_ptr<net::Transfer> keep = *transfer_ref;
                *keep = http->send(std::move(*request_ref), [op](Result<net::HttpResponse> reply) {
                    // The error code is left empty here because a failed request travels inside
                    // `reply`.
                    op->complete({}, std::move(reply));
                });
            });
        // Two layers can fail: `ec` reports the wait itself, `response` the HTTP exchange. Both
        // are checked before the body is decoded.
        if (ec) co_return make_error(ec.message());
        if (!response) co_return std::unexpected(response.error());
        co_return decode_update_check_response(response->body);
    }
};

// A query that throws yields an error: the blocking pool would otherwise hand back a
// default value, which for a list is an empty success.
template <class Query>
auto guarded(Query query) {
    return [query = std::move(query)]() -> std::invoke_result_t<Query&> {
        try {
            return query();
        } catch (const std::exception& failure) {
            return make_error(std::string("the query failed: ") + failure.what());
        } catch (...) {
            return make_error("the query failed");
        }
    };
}

}  // namespace

Promise<Result<std::vector<NamespaceData>>> KubeSvc::get_namespaces(
    const std::string& context, const std::optional<ProxyConfig>& proxy,
    std::optional<StopToken> stop) {
    kube::log_namespaces_request(context);
    // The job runs after this method may have returned, so it captures copies instead of the
    // caller's references. The coroutine reads them through the closure, which therefore has to
    // outlive it.
    auto job = [env = kube_env_, context, proxy, pool = runtime_->blocking_executor(),
                stop = std::move(stop)]() -> asio::awaitable<Result<std::vector<NamespaceData>>> {
        co_return co_await kube::query_namespaces(env, context, proxy, pool, stop);
    };
    return spawn_async(std::move(job));
}

Promise<Result<std::vector<PodData>>> KubeSvc::get_pods(
    const std::string& context, const std::vector<NamespaceData>& namespaces,
    const std::optional<ProxyConfig>& proxy, std::optional<StopToken> stop) {
    kube::log_pods_request(context, namespaces);
    // Copies again, including the whole namespace list, so the caller may change or drop its own
    // while the query runs.
    auto job = [env = kube_env_, context, namespaces, proxy, pool = runtime_->blocking_executor(),
                stop = std::move(stop)]() -> asio::awaitable<Result<std::vector<PodData>>> {
        // A named filter: GCC 12 frees a temporary argument of a coroutine twice.
        const kube::PodFilter every_pod;
        co_return co_await kube::query_pods(env, context, namespaces, proxy, pool, every_pod,
                                            stop);
    };
    return spawn_async(std::move(job));
}

std::unique_ptr<PodListWatch> KubeSvc::watch_pods(const std::string& context,
                                                 const std::vector<NamespaceData>& namespaces,
                                                 const std::optional<ProxyConfig>& proxy,
                                                 std::function<void()> on_change) {
    // As the pod query lists them: by name, the all-namespaces row's name being empty.
    std::vector<std::string> names;
    // Keeps the order and the empty name of the all-namespaces row; dropping empty names here
    // would turn "all" into none.
    for (const auto& ns : namespaces) names.push_back(ns.name);
    return PodListWatch::start(*runtime_, kube_env_, context, std::move(names), proxy,
                               std::move(on_change));
}

std::unique_ptr<OpenLog> KubeSvc::open_pod_log(const LoadPodsData& request,
                                               const std::optional<ProxyConfig>& proxy,
                                               LogSetup setup) {
    // The request holds the pods together with the proxy, so `open_log` can choose the pod kind
    // from its type alone. The result is null if no kind takes it.
    PodLogRequest pods{request, proxy};
    return open_log(std::move(pods), std::move(setup));
}

Status KubeSvc::add_pods(OpenLog& log, const LoadPodsData& request,
                         const std::optional<ProxyConfig>& proxy) {
    // Finds the pod source inside the open log. The check comes before anything is changed, so a
    // file log is left as it was and the caller gets an error.
    PodSource* pods = log.find_source<PodSource>();
    if (!pods) return make_error("the log is not a pod log");
    SPDLOG_LOGGER_INFO(logger(), "Adding {} pods of context '{}' to the log", request.pods.size(),
                       request.kube_context);
    // The log passes its own reader and command handles, so the new pods feed the same log instead
    // of a second one. Success means the pods were handed over, not that their streams have
    // connected.
    pods->add(*runtime_, request, proxy, log.more_readers(), log.commands());
    return {};
}

std::unique_ptr<OpenLog> KubeSvc::open_pod_log(const LoadPodsData& request,
                                               const std::optional<ProxyConfig>& proxy,
                                               const std::vector<SavedSearch>& initial_searches,
                                               std::function<void()> notify) {
    LogSetup setup;
    setup.initial_searches = initial_searches;
    setup.notify = std::move(notify);
    return open_pod_log(request, proxy, std::move(setup));
}

// Builds the whole request on the calling thread and moves it into the job. The job captures the
// client and the request but not `this`, so it reads no member of the service while it runs.
Promise<Result<UpdateCheckResponse>> KubeSvc::get_version(UpdateCheckRequest request) {
    std::optional<net::HttpRequest> http_request;
    // An unset `http_request` stands for "no address". The job turns it into an error, so the
    // caller receives this failure through the promise like any other.
    if (!web_service_url_.empty()) {
        http_request.emplace();
        http_request->method = "POST";
        http_request->url = ws_url(UPDATE_CHECK_PATH);
        http_request->headers = {{"Content-Type", "application/json"}};
        http_request->body = encode_update_check_request(request);
        http_request->tls.ca_pem = web_service_ca_pem_;
        http_request->deadline = UPDATE_CHECK_DEADLINE;
    }
    // `mutable` lets the body move the request out of the closure. The job can therefore run only
    // once: a second run would send a moved-from request.
    auto job = [http = kube_env_.http, http_request = std::move(http_request)]() mutable
        -> asio::awaitable<Result<UpdateCheckResponse>> {
        if (!http_request) co_return make_error("No update service address is configured");
        co_return co_await VersionRequest::run(http.get(), std::move(*http_request));
    };
    return spawn_async(std::move(job));
}

}  // namespace trelvik
