// The headless program over pods of the test API server: several pods merged by timestamp,
// streams cut and re-attached, and a followed log ended with Ctrl+C, checked line by line.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "kube_server/scenario.hpp"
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
using testing::scenario::container;
using testing::scenario::pod;

using testing::lines_of;

// Line i of a "steady" container's log (the test server's steady_text).
std::string steady_text(int i) {
    switch (i % 4) {
        case 0:
            return "{\"level\":\"info\",\"msg\":\"order placed\",\"order\":" + std::to_string(i) +
                   ",\"items\":" + std::to_string(i % 7 + 1) + "}";
        case 1:
            return "WARN Zahlung f\u00fcr Bestellung " + std::to_string(i) + " verz\u00f6gert (" +
                   std::to_string(i % 900) + " ms)";
        case 2: return "\tat com.example.checkout.PaymentClient.charge(PaymentClient.java:214)";
        default:
            return "GET /api/orders/" + std::to_string(i) + " 200 " + std::to_string(i % 50) + "ms";
    }
}

class HeadlessPods : public ::testing::Test {
protected:
    void start(const json& scenario) {
        auto server = testing::KubeTestServer::start(scenario);
        ASSERT_TRUE(server) << server.error().to_string();
        server_ = std::move(*server);
        std::string yaml = testing::server_kubeconfig_for(*server_);
        std::ofstream(dir_.path() / "kubeconfig") << yaml;
    }

    std::vector<std::string> env() const {
        // Home and data directories lie in the temporary directory too, which keeps the user's own
        // settings and data out of the run.
        return {"KUBECONFIG=" + (dir_.path() / "kubeconfig").string(),
                "HOME=" + dir_.path().string(), "XDG_DATA_HOME=" + (dir_.path() / "data").string()};
    }

    std::vector<std::string> command(std::vector<std::string> args) const {
        args.insert(args.begin(), {TRELVIK_PROGRAM, "--headless", "--context", "admin",
                                   "--namespace", "shop"});
        return args;
    }

    size_t log_requests(const std::string& pod_name) const {
        size_t count = 0;
        for (const json& request : server_->requests())
            if (request["path"].get<std::string>().ends_with("/pods/" + pod_name + "/log"))
                ++count;
        return count;
    }

    // Changes the server's pods (its POST /test/pods).
    void change(const json& body) const {
        const auto posted = testing::run_command(
            {"curl", "-sf", "--cacert", (server_->pki() / "ca.crt").string(), "-X", "POST",
             "--data", body.dump(), server_->url() + "/test/pods"});
        ASSERT_EQ(posted.exit_code, 0) << posted.err;
    }

    // Runs the program with `args`, its output and error output into files, until it has
    // written `lines` lines (or a minute passed), then sends it SIGINT; its exit status (-1:
    // ended by a signal) and what it wrote. `step`, when given, runs while the program does
    // and says when to interrupt it instead, from the output and error output so far.
    struct Followed {
        bool complete = false;
        int exit_code = -1;
        std::string out;
        std::string err;
    };
    using Step = std::function<bool(const std::function<std::pair<std::string, std::string>()>&)>;
    Followed follow_until(std::vector<std::string> argv, size_t lines, const Step& step = {}) {
        const std::filesystem::path out = dir_.path() / "out.txt";
        const std::filesystem::path err = dir_.path() / "err.txt";
        Followed followed;
        testing::ChildStreams streams;
        streams.out = testing::StreamTo::path(out);
        streams.err = testing::StreamTo::path(err);
        const pid_t pid = testing::spawn_program(argv, testing::environment_with(env()), streams);
        if (pid < 0) return followed;

        const auto written = [&] { return lines_of(testing::read_file(out)); };
        const auto so_far = [&] {
            return std::pair(testing::read_file(out), testing::read_file(err));
        };
        followed.complete = step ? step(so_far)
                                 : testing::wait_until([&] { return written().size() >= lines; },
                                                       std::chrono::seconds(60),
                                                       std::chrono::milliseconds(20));
        ::kill(pid, SIGINT);
        followed.exit_code = testing::wait_for_exit(pid);
        followed.out = testing::read_file(out);
        followed.err = testing::read_file(err);
        return followed;
    }

    testing::TempDir dir_;
    std::unique_ptr<testing::KubeTestServer> server_;
};

// Stamps ten seconds apart interleave the two pods; web-2's stream is cut after every second
// line, so each re-attach repeats a line the reader must drop.
TEST_F(HeadlessPods, PodsMergeInTimestampOrderAcrossCuts) {
    // The stamps of the two pods alternate, -120, -110, -100 and so on, so a correct merge takes
    // one line from each in turn.
    const json a = {{"logs", {"a0", "a1", "a2", "a3", "a4", "a5"}},
                    {"stamps", {-120, -100, -80, -60, -40, -20}}};
    const json b = {{"logs", {"b0", "b1", "b2", "b3", "b4", "b5"}},
                    {"stamps", {-110, -90, -70, -50, -30, -10}},
                    {"cutAfter", 2}};
    start({{"users", {{"admin", {{"token", "admin-token"}}}}},
           {"namespaces", {"shop"}},
           {"pods", {pod("web-1", {container("app", a)}), pod("web-2", {container("app", b)}),
                     pod("other", {container("app", {{"logs", {"not chosen"}}})})}}});

    const auto run = testing::run_command(
        command({"--pod", "web-1", "--pod", "web-2", "--prefix", "--search", "[ab][024]"}),
        env());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // All twelve lines are expected, also a1 or b3 that the pattern does not match: without
    // --matches-only a search does not narrow the output.
    EXPECT_EQ(lines_of(run.out),
              (std::vector<std::string>{"web-1/app a0", "web-2/app b0", "web-1/app a1",
                                        "web-2/app b1", "web-1/app a2", "web-2/app b2",
                                        "web-1/app a3", "web-2/app b3", "web-1/app a4",
                                        "web-2/app b4", "web-1/app a5", "web-2/app b5"}));
    // Six lines cut after every second one need at least 6 / 2 = 3 streams; repeated lines may
    // take more.
    EXPECT_GE(log_requests("web-2"), 3u);  // the cuts were re-attached
    EXPECT_EQ(log_requests("other"), 0u);

    const auto count = testing::run_command(
        command({"--all-pods", "--count", "--search", "[ab][024]", "--facet", "Pod=web-2"}),
        env());
    EXPECT_EQ(count.exit_code, 0) << count.err;
    // The facet keeps web-2 alone out of all pods, and of its lines b0, b2 and b4 match, hence 3.
    EXPECT_EQ(count.out, "[ab][024]\t3\n");

    const auto missing = testing::run_command(command({"--pod", "web-9"}), env());
    // A pod that does not exist is an error of its own exit code, with nothing on standard output.
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "trelvik: no pod 'web-9' in namespace shop\n");
}

// --context twice: the pods of both clusters in one log, merged by timestamp, each named with
// its context.
TEST_F(HeadlessPods, PodsOfTwoClustersMergeIntoOneLog) {
    const auto cluster = [](const std::string& tag, std::vector<int> stamps) {
        json logs = json::array();
        for (size_t i = 0; i < stamps.size(); ++i) logs.push_back(tag + std::to_string(i));
        return json{{"users", {{"admin", {{"token", "admin-token"}}}}},
                    {"namespaces", {"shop"}},
                    {"pods", {pod("web-1", {container("app", {{"logs", logs},
                                                              {"stamps", stamps}})})}}};
    };
    auto staging = testing::KubeTestServer::start(cluster("s", {-50, -30, -10}));
    ASSERT_TRUE(staging) << staging.error().to_string();
    auto prod = testing::KubeTestServer::start(cluster("p", {-40, -20}));
    ASSERT_TRUE(prod) << prod.error().to_string();
    std::ofstream kubeconfig(dir_.path() / "kubeconfig");
    kubeconfig << "clusters:\n";
    for (const auto& [name, server] :
         {std::pair{"staging", staging->get()}, std::pair{"prod", prod->get()}})
        kubeconfig << "- {name: " << name << ", cluster: {server: \"" << server->url()
                   << "\", certificate-authority: \"" << (server->pki() / "ca.crt").string()
                   << "\"}}\n";
    kubeconfig << "users:\n- {name: admin, user: {token: admin-token}}\ncontexts:\n"
               << "- {name: staging, context: {cluster: staging, user: admin}}\n"
               << "- {name: prod, context: {cluster: prod, user: admin}}\n";
    kubeconfig.close();

    const auto run = testing::run_command(
        {TRELVIK_PROGRAM, "--headless", "--context", "staging", "--context", "prod",
         "--namespace", "shop", "--pod", "web-1", "--prefix"},
        env());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(lines_of(run.out),
              (std::vector<std::string>{"staging/web-1/app s0", "prod/web-1/app p0",
                                        "staging/web-1/app s1", "prod/web-1/app p1",
                                        "staging/web-1/app s2"}));
    const auto count = testing::run_command(
        {TRELVIK_PROGRAM, "--headless", "--context", "staging", "--context", "prod",
         "--namespace", "shop", "--all-pods", "--count", "--facet", "Context=prod"},
        env());
    EXPECT_EQ(count.exit_code, 0) << count.err;
    EXPECT_EQ(count.out, "2\n");
}

// A followed log as it grows, its first stream cut half-way: every line once, in order, and
// Ctrl+C ends the program with whole lines written.
TEST_F(HeadlessPods, FollowedLogEndsCleanlyOnInterrupt) {
    constexpr int LINES = 6000;
    const json steady = {{"steady", {{"rate", 3000}, {"history", 1}, {"count", LINES},
                                     {"cutAt", LINES / 2}}}};
    start({{"users", {{"admin", {{"token", "admin-token"}}}}},
           {"namespaces", {"shop"}},
           {"pods", {pod("steady-1", {container("app", steady)})}}});

    const Followed run = follow_until(command({"--pod", "steady-1", "--follow"}), LINES);
    ASSERT_TRUE(run.complete) << lines_of(run.out).size() << " lines";
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.out.ends_with("\n"));
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), size_t(LINES));
    for (int i = 0; i < LINES; ++i) ASSERT_EQ(lines[i], steady_text(i)) << "line " << i;
    EXPECT_GE(log_requests("steady-1"), 2u);  // the cut was re-attached
}

// A stream cut again and again while its history loads, beside a pod whose new lines arrive
// meanwhile: the followed output holds lines back for a short while, so every line comes once
// and in timestamp order.
TEST_F(HeadlessPods, FollowedOutputStaysInOrderAcrossCutsInTheHistory) {
    const json a = {{"logs", {"a0 {\"level\":\"info\"}", "a1", "a2 caused by: timeout", "a3",
                              "a4 Zahlung verzögert", "a5"}},
                    {"stamps", {-60, -50, -40, -30, -20, -10}},
                    {"cutAfter", 2}};
    const json b = {{"logs", {"b0", "b1", "b2"}},
                    {"stamps", {-55, -35, -15}},
                    {"followLines", {"b-live-0", "b-live-1"}},
                    {"followInterval", 0.05}};
    start({{"users", {{"admin", {{"token", "admin-token"}}}}},
           {"namespaces", {"shop"}},
           {"pods", {pod("web-1", {container("app", a)}), pod("web-2", {container("app", b)})}}});

    const Followed run =
        follow_until(command({"--pod", "web-1", "--pod", "web-2", "--follow"}), 11);
    ASSERT_TRUE(run.complete) << run.out;
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(lines_of(run.out),
              (std::vector<std::string>{"a0 {\"level\":\"info\"}", "b0", "a1",
                                        "a2 caused by: timeout", "b1", "a3",
                                        "a4 Zahlung verzögert", "b2", "a5", "b-live-0",
                                        "b-live-1"}));
    EXPECT_GE(log_requests("web-1"), 3u);  // the cuts were re-attached
}

// Lines an exclude filter hides stay out of a followed log's history and of what arrives later.
TEST_F(HeadlessPods, FollowedLogLeavesOutHiddenLines) {
    constexpr int LINES = 2000;
    const json steady = {{"steady", {{"rate", 2000}, {"history", 1}, {"count", LINES}}}};
    start({{"users", {{"admin", {{"token", "admin-token"}}}}},
           {"namespaces", {"shop"}},
           {"pods", {pod("steady-1", {container("app", steady)})}}});

    const Followed run = follow_until(
        command({"--pod", "steady-1", "--follow", "--hide", "^GET /api/orders"}), LINES / 4 * 3);
    ASSERT_TRUE(run.complete) << lines_of(run.out).size() << " lines";
    EXPECT_EQ(run.exit_code, 0);
    std::vector<std::string> expected;
    for (int i = 0; i < LINES; ++i)
        if (i % 4 != 3) expected.push_back(steady_text(i));
    EXPECT_EQ(lines_of(run.out), expected);
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A followed container that waits tells why on standard error, once, and again when the reason
// changes; a crash loop tells it once although it waits again after each run. The run ends
// with exit status 1 when a container could not be read at all because it waited.
TEST_F(HeadlessPods, FollowedWaitingContainersTellWhyOnceAndFailTheRun) {
    const json fresh = {{"logs", {R"({"level":"info","msg":"Bestellung übernommen","id":17})"}}};
    const json creating = {{"waiting", "ContainerCreating"}};
    start({{"users", {{"admin", {{"token", "admin-token"}}}}},
           {"namespaces", {"shop"}},
           {"pods",
            {pod("web-2", {container("app", fresh), container("migrate", creating)}),
             pod("web-3", {container("app", {{"logs", {"never"}}})},
                 {{"phase", "Pending"}, {"unscheduled", true}}),
             pod("crash-1", {container("app", {{"restartEvery", 1}, {"end", "close"},
                                                {"crashExitCode", 137},
                                                {"crashReason", "OOMKilled"}})})}}});
    const std::string creating_text =
        "trelvik: web-2/migrate: container \"migrate\" in pod \"web-2\" is waiting to start: ";
    const std::string unscheduled_text =
        "trelvik: web-3/app: pod \"web-3\" is waiting to be scheduled\n";
    const std::string crash_text =
        "trelvik: crash-1/app: container \"app\" in pod \"crash-1\" is waiting to restart: "
        "CrashLoopBackOff\n";
    const auto told = [](const auto& so_far, const std::string& text, size_t restarts = 0) {
        return testing::wait_until(
            [&] {
                const auto [out, err] = so_far();
                return err.find(text) != std::string::npos &&
                       occurrences(out, "Container app restarted") >= restarts;
            },
            std::chrono::seconds(60), std::chrono::milliseconds(20));
    };
    const Followed run = follow_until(
        command({"--pod", "web-2", "--pod", "web-3", "--pod", "crash-1", "--follow", "--prefix"}),
        0, [&](const auto& so_far) {
            if (!told(so_far, creating_text + "ContainerCreating\n") ||
                !told(so_far, unscheduled_text) || !told(so_far, crash_text))
                return false;
            const size_t marks = occurrences(so_far().first, "Container app restarted");
            json pulling = container("migrate", {{"waiting", "ImagePullBackOff"}});
            change({{"modify",
                     {{{"name", "web-2"},
                       {"containers", {container("app", fresh), pulling}}}}}});
            // Two more restarts of the crash loop: its reason is not told again.
            return told(so_far, creating_text + "ImagePullBackOff\n", marks + 2);
        });
    ASSERT_TRUE(run.complete) << run.err;
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.out.find("web-2/app {\"level\":\"info\""), std::string::npos) << run.out;
    for (const std::string& text : {creating_text + "ContainerCreating\n",
                                    creating_text + "ImagePullBackOff\n", unscheduled_text,
                                    crash_text})
        EXPECT_EQ(occurrences(run.err, text), 1u) << text << run.err;
}

}  // namespace
}  // namespace trelvik
