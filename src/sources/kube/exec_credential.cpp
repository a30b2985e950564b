/*
 * Obtains Kubernetes credentials by running an external plugin and reading the JSON it prints.
 * `run_exec_plugin` checks the configuration, finds the program, describes the request in an
 * environment variable, collects the output under a deadline and passes it to the parser.
 * `ExecCredentialCache` answers from unexpired entries and otherwise joins callers with the same
 * key to one run on a detached thread, which shares the cache's state through a `shared_ptr`. A
 * `PluginStop` lets other threads end a run; it knows the process only between `started` and
 * `ended`.
 */
#include "sources/kube/exec_credential.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "base/json_depth.hpp"
#include "base/text.hpp"
#include "net/http_client.hpp"
#include "sources/kube/base64.hpp"

namespace trelvik::kube {
namespace {

constexpr std::string_view API_V1 = "client.authentication.k8s.io/v1";
constexpr std::string_view API_V1BETA1 = "client.authentication.k8s.io/v1beta1";
constexpr size_t MAX_OUTPUT = 16 * 1024 * 1024;
constexpr size_t STDERR_TAIL = 1000;

std::string in_quotes(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.append(1, '"').append(outside_text(text)).append(1, '"');
    return quoted;
}

enum class FileKind : uint8_t { Missing, Executable, NotExecutable };

// Whether `path` is a program this user may run; a directory or a file without the execute
// permission is there but not executable.
FileKind file_kind(const std::string& path) {
    struct stat info {};
    // `stat` follows links, so a link to a program counts as the program, while a dangling link is
    // Missing, as is any path that cannot be examined.
    if (stat(path.c_str(), &info) != 0) return FileKind::Missing;
    if (S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0) return FileKind::Executable;
    return FileKind::NotExecutable;
}

// The plugin's program: the command itself when it names a path, else the first executable of
// that name in PATH. When there is none but a file of that name is there, the error says that it
// is not executable, and where it is.
Result<std::string> find_executable(const ExecConfig& config, const EnvVars& env) {
    const std::string& command = config.command;
    const std::string who = "credential plugin " + in_quotes(command);
    std::optional<std::string> not_executable;
    const auto look = [&](const std::string& candidate) {
        const FileKind kind = file_kind(candidate);
        // Only the first such candidate is kept for the error text, and the search goes on: a
        // later PATH entry with an executable file still wins.
        if (kind == FileKind::NotExecutable && !not_executable) not_executable = candidate;
        return kind == FileKind::Executable;
    };
    if (command.find('/') != std::string::npos) {
        if (look(command)) return command;
    } else {
        const std::string path = env_value(env, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
        // The bound is `<=` so that a trailing colon counts as an entry: in "/opt/bin:" the colon
        // is at 8 and the size is 9, so a last round starts at 9, finds an empty entry and looks
        // in the current folder. An empty PATH gets one such round too.
        for (size_t start = 0; start <= path.size();) {
            const auto colon = std::min(path.find(':', start), path.size());
            // An empty entry is the current folder.
            std::string candidate = colon > start ? path.substr(start, colon - start) : ".";
            candidate += '/';
            candidate += command;
            if (look(candidate)) return candidate;
            start = colon + 1;
        }
    }
    if (not_executable) {
        const std::string where = *not_executable == command ? "" : " (" + *not_executable + ")";
        return make_error(who + where + " is not executable");
    }
    std::string message = who + " was not found";
    if (!config.install_hint.empty()) message += "\n" + config.install_hint;
    return make_error(message);
}

// Builds the JSON that the plugin reads from KUBERNETES_EXEC_INFO. The cluster is described only
// when the configuration asks for it, and its unset optional fields are left out instead of being
// sent empty.
std::string exec_info(const ExecConfig& config, const ExecClusterInfo& cluster) {
    nlohmann::json spec = {{"interactive", false}};
    if (config.provide_cluster_info) {
        nlohmann::json info = {{"server", cluster.server}};
        if (!cluster.tls_server_name.empty()) info["tls-server-name"] = cluster.tls_server_name;
        if (cluster.insecure_skip_tls_verify) info["insecure-skip-tls-verify"] = true;
        if (!cluster.ca_pem.empty())
            info["certificate-authority-data"] = encode_base64(cluster.ca_pem);
        if (!cluster.proxy_url.empty()) info["proxy-url"] = cluster.proxy_url;
        spec["cluster"] = std::move(info);
    }
    const nlohmann::json credential = {
        {"kind", "ExecCredential"}, {"apiVersion", config.api_version}, {"spec", spec}};
    return credential.dump();
}

Status check_config(const ExecConfig& config) {
    if (config.command.empty()) return make_error("credential plugin: no command given");
    if (config.api_version != API_V1 && config.api_version != API_V1BETA1)
        return make_error("credential plugin " + in_quotes(config.command) +
                          ": unsupported apiVersion " + in_quotes(config.api_version));
    const auto& mode = config.interactive_mode;
    // An empty mode is accepted for v1beta1 only.
    if (mode.empty() && config.api_version == API_V1)
        return make_error("credential plugin " + in_quotes(config.command) +
                          ": interactiveMode must be set for " + std::string(API_V1));
    if (!mode.empty() && mode != "Never" && mode != "IfAvailable" && mode != "Always")
        return make_error("credential plugin " + in_quotes(config.command) +
                          ": invalid interactiveMode " + in_quotes(mode));
    // The program has no terminal to lend; "IfAvailable" runs without one.
    if (mode == "Always")
        return make_error("credential plugin " + in_quotes(config.command) +
                          " needs an interactive terminal (interactiveMode Always), which this "
                          "program cannot provide");
    return {};
}

struct ProcessOutput {
    int exit_status = 0;
    bool timed_out = false;
    bool stopped = false;  // another thread stopped the run
    bool flooded = false;  // it printed more than MAX_OUTPUT on one stream
    std::string out;
    std::string err;
};

// "250 ms", "30 s", "2 min" (or the mixed form in milliseconds).
std::string duration_text(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    // 120000 gives "2 min", 90000 is no whole minute and gives "90 s", and 1500 stays "1500 ms".
    if (ms % 60'000 == 0) return std::to_string(ms / 60'000) + " min";
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

// Runs the program in a process group of its own with stdin on /dev/null and collects both
// output streams. When it has not closed them and ended within `timeout`, or prints more than
// MAX_OUTPUT on either, the whole group is killed at once.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& argv,
                                  const std::vector<std::string>& envp,
                                  std::chrono::milliseconds timeout, PluginStop* stop) {
    std::array<int, 2> out_pipe{-1, -1};
    std::array<int, 2> err_pipe{-1, -1};
    // Close-on-exec keeps these ends out of programs that other threads start meanwhile; a stray
    // copy of a write end would hold the pipe open after the plugin has exited.
    if (pipe2(out_pipe.data(), O_CLOEXEC) != 0) return make_error(std::strerror(errno));
    if (pipe2(err_pipe.data(), O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return make_error(std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // This has to come last: it closes everything from 3 up, including the pipe ends that the two
    // steps before it duplicate onto 1 and 2.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::vector<char*> args;
    // These pointers lead into the strings of `argv` and `envp`, which must stay unchanged until
    // the spawn has returned.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> vars;
    for (const auto& var : envp) vars.push_back(const_cast<char*>(var.c_str()));
    vars.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's pid, which is why `kill(-pid, ...)`
    // below also reaches the processes the plugin started in that group.
    posix_spawnattr_setpgroup(&attributes, 0);

    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), vars.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent must give up its write ends, or the reads below would never see the end of the
    // output.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // `posix_spawn` returns its error code instead of setting `errno`, hence `strerror(spawned)`.
    if (spawned != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return make_error(std::strerror(spawned));
    }

    ProcessOutput result;
    // A stop that came first: the group is killed at once, and the pipes close.
    if (stop && !stop->started(pid)) kill(-pid, SIGKILL);
    std::array<pollfd, 2> fds{pollfd{out_pipe[0], POLLIN, 0}, pollfd{err_pipe[0], POLLIN, 0}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    int open_fds = 2;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (open_fds > 0 && !result.flooded) {
        // Rounding up turns a remaining 0.4 ms into 1, not 0, so the run is not declared late
        // before its deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            break;
        }
        // The wait is capped at a minute so that a long timeout fits into an `int`; when it passes
        // without output, the loop just works out the remaining time again.
        if (poll(fds.data(), fds.size(), int(std::min<int64_t>(left.count(), 60'000))) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            // A closed stream has fd -1, which `poll` ignores. Any event leads to a read,
            // including a hang-up without data, where the read returns 0 and the stream is closed
            // below.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[8192];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                // The sink never grows beyond MAX_OUTPUT, so the subtraction cannot wrap. Output
                // of exactly that size is still accepted; the chunk that would exceed it is
                // dropped.
                if (size_t(n) > MAX_OUTPUT - sinks[i]->size()) {
                    result.flooded = true;
                    break;
                }
                sinks[i]->append(buffer, size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            close(fds[i].fd);
            fds[i].fd = -1;
            --open_fds;
        }
    }
    for (const auto& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    int status = 0;
    // Output closed: the program is ending; give it until the deadline to do so. Its exit is
    // seen without reaping it, so that a stop meanwhile still signals its group.
    while (!result.timed_out && !result.flooded) {
        if (stop && stop->stopped()) break;
        // With WNOHANG, `waitid` returns 0 for a running child as well. Only `si_pid` tells the
        // two cases apart, so `info` has to be zeroed on every round.
        siginfo_t info{};
        const int waited = waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if ((waited == 0 && info.si_pid == pid) || (waited < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A stop counts even when the plugin has already exited, so its output is then discarded.
    result.stopped = stop && stop->stopped();
    if (result.timed_out || result.flooded || result.stopped) kill(-pid, SIGKILL);
    // The pid must be forgotten before `waitpid` reaps the child. Afterwards the system may give
    // the number to another process, and a late `stop()` would signal that one.
    if (stop) stop->ended();
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (result.timed_out || result.flooded || result.stopped) return result;
    // A plugin ended by a signal gets the shell's convention: SIGTERM, 15, becomes 143.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace

// The flag stays set for good. With no process recorded nothing is signalled, and `started` passes
// the news on to the run. The signal is sent under the lock, so `ended` cannot return, nor the
// child be reaped, in the middle of it.
void PluginStop::stop() {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    if (pid_ > 0) kill(-pid_, SIGKILL);
}

bool PluginStop::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

// False means that the stop came before the process: the pid is recorded all the same, but the
// caller has to kill the group itself.
bool PluginStop::started(pid_t pid) {
    std::lock_guard lock(mutex_);
    pid_ = pid;
    return !stopped_;
}

void PluginStop::ended() {
    std::lock_guard lock(mutex_);
    pid_ = -1;
}

namespace {

// Trailing white space goes first, so that it does not use up the limit. A text of 1500 bytes then
// becomes "..." and its last 1000. The cast is needed because `isspace` is undefined for negative
// `char` values.
std::string stderr_tail(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    if (text.size() > STDERR_TAIL) text = "..." + text.substr(text.size() - STDERR_TAIL);
    return outside_text(text);
}

// The string at `key` of a JSON object; empty when it is missing or not a string (a plugin's
// output is outside input: `value()` would throw on another type).
std::string string_at(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Result<ExecCredential> parse_exec_credential(const std::string& output, const ExecConfig& config) {
    const std::string who = "credential plugin " + in_quotes(config.command);
    // The depth is checked before the parser sees the text, so over-deep nesting is refused
    // without building it.
    if (auto depth = check_json_depth(output); !depth)
        return make_error(who + " printed JSON " + depth.error().root_cause());
    // Exceptions are switched off here; malformed text comes back as a discarded value instead.
    const auto json = nlohmann::json::parse(output, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return make_error(who + " did not print an ExecCredential as JSON");
    if (string_at(json, "kind") != "ExecCredential")
        return make_error(who + " printed an object that is not an ExecCredential");
    // The answer must carry the very version that was asked for. A missing one reads as empty and
    // is refused as well.
    if (const auto version = string_at(json, "apiVersion"); version != config.api_version)
        return make_error(who + " answered with apiVersion " + in_quotes(version) + ", expected " +
                          in_quotes(config.api_version));
    const auto status = json.find("status");
    if (status == json.end() || !status->is_object())
        return make_error(who + " returned no status");

    ExecCredential credential;
    const auto text = [&](const char* key) { return string_at(*status, key); };
    credential.token = text("token");
    credential.client_cert_pem = text("clientCertificateData");
    credential.client_key_pem = text("clientKeyData");
    // Comparing the two emptiness tests is true when exactly one of the pair is there; both or
    // neither pass.
    if (credential.client_cert_pem.empty() != credential.client_key_pem.empty())
        return make_error(who +
                          " returned a client certificate without its key, or a key "
                          "without its certificate");
    if (credential.token.empty() && credential.client_cert_pem.empty())
        return make_error(who + " returned neither a token nor a client certificate and key");
    if (credential.token.find_first_of("\r\n") != std::string::npos)
        return make_error(who + " returned a token with invalid characters");
    // Without a timestamp `expires_at` stays empty, which the cache takes as never expiring. A
    // timestamp that does not parse is therefore an error, not a missing one.
    if (const auto expiry = text("expirationTimestamp"); !expiry.empty()) {
        credential.expires_at = parse_rfc3339(expiry);
        if (!credential.expires_at)
            return make_error(who + " returned an invalid expirationTimestamp");
    }
    return credential;
}

// Every failure comes back as an error, and the configuration and the program are checked before
// any process is started. The call blocks its thread until the plugin has ended or been killed.
Result<ExecCredential> run_exec_plugin(const ExecConfig& config, const ExecClusterInfo& cluster,
                                       const EnvVars& env, std::chrono::milliseconds timeout,
                                       PluginStop* stop) {
    if (auto ok = check_config(config); !ok) return std::unexpected(ok.error());
    const auto program = find_executable(config, env);
    if (!program) return std::unexpected(program.error());

    // Later layers win: the caller's environment, then the configured variables, then the request,
    // which no configured variable can replace. The program was looked up with `env`, so a PATH
    // among the configured variables affects only the child.
    EnvVars child_env = env;
    for (const auto& var : config.env) child_env[var.name] = var.value;
    child_env["KUBERNETES_EXEC_INFO"] = exec_info(config, cluster);
    std::vector<std::string> envp;
    for (const auto& [name, value] : child_env) envp.push_back(name + "=" + value);
    // The plugin sees the command as it was configured as its own name, not the path at which it
    // was found.
    std::vector<std::string> argv{config.command};
    argv.insert(argv.end(), config.args.begin(), config.args.end());

    auto output = run_process(*program, argv, envp, timeout, stop);
    if (!output)
        return std::unexpected(
            std::move(output.error())
                .context("cannot run credential plugin " + in_quotes(config.command)));
    // These three outcomes must be handled before the exit status, which `run_process` leaves at 0
    // for them. A stop comes first because it may coincide with either of the others.
    if (output->stopped)
        return make_error("credential plugin " + in_quotes(config.command) + " was stopped");
    if (output->timed_out)
        return make_error("credential plugin " + in_quotes(config.command) +
                          " did not finish within " + duration_text(timeout) +
                          " and was stopped");
    if (output->flooded)
        return make_error("credential plugin " + in_quotes(config.command) + " printed more than " +
                          net::size_text(MAX_OUTPUT) + " and was stopped");
    if (output->exit_status != 0) {
        std::string message = "credential plugin " + in_quotes(config.command) +
                              " failed with exit code " + std::to_string(output->exit_status);
        // What the plugin wrote to stderr is used only here; after a successful exit it is
        // dropped.
        if (auto tail = stderr_tail(std::move(output->err)); !tail.empty()) message += ": " + tail;
        return make_error(message);
    }
    return parse_exec_credential(output->out, config);
}

namespace {

bool expired(const ExecCredential& credential) {
    if (!credential.expires_at) return false;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto now_secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    // Whole seconds are compared and the expiry second itself counts as expired: with `secs` at
    // 1000, the credential holds at 999.9 and is gone at 1000.0.
    return credential.expires_at->secs <= now_secs;
}

}  // namespace

ExecCredentialCache::ExecCredentialCache(std::chrono::milliseconds plugin_timeout)
    : shared_(std::make_shared<Shared>()) {
    shared_->plugin_timeout = plugin_timeout;
}

std::optional<ExecCredential> ExecCredentialCache::get(const std::string& key) const {
    std::lock_guard lock(shared_->mutex);
    const auto it = shared_->entries.find(key);
    // An expired entry is only passed over, not removed; it stays until `put`, a new run or
    // `invalidate` deals with it.
    if (it == shared_->entries.end() || expired(it->second)) return std::nullopt;
    return it->second;
}

void ExecCredentialCache::put(const std::string& key, const ExecCredential& credential) {
    std::lock_guard lock(shared_->mutex);
    shared_->entries[key] = credential;
}

// A run in progress is not affected and still stores its credential when it ends.
void ExecCredentialCache::invalidate(const std::string& key) {
    std::lock_guard lock(shared_->mutex);
    shared_->entries.erase(key);
}

// Calls `ready` once the outcome is known: at once on the caller's thread for a cached credential
// or when no thread can be started, otherwise on the thread of the run.
void ExecCredentialCache::obtain(const std::string& key, const ExecConfig& config,
                                 const ExecClusterInfo& cluster, const EnvVars& env, Ready ready) {
    std::unique_lock lock(shared_->mutex);
    if (const auto it = shared_->entries.find(key);
        it != shared_->entries.end() && !expired(it->second)) {
        // The copy is taken under the lock, since another thread may erase the entry once it is
        // released. `ready` runs unlocked so that it can call the cache again.
        const ExecCredential credential = it->second;
        lock.unlock();
        return ready(credential);
    }
    // Whoever inserts the key starts the run; a caller who finds it there only joins the list.
    // Three calls for one key during a run give one process and three answers.
    auto [run, first] = shared_->runs.try_emplace(key);
    run->second.push_back(std::move(ready));
    if (!first) return;
    auto stop = std::make_shared<PluginStop>();
    // The stop handle is registered under the same lock as the run, so `stop_runs` finds it even
    // before the process exists.
    shared_->stops[key] = stop;
    lock.unlock();
    // Hands a run's outcome to everyone who waited for it.
    auto finish = [shared = shared_, key](const Result<ExecCredential>& credential) {
        std::vector<Ready> waiters;
        {
            // Storing the result and removing the run happen under one lock, so a new caller
            // either joins in time or finds the fresh entry. A failure is not stored, and the next
            // caller starts another run.
            std::lock_guard done(shared->mutex);
            if (credential) shared->entries[key] = *credential;
            waiters = std::move(shared->runs[key]);
            shared->runs.erase(key);
            shared->stops.erase(key);
        }
        for (auto& waiter : waiters) waiter(credential);
    };
    try {
        // Everything is captured by value because the thread may outlive both the caller's
        // arguments and the cache object. The captured `stop` also keeps the raw pointer given to
        // the plugin run valid.
        std::thread([finish, config, cluster, env, timeout = shared_->plugin_timeout, stop] {
            finish(run_exec_plugin(config, cluster, env, timeout, stop.get()));
        }).detach();
    } catch (const std::system_error& failure) {
        // When no thread can be started, the run still has to be taken off the list, or later
        // callers for this key would join it and wait forever.
        finish(make_error("cannot run credential plugin " + in_quotes(config.command) + ": " +
                          failure.what()));
    }
}

void ExecCredentialCache::stop_runs() {
    std::vector<std::shared_ptr<PluginStop>> running;
    {
        std::lock_guard lock(shared_->mutex);
        // The handles are copied so that the signals go out without the cache's lock. The call
        // does not wait for the runs: their waiters get the "was stopped" error later, from the
        // run's own thread.
        for (const auto& [key, stop] : shared_->stops) running.push_back(stop);
    }
    for (const auto& stop : running) stop->stop();
}

std::string ExecCredentialCache::key_of(const ExecConfig& config, const ExecClusterInfo& cluster) {
    std::string key = config.api_version + '\0' + config.command;
    // The separator keeps argument lists apart: "a", "b" and the single "ab" would otherwise give
    // the same key.
    for (const auto& arg : config.args) key += '\0' + arg;
    key += '\x01';
    for (const auto& var : config.env) key += var.name + '=' + var.value + '\0';
    // The cluster counts only when the plugin is told about it; without that, clusters with the
    // same plugin configuration share one credential.
    if (config.provide_cluster_info) key += '\x01' + cluster.server + '\0' + cluster.ca_pem;
    return key;
}

}  // namespace trelvik::kube
