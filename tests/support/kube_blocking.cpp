/*
 * Turns the client's callback calls into blocking ones: each call starts with a callback that
 * fulfils a promise, and the calling thread sleeps on the matching future. The list functions
 * repeat this page after page, handing each answer to one pager, which also supplies the next
 * request and the final result.
 */
#include "support/kube_blocking.hpp"

#include <future>
#include <memory>

namespace trelvik::kube::testing {
namespace {

template <class T>
using Done = std::function<void(KubeResult<T>)>;

template <class T>
KubeResult<T> wait_for(const std::function<net::Transfer(Done<T>)>& start) {
    // Shared with the callback, so the promise outlives a set_value that is still returning.
    auto promise = std::make_shared<std::promise<KubeResult<T>>>();
    auto future = promise->get_future();
    // Held in a named local so that it lives until the answer has arrived.
    const net::Transfer transfer =
        start([promise](KubeResult<T> result) { promise->set_value(std::move(result)); });
    return future.get();
}

template <class T>
KubeResult<std::vector<T>> read_all_pages(
    const std::function<net::Transfer(const PageRequest&, Done<ListPage<T>>)>& fetch_page) {
    ListPager<T> pager;
    const auto next_page = [&](Done<ListPage<T>> done) {
        return fetch_page(pager.request(), std::move(done));
    };
    // The request is read from the pager anew on each round, after take() has seen the previous
    // page.
    while (!pager.take(wait_for<ListPage<T>>(next_page))) {
    }
    return std::move(pager).result();
}

}  // namespace

KubeResult<std::vector<std::string>> list_namespaces(const KubeClient& client) {
    return read_all_pages<std::string>([&client](const PageRequest& page, auto done) {
        return client.list_namespaces_page(page, std::move(done));
    });
}

KubeResult<std::vector<KubePod>> list_pods(const KubeClient& client, const std::string& ns) {
    return read_all_pages<KubePod>([&client, &ns](const PageRequest& page, auto done) {
        return client.list_pods_page(ns, page, std::move(done));
    });
}

KubeResult<KubePod> get_pod(const KubeClient& client, const std::string& ns,
                            const std::string& name) {
    return wait_for<KubePod>(
        [&client, &ns, &name](auto done) { return client.get_pod(ns, name, std::move(done)); });
}

}  // namespace trelvik::kube::testing
