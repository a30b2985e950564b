#pragma once
// The test API server and the test proxy as child processes of a test. Each is started with
// python3, announces "READY <port>" on stdout, and is stopped when its object goes away.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "support/temp_dir.hpp"

namespace trelvik::testing {

// A child process that prints "READY <port>" once it listens.
class ReadyProcess {
public:
    static Result<std::unique_ptr<ReadyProcess>> start(const std::vector<std::string>& argv,
                                                       std::chrono::seconds timeout);
    ~ReadyProcess();
    ReadyProcess(const ReadyProcess&) = delete;
    ReadyProcess& operator=(const ReadyProcess&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    ReadyProcess(pid_t pid, int port) : pid_(pid), port_(port) {}
    pid_t pid_;
    int port_;
};

struct CommandOutput {
    int exit_code = -1;  // -1 when it could not run or was killed
    std::string out;
    std::string err;
};

// Runs a program (looked up in PATH) with extra or changed environment variables ("NAME=value")
// and stdin on /dev/null, and collects what it prints.
CommandOutput run_command(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env_overrides = {});

// Reads a JSON-lines file.
std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& path);

// tests/kube_server/kube_server.py with a scenario (see the script for its format).
class KubeTestServer {
public:
    static Result<std::unique_ptr<KubeTestServer>> start(const nlohmann::json& scenario);
    // tests/kube_server/hostile_server.py instead: routes answered the way a broken or
    // malicious server answers (see that script for the scenario's format). Same PKI.
    static Result<std::unique_ptr<KubeTestServer>> start_hostile(const nlohmann::json& scenario);

    int port() const { return process_->port(); }
    pid_t pid() const { return process_->pid(); }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port()); }
    // ca.crt, other-ca.crt (an unrelated CA), <user>.crt and <user>.key for certificate users.
    std::filesystem::path pki() const { return dir_.path() / "pki"; }
    std::string read_pki(const std::string& file) const;
    // Every request so far: method, path, query (name -> list of values), user, status, host.
    std::vector<nlohmann::json> requests() const { return read_json_lines(request_log()); }
    // How many requests so far asked for `path`.
    size_t requests_to(const std::string& path) const;
    std::filesystem::path request_log() const { return dir_.path() / "requests.jsonl"; }
    void clear_requests() const;

private:
    KubeTestServer() = default;
    static Result<std::unique_ptr<KubeTestServer>> start_script(const std::string& script,
                                                                const nlohmann::json& scenario);
    TempDir dir_;
    std::unique_ptr<ReadyProcess> process_;
};

// tests/kube_server/connect_proxy.py.
class TestProxy {
public:
    // `host_map` entries are "name=address" resolutions done by the proxy; `auth` is
    // "user:password" when the proxy requires Basic credentials.
    static Result<std::unique_ptr<TestProxy>> start(const std::vector<std::string>& host_map = {},
                                                    const std::string& auth = "");

    int port() const { return process_->port(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
    // Every request: method, target, user, status.
    std::vector<nlohmann::json> requests() const { return read_json_lines(log()); }
    std::filesystem::path log() const { return dir_.path() / "proxy.jsonl"; }
    void clear_requests() const;

private:
    TestProxy() = default;
    TempDir dir_;
    std::unique_ptr<ReadyProcess> process_;
};

}  // namespace trelvik::testing
