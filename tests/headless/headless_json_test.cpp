// The headless program against JSON it cannot use: stored settings that cannot be read, and a
// hostile API server whose lists and watches hold malformed pods or documents nested a million
// levels deep. Each run ends with a clear error or leaves the bad item out while the others load.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>


#include <algorithm>
#include <fstream>
#include <functional>

#include "kube_server/server_kubeconfig.hpp"
#include "support/text_lines.hpp"
#include "kube_server/test_process.hpp"
#include "support/files.hpp"
#include "support/spawn.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace trelvik {
namespace {

using nlohmann::json;

// A log as services write it: access lines, a JSON line, a stack trace, text beyond ASCII and a
// line over 1 KB.
std::string service_log() {
    std::string log =
        "2026-12-01T10:00:00.120Z INFO checkout started order=1001\n"
        "2026-12-01T10:00:00.250Z {\"level\":\"warn\",\"msg\":\"Zahlung verzögert\",\"ms\":812}\n"
        "2026-12-01T10:00:01.007Z ERROR payment declined order=1001 reason=\"card expired\"\n"
        "\tat com.shop.checkout.PaymentClient.charge(PaymentClient.java:214)\n"
        "2026-12-01T10:00:02.500Z INFO 10.0.3.7 \"GET /api/orders?ids=";
    for (int i = 0; i < 150; ++i) log += std::to_string(4000 + i) + ",";
    log += "\" 200 1834 ms\n2026-12-01T10:00:03.000Z INFO checkout done — 12,50 €\n";
    return log;
}

// Log lines as the kubelet sends them with timestamps=true; a pod's two lines are ten seconds
// apart, web-2's a second after web-1's, so the merged order is fixed.
std::string pod_log(const std::string& pod) {
    const std::string second = pod == "web-2" ? "1" : "0";
    return "2026-12-01T10:00:0" + second + ".000000000Z INFO " + pod +
           " started, listening on :8080\n" + "2026-12-01T10:00:1" + second +
           ".000000000Z {\"level\":\"info\",\"msg\":\"ready\",\"pod\":\"" + pod +
           "\",\"note\":\"Größe geprüft\"}\n";
}

json pod_object(const std::string& name, json owner_references) {
    return {{"metadata",
             {{"name", name},
              {"namespace", "shop"},
              {"resourceVersion", "7"},
              {"creationTimestamp", "2026-12-01T09:00:00Z"},
              {"ownerReferences", std::move(owner_references)}}},
            {"spec", {{"containers", {{{"name", "app"}}}}}},
            {"status",
             {{"phase", "Running"},
              {"containerStatuses",
               {{{"name", "app"},
                 {"restartCount", 0},
                 {"state", {{"running", json::object()}}}}}}}}};
}

json owned_by_web() {
    return json::array({{{"apiVersion", "apps/v1"},
                         {"kind", "ReplicaSet"},
                         {"name", "web-5d9"},
                         {"uid", "rs-web"},
                         {"controller", true}}});
}

// The routes of a pod of namespace "shop": the pod itself and its log.
json pod_routes(const std::string& name, const json& pod) {
    return json::array(
        {{{"path", "^/api/v1/namespaces/shop/pods/" + name + "$"},
          {"answer", "json"},
          {"body", pod}},
         {{"path", "^/api/v1/namespaces/shop/pods/" + name + "/log$"},
          {"answer", "raw"},
          {"headers", {{"Content-Type", "text/plain"}}},
          {"body", pod_log(name)}}});
}

using testing::lines_of;

class HeadlessJson : public ::testing::Test {
protected:
    void start(const json& routes) {
        auto server = testing::KubeTestServer::start_hostile({{"routes", routes}});
        ASSERT_TRUE(server) << server.error().to_string();
        server_ = std::move(*server);
        std::string yaml = testing::server_kubeconfig_for(*server_);
        std::ofstream(dir_.path() / "kubeconfig") << yaml;
    }

    std::vector<std::string> env() const {
        return {"KUBECONFIG=" + (dir_.path() / "kubeconfig").string(),
                "HOME=" + dir_.path().string(), "XDG_DATA_HOME=" + (dir_.path() / "data").string()};
    }
    std::filesystem::path storage() const {
        return dir_.path() / "data" / "trelvik" / "storage.json";
    }

    std::vector<std::string> pods(std::vector<std::string> args) const {
        args.insert(args.begin(), {TRELVIK_PROGRAM, "--headless", "--context", "admin",
                                   "--namespace", "shop"});
        return args;
    }

    // Runs the program with its output into a file until `done` holds for what it wrote (or a
    // minute passed), then interrupts it; its exit status (-1: ended by a signal) and output.
    struct Followed {
        bool complete = false;
        int exit_code = -1;
        std::string out;
    };
    Followed follow_until(std::vector<std::string> argv,
                          const std::function<bool(const std::string&)>& done) {
        const std::filesystem::path out = dir_.path() / "out.txt";
        Followed followed;
        testing::ChildStreams streams;
        streams.out = testing::StreamTo::path(out);
        const pid_t pid = testing::spawn_program(argv, testing::environment_with(env()), streams);
        if (pid < 0) return followed;
        followed.complete = testing::wait_until([&] { return done(testing::read_file(out)); },
                                                std::chrono::seconds(60),
                                                std::chrono::milliseconds(20));
        ::kill(pid, SIGINT);
        followed.exit_code = testing::wait_for_exit(pid);
        followed.out = testing::read_file(out);
        return followed;
    }


    testing::TempDir dir_;
    std::unique_ptr<testing::KubeTestServer> server_;
};

// Settings that cannot be read cost a run only what it needs from them: a count goes on with
// the defaults after one warning, a run that names a saved search fails; the file is never
// touched.
TEST_F(HeadlessJson, UnreadableSettingsAreAWarningUnlessTheRunNeedsThem) {
    const auto log = dir_.write("checkout.log", service_log());
    std::filesystem::create_directories(storage().parent_path());
    const std::string corrupt = "{\"config\": \"{\\\"saved_searches\\\": [\"";
    const struct {
        const char* what;
        std::function<void()> make;
        std::string reason;
    } cases[] = {
        {"corrupt", [&] { testing::write_file(storage(), corrupt); },
         storage().string() + " is not a JSON object"},
        {"a directory", [&] { std::filesystem::create_directory(storage()); },
         storage().string() + " is a directory"},
        {"too large",
         [&] {
             testing::write_file(storage(), "{\"config\": \"\"}");
             std::filesystem::resize_file(storage(), (uintmax_t(16) << 20) + 1);
         },
         storage().string() + " is larger than the limit of 16 MiB (16777217 bytes)"},
        {"nested too deep",
         [&] {
             testing::write_file(storage(),
                                 std::string(1'000'000, '[') + std::string(1'000'000, ']'));
         },
         storage().string() + " is nested deeper than 512 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(storage());
        c.make();
        const auto before = std::filesystem::is_regular_file(storage())
                                ? testing::read_file(storage())
                                : std::string("(directory)");
        const auto count = testing::run_command(
            {TRELVIK_PROGRAM, "--headless", log.string(), "--count", "--search", "order=1001"},
            env());
        EXPECT_EQ(count.exit_code, 0) << count.err;
        EXPECT_EQ(count.out, "order=1001\t2\n");
        EXPECT_EQ(count.err, "trelvik: warning: cannot read the stored configuration: " +
                                 c.reason + "; going on with the default settings\n");

        const auto saved = testing::run_command(
            {TRELVIK_PROGRAM, "--headless", log.string(), "--count", "--saved", "Errors"}, env());
        EXPECT_EQ(saved.exit_code, 2);
        EXPECT_EQ(saved.out, "");
        EXPECT_EQ(saved.err, "trelvik: cannot read the stored configuration: " + c.reason + "\n");
        const auto after = std::filesystem::is_regular_file(storage())
                               ? testing::read_file(storage())
                               : std::string("(directory)");
        EXPECT_TRUE(after == before) << "the settings file changed";
    }
}

// A pod of the wrong shape in the list is left out; the others are read.
TEST_F(HeadlessJson, AMalformedPodInTheListIsLeftOutAndTheOthersAreRead) {
    json routes = json::array(
        {{{"path", "^/api/v1/namespaces/shop/pods$"},
          {"answer", "json"},
          {"body",
           {{"kind", "PodList"},
            {"metadata", {{"resourceVersion", "41"}}},
            {"items", {pod_object("web-1", owned_by_web()), pod_object("web-3", {5}),
                       pod_object("web-2", owned_by_web())}}}}}});
    for (const char* name : {"web-1", "web-2", "web-3"})
        for (const json& route : pod_routes(name, pod_object(name, owned_by_web())))
            routes.push_back(route);
    start(routes);

    const auto run = testing::run_command(pods({"--all-pods", "--prefix"}), env());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(lines_of(run.out),
              (std::vector<std::string>{
                  "web-1/app INFO web-1 started, listening on :8080",
                  "web-2/app INFO web-2 started, listening on :8080",
                  "web-1/app {\"level\":\"info\",\"msg\":\"ready\",\"pod\":\"web-1\",\"note\":"
                  "\"Größe geprüft\"}",
                  "web-2/app {\"level\":\"info\",\"msg\":\"ready\",\"pod\":\"web-2\",\"note\":"
                  "\"Größe geprüft\"}"}));
    EXPECT_EQ(server_->requests_to("/api/v1/namespaces/shop/pods/web-3/log"), 0u);
}

// Lists nested far too deep end the run at once with the reason, however long they are.
TEST_F(HeadlessJson, AListNestedTooDeepEndsTheRunWithTheReason) {
    const struct {
        const char* what;
        json route;
    } cases[] = {
        {"a million brackets",
         {{"prefix", "{\"items\":"}, {"unit", "["}, {"close", "]"}, {"times", 1'000'000},
          {"suffix", "}"}}},
        {"100,000 objects",
         {{"prefix", "{\"items\":[{\"metadata\":"}, {"unit", "{\"a\":"}, {"times", 100'000},
          {"middle", "1"}, {"close", "}"}, {"suffix", "}]}"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json route = c.route;
        route["path"] = "^/api/v1/namespaces/shop/pods$";
        route["answer"] = "nested";
        start(json::array({route}));
        const auto run = testing::run_command(pods({"--all-pods"}), env());
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("the API server's answer is nested deeper than 512 levels"),
                  std::string::npos)
            << run.err;
    }
}

// A followed log whose namespace watch sends a malformed pod and an event nested a million
// levels deep: both are skipped, and the new pod of the followed workload that comes after them
// joins the log.
TEST_F(HeadlessJson, AWatchGoesOnPastBadEvents) {
    const auto added = [](const json& pod) { return json{{"type", "ADDED"}, {"object", pod}}; };
    json routes = json::array(
        {{{"path", "^/api/v1/namespaces/shop/pods$"},
          {"query", {{"watch", "true"}}},
          {"answer", "watch"},
          {"hold", 60},
          {"events",
           {added(pod_object("web-3", {5})),
            {{"nested", {{"prefix", R"({"type":"ADDED","object":{"metadata":{"x":)"},
                         {"unit", "["},
                         {"close", "]"},
                         {"times", 1'000'000},
                         {"suffix", "}}}"}}}},
            added(pod_object("web-2", owned_by_web()))}}},
         {{"path", "^/api/v1/namespaces/shop/pods$"},
          {"answer", "json"},
          {"body",
           {{"kind", "PodList"},
            {"metadata", {{"resourceVersion", "41"}}},
            {"items", {pod_object("web-1", owned_by_web())}}}}},
         {{"path", "^/apis/apps/v1/namespaces/shop/replicasets/web-5d9$"},
          {"answer", "json"},
          {"body", {{"metadata", {{"name", "web-5d9"}, {"uid", "rs-web"}}}}}}});
    for (const char* name : {"web-1", "web-2"})
        for (const json& route : pod_routes(name, pod_object(name, owned_by_web())))
            routes.push_back(route);
    start(routes);

    const Followed run = follow_until(pods({"--pod", "web-1", "--follow", "--prefix"}),
                                      [](const std::string& out) {
                                          return lines_of(out).size() >= 4;
                                      });
    ASSERT_TRUE(run.complete) << run.out;
    EXPECT_EQ(run.exit_code, 0);
    std::vector<std::string> lines = lines_of(run.out);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "web-1/app INFO web-1 started, listening on :8080",
                         "web-1/app {\"level\":\"info\",\"msg\":\"ready\",\"pod\":\"web-1\","
                         "\"note\":\"Größe geprüft\"}",
                         "web-2/app INFO web-2 started, listening on :8080",
                         "web-2/app {\"level\":\"info\",\"msg\":\"ready\",\"pod\":\"web-2\","
                         "\"note\":\"Größe geprüft\"}"}));
    EXPECT_EQ(server_->requests_to("/api/v1/namespaces/shop/pods/web-3/log"), 0u);
}

}  // namespace
}  // namespace trelvik
