/*
 * Reads the namespaces and pods of a Kubernetes context from its API server and turns them into
 * rows for the rest of the program. A query is a coroutine: it builds a client on the blocking
 * pool, reads the list page by page, converts the items and, for pods, may replace ReplicaSets by
 * their owners. Arguments are held by value in the outermost coroutine, and the inner ones only
 * borrow them. The blocking entry points run the same coroutines on the calling thread with their
 * own context and pool, and wait for the network thread before these are destroyed.
 */
#include "sources/kube/kube_queries.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <future>
#include <map>
#include <utility>

#include "base/log.hpp"

namespace trelvik {

// The match is exact and case-sensitive. The phase "Failed" becomes Terminated, and any other
// text, "Unknown" included, becomes Undefined.
PodState pod_state_from_phase(std::string_view phase) {
    if (phase == "Pending") return PodState::Pending;
    if (phase == "Running") return PodState::Running;
    if (phase == "Succeeded") return PodState::Succeeded;
    if (phase == "Failed") return PodState::Terminated;
    return PodState::Undefined;
}

}  // namespace trelvik

namespace trelvik::kube {
namespace {

constexpr auto logger = logging::module_logger<"trelvik::kube_svc">;

using Answer = Result<net::HttpResponse>;
using Fetch = std::function<net::Transfer(const PageRequest&, std::function<void(Answer)>)>;

// Starts one request with `fetch` and waits for its answer without holding a thread; none
// when the wait was cancelled.
asio::awaitable<std::optional<Answer>> fetch_answer(const Fetch& fetch, const PageRequest& page) {
    // Shared with the start function: the answer may resume this coroutine on another thread
    // and end it before `fetch` has returned the transfer to be stored.
    auto transfer = std::make_shared<net::Transfer>();
    // These pointers lead to this coroutine's frame and to the caller's arguments, so they may be
    // used only until the answer can resume the coroutine. The fetch function and the page must
    // live until the wait is over.
    auto* transfer_ref = &transfer;
    const auto* fetch_ref = &fetch;
    const auto* page_ref = &page;
    auto [ec, answer] = co_await detail::async_pending<std::optional<Answer>>(
        asio::experimental::as_tuple(asio::use_awaitable),
        [transfer_ref, fetch_ref, page_ref](auto op) {
            // The copy has to be made before the request starts. Once it has started, the frame
            // behind the pointer may be gone, while the returned transfer still has to be stored
            // somewhere.
            std::shared_ptr<net::Transfer> keep = *transfer_ref;
            *keep = (*fetch_ref)(*page_ref, [op](Answer reply) {
                // The error code stays clear even for a failed transfer, since that failure
                // travels inside the Answer. An error code seen below therefore means that the
                // wait itself was ended.
                op->complete({}, std::optional<Answer>(std::move(reply)));
            });
        });
    if (ec) co_return std::nullopt;
    co_return std::move(answer);
}

// The status 0 makes forbidden() false, so a cancelled namespace query does not go on to the
// fallback for users who may not list.
KubeError cancelled_query() { return KubeError{0, {}, Error("the query was cancelled")}; }

// Every page of a list, each decoded here rather than on the network thread. A stop ends the
// list at once, also while a page is on its way (its transfer is cancelled).
template <class T, class Decode>
asio::awaitable<KubeResult<std::vector<T>>> read_all_pages(Fetch fetch, Decode decode,
                                                           std::optional<StopToken> stop) {
    using asio::experimental::awaitable_operators::operator||;
    // The pager carries the state from page to page: it gives the next request, takes each decoded
    // answer, errors included, and ends the loop by returning true. Its result is then the whole
    // list or the error.
    ListPager<T> pager;
    while (true) {
        std::optional<Answer> answer;
        if (stop) {
            // Checked before each page, so a stop that arrived while the last page was being
            // decoded starts no further request.
            if (stop->stop_requested()) co_return std::unexpected(cancelled_query());
            // Both sides are awaited together and the first to finish cancels the other. Index 0
            // is the stop; index 1 holds the answer, which is itself empty when that wait was
            // cancelled.
            auto first = co_await (stop->stopped() || fetch_answer(fetch, pager.request()));
            if (first.index() == 0) co_return std::unexpected(cancelled_query());
            answer = std::move(std::get<1>(first));
        } else {
            answer = co_await fetch_answer(fetch, pager.request());
        }
        // Without a stop token, or beside one, the wait can also be ended by cancelling the
        // coroutine from outside. That is reported as an error, not as a shorter list.
        if (!answer) co_return std::unexpected(cancelled_query());
        if (pager.take(decode(std::move(*answer)))) co_return std::move(pager).result();
    }
}

// A fresh client for a query; reading the kubeconfig is file I/O, done on the pool.
asio::awaitable<Result<KubeClient>> query_client(const KubeEnvironment& environment,
                                                const std::string& context,
                                                const std::optional<ProxyConfig>& proxy,
                                                BlockingExecutor blocking) {
    // The work runs on another thread with references to the arguments, so these must outlive it.
    // They live in the frames of query_namespaces and query_pods, which hold them by value.
    auto build = [&environment, &context, &proxy] {
        return get_kube_client(environment, QUERY_TIMEOUT, context, proxy);
    };
    auto client = co_await spawn_blocking(blocking, std::move(build));
    co_return std::move(client);
}

// The context's default namespace, read afresh from the kubeconfig.
std::optional<std::string> default_namespace_of(const KubeEnvironment& environment,
                                                const std::string& context) {
    // An unreadable kubeconfig, an unknown context and a context without a default namespace look
    // the same to the caller: there is no namespace to fall back to.
    auto config = load_kubeconfig(environment.env);
    if (!config) return std::nullopt;
    const KubeContext* entry = config->find_context(context);
    if (entry == nullptr) return std::nullopt;
    return entry->default_namespace;
}

// The network thread may still be returning from the callback that resumed a query when the
// query has ended; a round trip through its command queue orders that before the caller's
// context goes away.
void pass_network_thread(net::HttpClient& http) {
    // The promise is shared with the callback because the wait below is limited: a callback that
    // runs after the limit still finds a live promise to set.
    auto passed = std::make_shared<std::promise<void>>();
    auto round_trip = http.fail_request(
        Error("round trip"), [passed](Result<net::HttpResponse>) { passed->set_value(); });
    // A stopped client runs no more callbacks at all.
    passed->get_future().wait_for(std::chrono::seconds(5));
}

// Runs a query coroutine to its end on the calling thread, with a pool of its own.
template <class T, class Start>
Result<T> run_to_end(net::HttpClient& http, Start start) {
    // Declared before the coroutine is started and destroyed only on return, so the handler may
    // write to the local result by reference. The pool has one thread, so the blocking steps of a
    // query run one after another.
    asio::io_context io;
    asio::thread_pool pool(1);
    std::optional<Result<T>> result;
    asio::co_spawn(io, start(pool.get_executor()),
                   [&result](std::exception_ptr failure, Result<T> value) {
                       // The query functions catch std::exception themselves, so what arrives here
                       // is an exception of another type or one thrown outside their try blocks.
                       // The value is then only a default one and is not used.
                       if (failure)
                           result = make_error("the query failed unexpectedly");
                       else
                           result = std::move(value);
                   });
    // The order matters. run() returns when the context has no work left, join() waits for the
    // pool's thread, and the round trip waits for the network thread. Only then may the context
    // and the pool be destroyed, since both threads may still have been touching them.
    io.run();
    pool.join();
    pass_network_thread(http);
    if (!result) return make_error("the query did not finish");
    return std::move(*result);
}

}  // namespace

// Converts one pod without any request. Init containers come first: with init container "setup"
// and containers "app" and "log", the row lists setup, app, log.
PodData to_pod_data(const KubePod& pod) {
    PodData data;
    data.name = pod.name;
    data.pod_namespace = pod.pod_namespace;
    data.containers = pod.init_containers;
    data.containers.insert(data.containers.end(), pod.containers.begin(), pod.containers.end());
    data.created_at = pod.created_at;
    // A pod without a phase is treated as "Unknown" and so ends as Undefined.
    data.state = pod_state_from_phase(pod.phase.value_or("Unknown"));
    // This is the direct controller, so a pod rolled out by a Deployment shows its ReplicaSet here
    // until resolve_replica_sets replaces it. A pod without a controller keeps the row's default
    // workload fields.
    if (pod.owner) {
        data.workload_kind = pod.owner->kind;
        data.workload_name = pod.owner->name;
    }
    data.status = pod_status(pod);
    return data;
}

namespace {

// Gives the namespaces to choose from. A successful list starts with an "All" row, so it has at
// least one row even when the server returns no namespaces. The fallback gives a single row
// without "All", as such a user may not see the other namespaces.
asio::awaitable<Result<std::vector<NamespaceData>>> namespaces_job(
    const KubeEnvironment& environment, const std::string& context,
    const std::optional<ProxyConfig>& proxy, BlockingExecutor blocking,
    const std::optional<StopToken>& stop) {
    auto client = co_await query_client(environment, context, proxy, blocking);
    if (!client) co_return std::unexpected(client.error());
    // The client is borrowed, not copied. It lives in this frame, which waits until all pages are
    // read.
    Fetch fetch = [&client](const PageRequest& page, std::function<void(Answer)> done) {
        return client->fetch_namespaces_page(page, std::move(done));
    };
    auto names =
        co_await read_all_pages<std::string>(std::move(fetch), &decode_namespaces_page, stop);
    if (names) {
        std::vector<NamespaceData> rows{{"All", "", false, true}};
        for (auto& name : *names) rows.push_back({name, name, false, false});
        co_return rows;
    }
    SPDLOG_LOGGER_INFO(logger(), "Loading namespaces failed: {}", names.error().error.to_string());
    if (names.error().forbidden()) {
        // A user who may not list namespaces can still work in the context's own namespace.
        auto lookup = [&environment, &context] {
            return default_namespace_of(environment, context);
        };
        auto ns = co_await spawn_blocking(blocking, std::move(lookup));
        // There are two levels to check: the outer one is the outcome of the pool's work, the
        // inner one whether a default namespace was found. If either is missing, the server's
        // original 403 is returned below, not the reason the fallback failed.
        if (ns && *ns) co_return std::vector<NamespaceData>{{**ns, **ns, false, false}};
    }
    co_return std::unexpected(names.error().error);
}

// A ReplicaSet read without holding a thread; none when the wait was cancelled.
asio::awaitable<std::optional<KubeResult<KubeReplicaSet>>> fetch_replica_set(
    const KubeClient& client, const std::string& ns, const std::string& name) {
    using Answer = std::optional<KubeResult<KubeReplicaSet>>;
    // Shared for the same reason as in fetch_answer: the reply may end this coroutine before
    // get_replica_set has returned the transfer.
    auto transfer = std::make_shared<net::Transfer>();
    auto* transfer_ref = &transfer;
    auto [ec, answer] = co_await detail::async_pending<Answer>(
        asio::experimental::as_tuple(asio::use_awaitable),
        [transfer_ref, &client, &ns, &name](auto op) {
            std::shared_ptr<net::Transfer> keep = *transfer_ref;
            *keep = client.get_replica_set(ns, name, [op](KubeResult<KubeReplicaSet> reply) {
                op->complete({}, Answer(std::move(reply)));
            });
        });
    // An empty result means only that the wait was ended. A refusal or a missing ReplicaSet comes
    // back as an error inside the value, and the caller treats the two differently.
    if (ec) co_return std::nullopt;
    co_return std::move(answer);
}

// Replaces the ReplicaSet workloads of the rows by the Deployments that own them. A ReplicaSet
// that is gone, or that may not be read, stays the workload.
asio::awaitable<Status> resolve_replica_sets(const KubeClient& client, std::vector<PodData>& rows) {
    // Remembers each ReplicaSet by namespace and name, as names are unique only within a
    // namespace. Thirty pods of one ReplicaSet cost one request. An empty owner is remembered too,
    // so one that is gone or forbidden is not asked for again.
    std::map<std::pair<std::string, std::string>, std::optional<KubeOwner>> owners;
    for (PodData& row : rows) {
        if (row.workload_kind != "ReplicaSet") continue;
        const auto key = std::pair(row.pod_namespace, row.workload_name);
        auto known = owners.find(key);
        if (known == owners.end()) {
            auto answer = co_await fetch_replica_set(client, key.first, key.second);
            if (!answer) co_return make_error("the query was cancelled");
            // Only 403 and 404 are tolerated. Any other failure, such as a 500 or no answer at all
            // (status 0), ends the whole query with an error. Rows changed before that are dropped
            // by pods_job.
            if (!*answer && !answer->error().forbidden() && answer->error().http_status != 404)
                co_return std::unexpected(std::move(answer->error().error)
                                              .context("cannot read ReplicaSet " + key.second));
            known = owners.emplace(key, *answer ? (*answer)->owner : std::nullopt).first;
        }
        if (!known->second) continue;
        row.workload_kind = known->second->kind;
        row.workload_name = known->second->name;
    }
    co_return Status{};
}

}  // namespace

// Words a failure for the user, naming the server, the context and the proxy. The order of the
// tests decides: 401 first, then any other status, where the server's own message is kept.
// Everything below has status 0, so no API answer arrived.
Error describe_failure(const KubeError& failure, const KubeClient& client) {
    const std::string text = failure.error.to_string();
    const std::string server = "the API server " + client.server() + " of context '" +
                               client.context() + "'";
    const std::string proxy = client.proxy_for_display();
    if (failure.http_status == 401)
        return Error(server + " refused the context's credentials (401): " + text);
    if (failure.http_status != 0) return failure.error;
    // Tested before the connection texts, so a message that mentions both a connection attempt and
    // "timed out" is reported as a timeout. The tests rely on the wording of the error texts; if
    // that changes, the cases here must follow.
    if (text.find("timed out") != std::string::npos)
        return Error(server + " did not answer" +
                     (proxy.empty() ? "" : " through the proxy " + proxy) + ": " + text);
    // Through a proxy, a connection that cannot be made is the proxy's; a server that cannot
    // be reached behind it is what the proxy's answer to CONNECT says.
    const bool not_connected = text.find("onnect to") != std::string::npos ||
                               text.find("resolve proxy") != std::string::npos ||
                               text.find("Couldn't connect") != std::string::npos;
    // Without a proxy the same text falls through to the last line and names the server instead.
    // With one, any other failure, for example in TLS, is told as the server not being reachable
    // through it.
    if (!proxy.empty() && not_connected)
        return Error("the proxy " + proxy + " of context '" + client.context() +
                     "' cannot be reached: " + text);
    if (!proxy.empty())
        return Error(server + " cannot be reached through the proxy " + proxy + ": " + text);
    return Error(server + " cannot be reached: " + text);
}

namespace {

// Reads the given namespaces one after another and keeps their order in the rows. The first
// failure ends the query and drops the rows read so far, so a caller gets either everything or an
// error. No namespaces give an empty list, and one given twice yields its pods twice.
asio::awaitable<Result<std::vector<PodData>>> pods_job(
    const KubeEnvironment& environment, const std::string& context,
    const std::vector<NamespaceData>& namespaces, const std::optional<ProxyConfig>& proxy,
    BlockingExecutor blocking, const PodFilter& filter, const std::optional<StopToken>& stop) {
    auto client = co_await query_client(environment, context, proxy, blocking);
    if (!client) co_return std::unexpected(client.error());
    std::vector<PodData> rows;
    for (const auto& ns : namespaces) {
        Fetch fetch = [&client, &ns, &filter](const PageRequest& page,
                                              std::function<void(Answer)> done) {
            return client->fetch_pods_page(ns.name, page, std::move(done), filter.label_selector);
        };
        auto pods =
            co_await read_all_pages<KubePod>(std::move(fetch), &decode_pods_page, stop);
        if (!pods) {
            SPDLOG_LOGGER_INFO(logger(), "Loading pods failed: {}", pods.error().error.to_string());
            co_return std::unexpected(describe_failure(pods.error(), *client));
        }
        for (const auto& pod : *pods) rows.push_back(to_pod_data(pod));
    }
    // Done once after all namespaces, so the remembered owners serve every row.
    if (filter.resolve_workloads) {
        const Status resolved = co_await resolve_replica_sets(*client, rows);
        if (!resolved) co_return std::unexpected(resolved.error());
    }
    co_return rows;
}

Error failure_of(const std::exception& failure) {
    return Error(std::string("the query failed: ") + failure.what());
}

}  // namespace

// A query that throws yields an error, never an empty list that looks like success.
asio::awaitable<Result<std::vector<NamespaceData>>> query_namespaces(
    KubeEnvironment environment, std::string context, std::optional<ProxyConfig> proxy,
    BlockingExecutor blocking, std::optional<StopToken> stop) {
    try {
        // Awaited inside the try block: returning the inner awaitable without awaiting it would
        // let its exceptions pass by the handler. The inner coroutine may take references because
        // this frame holds the values until it ends.
        co_return co_await namespaces_job(environment, context, proxy, blocking, stop);
    } catch (const std::exception& failure) {
        co_return std::unexpected(failure_of(failure));
    }
}

asio::awaitable<Result<std::vector<PodData>>> query_pods(KubeEnvironment environment,
                                                         std::string context,
                                                         std::vector<NamespaceData> namespaces,
                                                         std::optional<ProxyConfig> proxy,
                                                         BlockingExecutor blocking,
                                                         PodFilter filter,
                                                         std::optional<StopToken> stop) {
    try {
        co_return co_await pods_job(environment, context, namespaces, proxy, blocking, filter,
                                    stop);
    } catch (const std::exception& failure) {
        co_return std::unexpected(failure_of(failure));
    }
}

// Not a coroutine itself: it moves its arguments into the full version and returns that awaitable,
// which starts only when awaited. It uses a default filter and no stop token.
asio::awaitable<Result<std::vector<PodData>>> query_pods(KubeEnvironment environment,
                                                         std::string context,
                                                         std::vector<NamespaceData> namespaces,
                                                         std::optional<ProxyConfig> proxy,
                                                         BlockingExecutor blocking) {
    return query_pods(std::move(environment), std::move(context), std::move(namespaces),
                      std::move(proxy), blocking, PodFilter{}, std::nullopt);
}

// Blocks the calling thread until the query ends, so it must not be called on the network thread,
// which has to deliver the answers. The HTTP client is checked first because run_to_end
// dereferences it.
Result<std::vector<NamespaceData>> load_namespaces(const KubeEnvironment& environment,
                                                   const std::string& context,
                                                   const std::optional<ProxyConfig>& proxy,
                                                   std::optional<StopToken> stop) {
    if (!environment.http) return make_error("no HTTP client");
    return run_to_end<std::vector<NamespaceData>>(*environment.http, [&](BlockingExecutor pool) {
        // The start function moves the stop token out and so may be called only once, as
        // run_to_end does.
        return query_namespaces(environment, context, proxy, pool, std::move(stop));
    });
}

// The blocking form of query_pods, with the same rules as load_namespaces. The arguments are
// copied into the coroutine when it is created.
Result<std::vector<PodData>> load_pods(const KubeEnvironment& environment,
                                       const std::string& context,
                                       const std::vector<NamespaceData>& namespaces,
                                       const std::optional<ProxyConfig>& proxy,
                                       const PodFilter& filter,
                                       std::optional<StopToken> stop) {
    if (!environment.http) return make_error("no HTTP client");
    return run_to_end<std::vector<PodData>>(*environment.http, [&](BlockingExecutor pool) {
        return query_pods(environment, context, namespaces, proxy, pool, filter, std::move(stop));
    });
}

void log_namespaces_request(const std::string& context) {
    SPDLOG_LOGGER_INFO(logger(), "Loading namespaces in context '{}'", context);
}

void log_pods_request(const std::string& context, const std::vector<NamespaceData>& namespaces) {
    std::string names;
    // Joins the names with a separator before all but the first: "a" and "b" give "a, b", and an
    // empty list gives an empty text.
    for (size_t i = 0; i < namespaces.size(); ++i)
        names += (i == 0 ? "" : ", ") + namespaces[i].name;
    SPDLOG_LOGGER_INFO(logger(), "Loading pods for namespaces '{}' in context '{}'", names,
                       context);
}

Result<std::vector<NamespaceData>> get_namespaces(const KubeEnvironment& environment,
                                                  const std::string& context,
                                                  const std::optional<ProxyConfig>& proxy) {
    log_namespaces_request(context);
    return load_namespaces(environment, context, proxy);
}

Result<std::vector<PodData>> get_pods(const KubeEnvironment& environment,
                                      const std::string& context,
                                      const std::vector<NamespaceData>& namespaces,
                                      const std::optional<ProxyConfig>& proxy) {
    log_pods_request(context, namespaces);
    return load_pods(environment, context, namespaces, proxy);
}

}  // namespace trelvik::kube
