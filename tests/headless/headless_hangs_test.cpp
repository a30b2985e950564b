// The headless program against a hostile API server and other things that never end: log
// streams that keep failing, pods with nothing to read, lists paged without end, a credential
// plugin that never exits and a large file being printed. Each run ends within a bound, says
// why on standard error, and an interrupt (SIGINT or SIGTERM) ends it promptly.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "kube_server/test_process.hpp"
#include "support/files.hpp"
#include "support/spawn.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace trelvik {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// How long a run that must end by itself may take (a few tries of a few seconds each).
constexpr auto RUN_BOUND = std::chrono::seconds(60);
// How long a run may take to end after an interrupt.
constexpr auto INTERRUPT_BOUND = std::chrono::seconds(10);

const std::string STAMPED_LINE =
    "2027-01-04T10:00:00.000000000Z {\"level\":\"info\",\"msg\":\"Bestellung angenommen\","
    "\"order\":4711}";

json pod_object(const std::string& name, json containers) {
    return {{"metadata", {{"name", name}, {"namespace", "shop"}, {"uid", "uid-" + name}}},
            {"spec", {{"containers", std::move(containers)}}},
            {"status", {{"phase", "Running"}}}};
}

json pod_list(json items) {
    return {{"kind", "PodList"}, {"apiVersion", "v1"}, {"metadata", {{"resourceVersion", "7"}}},
            {"items", std::move(items)}};
}

json route(const std::string& path, json answer) {
    answer["path"] = path;
    return answer;
}

// Routes of a namespace with pod web-1 (container app) whose log is answered by `log`.
json web_routes(json log) {
    const json web = pod_object("web-1", json::array({{{"name", "app"}}}));
    return json::array({route("^/api/v1/namespaces/shop/pods/web-1/log$", std::move(log)),
                        route("^/api/v1/namespaces/shop/pods/web-1$",
                              {{"answer", "json"}, {"body", web}}),
                        route("^/api/v1/namespaces/shop/pods$",
                              {{"answer", "json"}, {"body", pod_list(json::array({web}))}})});
}

// The program as a child process, its output and error output in files or a pipe.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::filesystem::path& dir, bool out_pipe = false)
        : out_(dir / "out.txt"), err_(dir / "err.txt") {
        int pipe_fds[2] = {-1, -1};
        if (out_pipe && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
        testing::ChildStreams streams;
        streams.out = out_pipe ? testing::StreamTo::descriptor(pipe_fds[1])
                               : testing::StreamTo::path(out_);
        streams.err = testing::StreamTo::path(err_);
        pid_ = testing::spawn_program(argv, testing::environment_with(env), streams);
        if (out_pipe) {
            ::close(pipe_fds[1]);
            read_fd_ = pipe_fds[0];
        }
    }
    ~Child() {
        if (read_fd_ >= 0) ::close(read_fd_);
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    void signal(int number) const { ::kill(pid_, number); }

    // The exit status once the program ended within `limit` (-1: ended by a signal); none when
    // it still ran (it is killed then).
    std::optional<int> wait(std::chrono::steady_clock::duration limit) {
        const bool ended = testing::wait_until(
            [&] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            },
            limit, 10ms);
        if (!ended) return std::nullopt;
        return status_;
    }

    // Reads the pipe until `enough` holds for what came so far; false at its end.
    bool read_until(std::string& got, const std::function<bool(const std::string&)>& enough) {
        char buffer[65536];
        while (!enough(got)) {
            const ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
            if (n <= 0) return false;
            got.append(buffer, size_t(n));
        }
        return true;
    }
    // Reads the pipe to its end; the bytes read, and the last one in `last`.
    size_t drain(char& last) {
        char buffer[65536];
        size_t total = 0;
        for (ssize_t n; (n = ::read(read_fd_, buffer, sizeof buffer)) > 0;) {
            total += size_t(n);
            last = buffer[n - 1];
        }
        return total;
    }

    std::string out() const { return testing::read_file(out_); }
    std::string err() const { return testing::read_file(err_); }

private:
    std::filesystem::path out_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
    int read_fd_ = -1;
    std::optional<int> status_;
};

class HeadlessHangs : public ::testing::Test {
protected:
    // The hostile server with `routes`, and a kubeconfig whose context "hostile" reaches it as
    // `user` (a YAML flow mapping).
    void start(json routes, const std::string& user = "{token: any-token}") {
        auto server = testing::KubeTestServer::start_hostile({{"routes", std::move(routes)}});
        ASSERT_TRUE(server) << server.error().to_string();
        server_ = std::move(*server);
        std::ofstream(dir_.path() / "kubeconfig")
            << "apiVersion: v1\nkind: Config\nclusters:\n- {name: hostile, cluster: {server: \""
            << server_->url() << "\", certificate-authority: \""
            << (server_->pki() / "ca.crt").string() << "\"}}\nusers:\n- {name: someone, user: "
            << user << "}\ncontexts:\n- {name: hostile, context: {cluster: hostile, user: "
            << "someone}}\ncurrent-context: hostile\n";
    }

    std::vector<std::string> env() const {
        return {"KUBECONFIG=" + (dir_.path() / "kubeconfig").string(),
                "HOME=" + dir_.path().string(), "XDG_DATA_HOME=" + (dir_.path() / "data").string()};
    }

    std::vector<std::string> pods_command(std::vector<std::string> args) const {
        args.insert(args.begin(),
                    {TRELVIK_PROGRAM, "--headless", "--context", "hostile", "--namespace", "shop"});
        return args;
    }


    testing::TempDir dir_;
    std::unique_ptr<testing::KubeTestServer> server_;
};

// A log stream that fails on every attach, however it fails, is given up after the tries the
// run allows; the run exits 2 naming the pod, the container and the cause. What the stream
// delivered before it broke is printed once.
TEST_F(HeadlessHangs, FailingLogStreamIsGivenUpWithItsCause) {
    struct Case {
        const char* name;
        json log;
        std::string cause;  // a part of the reported cause ($SERVER: the server's address)
        std::string out;
    };
    const std::string line = "{\"level\":\"info\",\"msg\":\"Bestellung angenommen\","
                             "\"order\":4711}\n";
    const std::vector<Case> cases = {
        {"bad chunk size", {{"answer", "bad_chunks"}, {"body", STAMPED_LINE + "\n"}},
         "hexadecimal", line},
        {"stalled after a line", {{"answer", "stalled"}, {"body", STAMPED_LINE + "\n"}},
         "the API server $SERVER of context 'hostile' sent nothing for 2000 ms", line},
        {"endless headers", {{"answer", "endless_headers"}}, "Too large response headers", ""},
        {"redirect",
         {{"answer", "raw"},
          {"status", 302},
          {"headers", {{"Location", "https://127.0.0.1:1/elsewhere"}}},
          {"body", "moved"}},
         "HTTP status 302", ""},
        {"garbage", {{"answer", "garbage"}}, "HTTP/0.9", ""},
        {"silent server", {{"answer", "silent"}},
         "the API server $SERVER of context 'hostile' did not answer within 2000 ms", ""},
        {"one byte per second", {{"answer", "trickle"}, {"body", STAMPED_LINE + "\n"}},
         "did not answer within 2000 ms", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(web_routes(c.log));
        const std::filesystem::path log = dir_.path() / (std::string(c.name) + ".log");
        Child run(pods_command({"--pod", "web-1", "--tries", "2", "--request-timeout", "2s",
                                "--log-file", log.string()}),
                  env(), dir_.path());
        ASSERT_TRUE(run.started());
        const std::optional<int> status = run.wait(RUN_BOUND);
        ASSERT_TRUE(status) << "still running; stderr: " << run.err();
        EXPECT_EQ(*status, 2) << run.err();
        const std::string err = run.err();
        EXPECT_NE(err.find("trelvik: web-1/app: gave up after 2 tries: "), std::string::npos)
            << err;
        std::string cause = c.cause;
        if (const size_t at = cause.find("$SERVER"); at != std::string::npos)
            cause.replace(at, 7, server_->url());
        EXPECT_NE(err.find(cause), std::string::npos) << err;
        EXPECT_EQ(run.out(), c.out);
        EXPECT_EQ(server_->requests_to("/api/v1/namespaces/shop/pods/web-1/log"), 2u);
        // A cut the next attach mends is news; the one it could not mend is the error.
        size_t errors = 0;
        std::istringstream logged(testing::read_file(log));
        for (std::string line; std::getline(logged, line);) {
            if (line.find("Log stream cut") != std::string::npos) {
                EXPECT_NE(line.find(" INFO "), std::string::npos) << line;
            }
            if (line.find("gave up after 2 tries") != std::string::npos) {
                EXPECT_NE(line.find(" ERROR "), std::string::npos) << line;
                ++errors;
            }
        }
        EXPECT_EQ(errors, 1u) << testing::read_file(log);
    }
}

// A followed stream keeps retrying (it is meant to reconnect) and tells each new cause.
TEST_F(HeadlessHangs, FollowedFailingStreamRetriesAndTellsWhy) {
    start(web_routes({{"answer", "raw"}, {"status", 302}, {"body", "moved"}}));
    Child run(pods_command({"--pod", "web-1", "--follow", "--tries", "1"}), env(), dir_.path());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(testing::wait_until(
        [&] { return server_->requests_to("/api/v1/namespaces/shop/pods/web-1/log") >= 2; },
        RUN_BOUND));
    ASSERT_TRUE(testing::wait_until(
        [&] { return run.err().find("(retrying)") != std::string::npos; }));
    run.signal(SIGINT);
    const std::optional<int> status = run.wait(INTERRUPT_BOUND);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);  // a followed log ends when the user ends it
    EXPECT_NE(run.err().find("trelvik: web-1/app: "), std::string::npos) << run.err();
    EXPECT_NE(run.err().find("302"), std::string::npos) << run.err();
}

// Pods without containers have nothing to read: the run says so and ends, as a selection
// without pods does in kubectl (successfully).
TEST_F(HeadlessHangs, PodsWithoutContainersEndTheRun) {
    const json empty = pod_object("empty-1", json::array());
    start(json::array({route("^/api/v1/namespaces/shop/pods$",
                             {{"answer", "json"}, {"body", pod_list(json::array({empty}))}})}));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--pod", "empty-1"}, {"--all-pods", "--count"}}) {
        Child run(pods_command(args), env(), dir_.path());
        const std::optional<int> status = run.wait(RUN_BOUND);
        ASSERT_TRUE(status) << "still running";
        EXPECT_EQ(*status, 0) << run.err();
        EXPECT_EQ(run.err(), "trelvik: the chosen pods have no containers: nothing to read\n");
        EXPECT_EQ(run.out(), args.back() == "--count" ? "0\n" : "");
    }
}

// A server that hands out the same continue token again would be paged for ever.
TEST_F(HeadlessHangs, RepeatedContinueTokenFailsTheList) {
    json page = pod_list(json::array({pod_object("web-1", json::array({{{"name", "app"}}}))}));
    page["metadata"]["continue"] = "same-token";
    start(json::array({route("^/api/v1/namespaces/shop/pods$", {{"answer", "json"},
                                                                {"body", page}})}));
    Child run(pods_command({"--all-pods"}), env(), dir_.path());
    const std::optional<int> status = run.wait(RUN_BOUND);
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(*status, 2);
    EXPECT_NE(run.err().find("continue token it had sent before"), std::string::npos)
        << run.err();
    EXPECT_EQ(server_->requests_to("/api/v1/namespaces/shop/pods"), 2u);
}

// An interrupt ends a run that waits on something without end: a list that pages on and on, a
// credential plugin that never exits. The plugin is killed with its process group.
TEST_F(HeadlessHangs, InterruptEndsAWaitWithoutEnd) {
    const std::filesystem::path plugin = dir_.path() / "stuck-plugin";
    const std::filesystem::path pids = dir_.path() / "plugin.pids";
    std::ofstream(plugin) << "#!/bin/sh\nsleep 600 &\necho $$ $! > '" << pids.string()
                          << ".tmp'\nmv '" << pids.string() << ".tmp' '" << pids.string()
                          << "'\nwait\n";
    std::filesystem::permissions(plugin, std::filesystem::perms::owner_all);
    const std::string exec_user = "{exec: {apiVersion: client.authentication.k8s.io/v1, "
                                  "interactiveMode: Never, command: '" + plugin.string() + "'}}";
    const json web = pod_object("web-1", json::array({{{"name", "app"}}}));
    const json endless = json::array(
        {route("^/api/v1/namespaces/shop/pods$",
               {{"answer", "endless_pages"}, {"items", json::array({web})}})});

    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        {
            SCOPED_TRACE("paging");
            start(endless);
            Child run(pods_command({"--all-pods"}), env(), dir_.path());
            ASSERT_TRUE(testing::wait_until(
                [&] { return server_->requests_to("/api/v1/namespaces/shop/pods") >= 3; }));
            run.signal(signal);
            const std::optional<int> status = run.wait(INTERRUPT_BOUND);
            ASSERT_TRUE(status) << "still running";
            EXPECT_EQ(*status, 2);
            EXPECT_EQ(run.err(), "trelvik: interrupted\n");
        }
        {
            SCOPED_TRACE("credential plugin");
            std::filesystem::remove(pids);
            start(web_routes({{"answer", "json"}, {"body", "x"}}), exec_user);
            Child run(pods_command({"--all-pods"}), env(), dir_.path());
            ASSERT_TRUE(
                testing::wait_until([&] { return std::filesystem::exists(pids); }));
            std::istringstream ids(testing::read_file(pids));
            pid_t shell = 0, sleeper = 0;
            ids >> shell >> sleeper;
            run.signal(signal);
            const std::optional<int> status = run.wait(INTERRUPT_BOUND);
            ASSERT_TRUE(status) << "still running";
            EXPECT_EQ(*status, 2);
            EXPECT_EQ(run.err(), "trelvik: interrupted\n");
            const auto gone = [](pid_t pid) {
                // A process killed but not reaped yet (a zombie) has ended too.
                const std::string stat = testing::read_file("/proc/" + std::to_string(pid) +
                                                            "/stat");
                const size_t close = stat.rfind(')');
                return stat.empty() || (close != std::string::npos && stat[close + 2] == 'Z');
            };
            EXPECT_TRUE(testing::wait_until([&] { return gone(shell) && gone(sleeper); }));
            EXPECT_EQ(server_->requests().size(), 0u);  // nothing went out without a credential
        }
    }
}

// An interrupt while a large file is printed stops the output after a whole line; the run
// exits 2 (its output is not the whole log).
TEST_F(HeadlessHangs, InterruptStopsPrintingAfterAWholeLine) {
    const std::filesystem::path file = dir_.path() / "big.log";
    {
        std::ofstream out(file);
        const std::string trace = "\tat com.example.shop.CheckoutService.place(CheckoutService."
                                  "java:118) " + std::string(1200, 'x');
        for (int i = 0; i < 200'000; ++i) {
            out << "2027-01-04T10:" << (i / 6000) % 60 << ":00Z ";
            if (i % 3 == 0)
                out << "{\"level\":\"warn\",\"msg\":\"Lieferung verzögert\",\"n\":" << i << "}";
            else if (i % 3 == 1)
                out << "GET /api/orders/" << i << " 200 12ms";
            else
                out << trace;
            out << '\n';
        }
    }
    const size_t size = std::filesystem::file_size(file);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        Child run({TRELVIK_PROGRAM, "--headless", file.string()}, env(), dir_.path(), true);
        ASSERT_TRUE(run.started());
        std::string got;
        ASSERT_TRUE(run.read_until(got, [](const std::string& text) {
            return text.find('\n') != std::string::npos;
        }));
        run.signal(signal);
        char last = got.back();
        const size_t total = got.size() + run.drain(last);
        const std::optional<int> status = run.wait(INTERRUPT_BOUND);
        ASSERT_TRUE(status) << "still running";
        EXPECT_EQ(*status, 2);
        EXPECT_EQ(run.err(), "trelvik: interrupted\n");
        EXPECT_LT(total, size / 2);
        EXPECT_EQ(last, '\n');
    }
}

}  // namespace
}  // namespace trelvik
