#pragma once
// One test API server and one HttpClient shared by the tests of a binary, a scenario that
// covers the cases the client must handle, and kubeconfig files written per test.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "kube_server/test_process.hpp"
#include "sources/kube/kube_client.hpp"
#include "support/temp_dir.hpp"

namespace trelvik::kube::testing {

using trelvik::testing::KubeTestServer;
using trelvik::testing::TempDir;
using trelvik::testing::TestProxy;

// Names the server's certificate holds besides 127.0.0.1 and localhost.
inline constexpr const char* SERVER_NAME = "kubernetes.trelvik.test";

// The users, namespaces and pods of the shared server.
nlohmann::json default_scenario();

struct SharedCluster {
    std::unique_ptr<KubeTestServer> server;
    std::shared_ptr<net::HttpClient> http;
};

// Started on first use and kept for the whole test binary; null (with a test failure) when
// the server cannot start.
SharedCluster* shared_cluster();

// A kubeconfig written for one test. In the text, $SERVER, $PORT, $PKI and $DIR (the test's
// own folder) are replaced, and $B64(file) by the base64 of a file under $PKI.
class Kubeconfig {
public:
    // `scripts` are (file name, text) pairs written next to the kubeconfig as executables.
    Kubeconfig(const KubeTestServer& server, const std::string& yaml,
               const std::vector<std::pair<std::string, std::string>>& scripts = {});

    const TempDir& dir() const { return dir_; }
    std::filesystem::path path() const { return dir_.path() / "kubeconfig"; }
    std::string expand(const std::string& text) const;
    // An environment with KUBECONFIG set to the file (plus the extra variables) and the
    // shared HTTP client; PATH and HOME are taken from the process.
    KubeEnvironment environment(std::shared_ptr<net::HttpClient> http,
                                const EnvVars& extra = {}) const;

private:
    const KubeTestServer& server_;
    TempDir dir_;
};

// Collects the events of a log stream for a test thread to wait on.
class StreamRecorder {
public:
    LogStreamHandlers handlers(net::StreamControl reply = net::StreamControl::Continue);

    // Waits until the stream opened with an error, or ended; false on timeout.
    bool wait_done(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool wait_for_bytes(size_t bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::optional<std::expected<void, KubeError>> opened() const;
    std::optional<Status> ended() const;
    std::string text() const;
    size_t chunks() const;
    std::vector<std::string> lines() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::expected<void, KubeError>> opened_;
    std::optional<Status> ended_;
    std::string text_;
    size_t chunks_ = 0;
};

// The requests the server saw whose path ends with the suffix.
std::vector<nlohmann::json> requests_to(const KubeTestServer& server, const std::string& suffix);

}  // namespace trelvik::kube::testing
