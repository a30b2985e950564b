// The browsing views against a hostile API server whose pod list never ends: unticking the
// namespace stops the paging.
#include <gtest/gtest.h>

#include "browse_fixture.hpp"
#include "support/log_capture.hpp"

namespace trelvik::testing {
namespace {

using nlohmann::json;

// Counts from the server's own record. Each page is a request of its own to the same path, so the
// number grows for as long as paging goes on.
size_t pod_list_requests(const KubeTestServer& server) {
    size_t count = 0;
    for (const json& request : server.requests())
        if (request["path"] == "/api/v1/namespaces/shop/pods") ++count;
    return count;
}

TEST(HostileLists, UntickingTheNamespaceStopsAListWithoutEnd) {
    const json web = {{"metadata", {{"name", "web-1"}, {"namespace", "shop"}}},
                      {"spec", {{"containers", json::array({{{"name", "app"}}})}}},
                      {"status", {{"phase", "Running"}}}};
    const json namespaces = {{"kind", "NamespaceList"},
                             {"apiVersion", "v1"},
                             {"metadata", json::object()},
                             {"items", json::array({{{"metadata", {{"name", "shop"}}}}})}};
    // The anchors keep the first route from matching the pods path too, which begins with the same
    // text.
    auto server = KubeTestServer::start_hostile(
        {{"routes", json::array({{{"path", "^/api/v1/namespaces$"},
                                  {"answer", "json"},
                                  {"body", namespaces}},
                                 {{"path", "^/api/v1/namespaces/shop/pods$"},
                                  {"answer", "endless_pages"},
                                  {"items", json::array({web})}}})}});
    ASSERT_TRUE(server) << server.error().to_string();
    LogCapture log;
    // The server is declared before the fixture and so is destroyed after it.
    BrowseFixture f(server_kubeconfig(), "admin", server->get());
    f.frame();
    ASSERT_TRUE(f.wait_for_namespaces());
    f.click("shop##ns");
    // A third request shows that paging went on past the first answer, so the untick below
    // interrupts a running list.
    ASSERT_TRUE(f.frames_until([&] { return pod_list_requests(**server) >= 3; }));
    EXPECT_TRUE(f.pods().loading());

    f.click("shop##ns");  // unticked
    // The log line marks the end of the query. Requests counted before it could still be followed
    // by another page.
    ASSERT_TRUE(f.frames_until(
        [&] { return log.count("Loading pods failed: the query was cancelled") == 1; }));
    EXPECT_FALSE(f.pods().loading());  // no spinner
    const size_t requests = pod_list_requests(**server);
    // Five more frames give the view the chance to ask again, and the count must not move.
    f.gui.frames(5, f.draw);
    EXPECT_EQ(pod_list_requests(**server), requests);
}

}  // namespace
}  // namespace trelvik::testing
