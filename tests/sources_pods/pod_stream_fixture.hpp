#pragma once
// The pod reader tests' fixture: the test API server and proxy of a suite, a kubeconfig with
// its contexts, a source service, and a stream set whose lines the test receives itself.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "kube_server/scenario.hpp"
#include "kube_server/test_process.hpp"
#include "sources/kube_svc.hpp"
#include "sources/pod_log_stream.hpp"
#include "sources/pod_stream_set.hpp"
#include "support/drain.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace trelvik::testing {

using namespace std::chrono_literals;

inline constexpr const char* SERVER_NAME = "kubernetes.trelvik.test";

class PodStreamFixture : public ::testing::Test {
protected:
    // Starts the suite's test API server (and the proxy) for `scenario`.
    static void start_servers(const nlohmann::json& scenario) {
        auto server = KubeTestServer::start(scenario);
        ASSERT_TRUE(server) << server.error().to_string();
        server_ = std::move(*server).release();
        auto proxy = TestProxy::start({std::string(SERVER_NAME) + "=127.0.0.1"});
        ASSERT_TRUE(proxy) << proxy.error().to_string();
        proxy_ = std::move(*proxy).release();
        // A server that accepts connections (the kernel does, into the backlog) and never says
        // a word, not even its side of the TLS handshake.
        silent_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        ASSERT_EQ(::bind(silent_fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
        ASSERT_EQ(::listen(silent_fd_, 64), 0);
        ASSERT_EQ(::getsockname(silent_fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
        silent_port_ = ntohs(address.sin_port);
    }
    static void TearDownTestSuite() {
        delete proxy_;
        delete server_;
        proxy_ = nullptr;
        server_ = nullptr;
        if (silent_fd_ >= 0) ::close(silent_fd_);
        silent_fd_ = -1;
    }

    void SetUp() override {
        ASSERT_NE(server_, nullptr);
        server_->clear_requests();
        proxy_->clear_requests();
        std::ofstream(dir_.path() / "kubeconfig") << R"(
clusters:
- name: direct
  cluster: {server: ")" << server_->url() << R"(", certificate-authority: ")"
            << (server_->pki() / "ca.crt").string() << R"("}
- name: named
  cluster: {server: "https://)" << SERVER_NAME << ":" << server_->port()
            << R"(", certificate-authority: ")" << (server_->pki() / "ca.crt").string() << R"("}
- name: silent
  cluster: {server: "https://127.0.0.1:)" << silent_port_
            << R"(", certificate-authority: ")" << (server_->pki() / "ca.crt").string() << R"("}
users:
- {name: admin, user: {token: admin-token}}
- {name: reader, user: {token: reader-token}}
- {name: pods-only, user: {token: pods-only-token}}
contexts:
- {name: direct, context: {cluster: direct, user: admin}}
- {name: no-logs, context: {cluster: direct, user: reader}}
- {name: pods-only, context: {cluster: direct, user: pods-only}}
- {name: named, context: {cluster: named, user: admin}}
- {name: silent, context: {cluster: silent, user: admin}}
)";
        KubeSvcOptions options;
        options.kube_env = kube::EnvVars{{"KUBECONFIG", (dir_.path() / "kubeconfig").string()},
                                         {"HOME", dir_.path().string()}};
        auto svc = KubeSvc::create(std::move(options));
        ASSERT_TRUE(svc) << svc.error().to_string();
        svc_ = std::move(*svc);
    }

    // Starts the readers of a set with the test's own channel in place of a processor.
    // With `status`, the readers keep their rows in it.
    void start(LoadPodsData request, std::optional<ProxyConfig> proxy = std::nullopt,
               std::shared_ptr<StreamStatus> status = nullptr, PodStreamOptions options = {}) {
        auto [sender, receiver] = make_channel<WorkerMsg>(WORKER_CHANNEL_CAPACITY);
        receiver_.emplace(std::move(receiver));
        stop_.emplace();
        Runtime* runtime = &svc_->runtime();
        kube::KubeEnvironment env = svc_->kube_environment();
        env.max_response_body = max_response_body_;
        svc_->runtime().spawn([runtime, env = std::move(env), request, proxy,
                               stop = stop_->token(), sender = std::move(sender), status,
                               options]() mutable {
            return pod_log_stream_set(*runtime, std::move(env), std::move(request),
                                      std::move(proxy), std::move(stop), std::move(sender),
                                      std::move(status), options);
        });
    }

    void stop() { stop_->request_stop(); }

    // "pod/container line text" of every line received until `count` arrived or time ran out.
    std::vector<std::string> receive(size_t count, std::chrono::milliseconds timeout = 15s) {
        wait_until(
            [&] {
                while (lines_.size() < count && drain()) continue;
                return lines_.size() >= count;
            },
            timeout, 10ms);
        return lines_;
    }

    // Moves the lines waiting in the channel to `lines_`; false when none were there.
    bool drain() {
        return drain_lines(*receiver_, [&](const LogLines& lines, size_t i) {
            const std::string_view text = lines.line(i);
            lines_.push_back(lines.source()->pod() + "/" + lines.source()->container() + " " +
                             std::string(text.substr(text.find(' ') + 1)));
        });
    }

    // Every line received until one equals `last` or time ran out.
    const std::vector<std::string>& receive_until(const std::string& last,
                                                  std::chrono::milliseconds timeout) {
        size_t seen = 0;
        wait_until(
            [&] {
                drain();
                for (; seen < lines_.size(); ++seen)
                    if (lines_[seen] == last) return true;
                return false;
            },
            timeout, 10ms);
        return lines_;
    }

    std::vector<nlohmann::json> log_requests(const std::string& pod_name) const {
        std::vector<nlohmann::json> found;
        for (auto& request : server_->requests())
            if (request["path"].get<std::string>().ends_with("/pods/" + pod_name + "/log"))
                found.push_back(request);
        return found;
    }

    static LoadPodsData request(std::vector<PodData> pods, int64_t since = 3600,
                                bool previous = false, std::string context = "direct") {
        return LoadPodsData{std::move(pods), since, std::move(context), previous};
    }
    static PodData pod_data(const std::string& name, std::vector<std::string> containers) {
        PodData data;
        data.name = name;
        data.pod_namespace = "shop";
        data.containers = std::move(containers);
        return data;
    }

    // Polls every 20 ms: many conditions read the server's request log.
    static bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        return wait_until(done, timeout, 20ms);
    }

    static inline KubeTestServer* server_ = nullptr;
    static inline int silent_fd_ = -1;
    static inline int silent_port_ = 0;
    static inline TestProxy* proxy_ = nullptr;
    LogCapture capture_;
    TempDir dir_;
    std::shared_ptr<KubeSvc> svc_;
    size_t max_response_body_ = net::MAX_RESPONSE_BODY;  // of the sets that start() starts
    std::optional<StopSource> stop_;
    std::optional<WorkerReceiver> receiver_;
    std::vector<std::string> lines_;
};

// The states a reader's row went through, each once in order, sampled every few milliseconds
// until `until` holds for the row or time runs out.
inline std::vector<StreamState> watch_states(const StreamStatus& status, size_t row,
                                      const std::function<bool(const StreamStatusEntry&)>& until,
                                      std::chrono::milliseconds timeout = 20s) {
    std::vector<StreamState> seen;
    wait_until(
        [&] {
            const StreamStatusEntry entry = status.snapshot().at(row);
            if (seen.empty() || seen.back() != entry.state) seen.push_back(entry.state);
            return until(entry);
        },
        timeout, 5ms);
    return seen;
}

}  // namespace trelvik::testing
