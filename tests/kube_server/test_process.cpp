/*
 * Starts child processes for tests, learns their port from stdout and stops them again; it also
 * runs one-off commands and collects their output. KubeTestServer and TestProxy create their own
 * object first, because the child's command line names files in its directory, then pass the
 * arguments to ReadyProcess::start, which returns after the ready line or a failure. Later
 * requests are read back from a JSON-lines log in that directory.
 */
#include "kube_server/test_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/spawn.hpp"

extern char** environ;

namespace trelvik::testing {
namespace {

const std::string SCRIPT_DIR = TRELVIK_KUBE_SERVER_DIR;

// Gives the child about one second to act on SIGTERM (50 checks, 20 ms apart), then kills it. Both
// ways out reap it, so no zombie stays behind.
void stop_process(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Reads stdout until the ready line; the port, or why there is none.
Result<int> wait_for_ready(int fd, pid_t pid, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string text;
    while (true) {
        if (const auto newline = text.find('\n'); newline != std::string::npos) {
            const std::string line = text.substr(0, newline);
            if (!line.starts_with("READY ")) return make_error("unexpected first line: " + line);
            // Six is the length of "READY ", so "READY 8443" gives 8443.
            return std::stoi(line.substr(6));
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Checked before poll, because a negative timeout would make poll wait without limit. A
        // poll that times out or is interrupted comes back here, so the deadline still ends the
        // loop.
        if (left.count() <= 0) return make_error("no ready line within the timeout");
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, int(left.count())) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            return make_error("the process ended before it was ready (status " +
                              std::to_string(status) + ")");
        }
        text.append(buffer, size_t(n));
    }
}

}  // namespace

Result<std::unique_ptr<ReadyProcess>> ReadyProcess::start(const std::vector<std::string>& argv,
                                                          std::chrono::seconds timeout) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the started program; the dup2 copy on its stdout
    // lacks the flag and survives.
    if (pipe2(out, O_CLOEXEC) != 0) return make_error(std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns the error number instead of setting errno, hence strerror(spawned)
    // below.
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, read could not report end of file when the child dies
    // early.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return make_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned));
    }
    auto port = wait_for_ready(out[0], pid, timeout);
    close(out[0]);  // the scripts print nothing after the ready line
    if (!port) {
        stop_process(pid);
        // For the scripts argv[0] is just python3, so the script path in argv[1] says more in the
        // error.
        return std::unexpected(
            std::move(port.error()).context(argv.size() > 1 ? argv[1] : argv[0]));
    }
    return std::unique_ptr<ReadyProcess>(new ReadyProcess(pid, *port));
}

ReadyProcess::~ReadyProcess() { stop_process(pid_); }

CommandOutput run_command(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env_overrides) {
    // envp points into these strings, so env has to live until the spawn call is done.
    std::vector<std::string> env = environment_with(env_overrides);
    std::vector<char*> envp;
    for (auto& var : env) envp.push_back(var.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    CommandOutput result;
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (spawned == 0) {
        // Watches both pipes at once: a child blocked on a full stderr pipe would never finish if
        // the parent read stdout to its end first.
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        std::string* sinks[2] = {&result.out, &result.err};
        int open_fds = 2;
        while (open_fds > 0 && poll(fds, 2, -1) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, size_t(n));
                } else {
                    // poll skips negative descriptors, so a finished pipe no longer wakes the
                    // loop, which ends once both are done.
                    fds[i].fd = -1;
                    --open_fds;
                }
            }
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // An exit with status 3 gives 3; death by a signal gives -1, the same as a failed start.
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(out[0]);
    close(err[0]);
    return result;
}

// A file that cannot be opened gives an empty list, the same as an empty file; a line that is not
// valid JSON makes parse throw.
std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& path) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

Result<std::unique_ptr<KubeTestServer>> KubeTestServer::start(const nlohmann::json& scenario) {
    return start_script("kube_server.py", scenario);
}

Result<std::unique_ptr<KubeTestServer>> KubeTestServer::start_hostile(
    const nlohmann::json& scenario) {
    return start_script("hostile_server.py", scenario);
}

Result<std::unique_ptr<KubeTestServer>> KubeTestServer::start_script(
    const std::string& script, const nlohmann::json& scenario) {
    // process_ is declared after dir_, so on destruction the child is stopped before its directory
    // object goes.
    std::unique_ptr<KubeTestServer> server(new KubeTestServer());
    const auto scenario_file = server->dir_.write("scenario.json", scenario.dump(2));
    auto process = ReadyProcess::start(
        {"python3", SCRIPT_DIR + "/" + script, "--scenario", scenario_file.string(), "--pki",
         server->pki().string(), "--request-log", server->request_log().string()},
        std::chrono::seconds(60));
    if (!process) return std::unexpected(process.error());
    server->process_ = std::move(*process);
    return server;
}

// Reads the whole log again on each call and compares the path exactly: "/api" does not count
// "/api/v1".
size_t KubeTestServer::requests_to(const std::string& path) const {
    size_t count = 0;
    for (const nlohmann::json& request : requests())
        if (request["path"] == path) ++count;
    return count;
}

std::string KubeTestServer::read_pki(const std::string& file) const {
    return read_file(pki() / file);
}

// Opening with trunc empties the file, and the temporary stream closes it at once.
void KubeTestServer::clear_requests() const { std::ofstream(request_log(), std::ios::trunc); }

Result<std::unique_ptr<TestProxy>> TestProxy::start(const std::vector<std::string>& host_map,
                                                    const std::string& auth) {
    std::unique_ptr<TestProxy> proxy(new TestProxy());
    std::vector<std::string> argv{"python3", SCRIPT_DIR + "/connect_proxy.py", "--log",
                                  proxy->log().string()};
    // Each entry gets its own flag: "a=1" and "b=2" become --map a=1 --map b=2.
    for (const auto& entry : host_map) {
        argv.push_back("--map");
        argv.push_back(entry);
    }
    if (!auth.empty()) {
        argv.push_back("--auth");
        argv.push_back(auth);
    }
    auto process = ReadyProcess::start(argv, std::chrono::seconds(30));
    if (!process) return std::unexpected(process.error());
    proxy->process_ = std::move(*process);
    return proxy;
}

void TestProxy::clear_requests() const { std::ofstream(log(), std::ios::trunc); }

}  // namespace trelvik::testing
