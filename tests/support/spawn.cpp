/*
 * Builds a child's environment, starts the child with posix_spawn and collects its exit status.
 * Its streams are set up by a list of file actions, which run in the child in the order they were
 * added.
 */
#include "support/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>

extern char** environ;

namespace trelvik::testing {
namespace {

// Keeps the "=" so that names match only in full: "PATH=/bin" gives "PATH=", which differs from
// "PATHEXT=".
std::string name_of(const std::string& variable) {
    return variable.substr(0, variable.find('=') + 1);
}

// A descriptor wins over a file; with neither, no action is added and the child inherits the
// stream.
void add_output(posix_spawn_file_actions_t& actions, int target, const StreamTo& to) {
    if (to.fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, to.fd, target);
    else if (!to.file.empty())
        posix_spawn_file_actions_addopen(&actions, target, to.file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

}  // namespace

std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const bool replaced = std::ranges::any_of(
            overrides, [&](const std::string& o) { return name_of(o) == name_of(text); });
        if (!replaced) env.push_back(text);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

pid_t spawn_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const ChildStreams& streams) {
    std::vector<char*> args, envp;
    // The pointers borrow from `argv` and `env`, which outlive the call; posix_spawn does not
    // modify the strings.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (const std::string& var : env) envp.push_back(const_cast<char*>(var.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams.in.fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, streams.in.fd, 0);
    else
        posix_spawn_file_actions_addopen(
            &actions, 0, streams.in.file.empty() ? "/dev/null" : streams.in.file.c_str(),
            O_RDONLY, 0);
    add_output(actions, 1, streams.out);
    add_output(actions, 2, streams.err);
    // Closed last, so a descriptor listed here can still be the source of a dup2 above.
    for (int fd : streams.close) posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid = -1;
    // Failure comes back as a nonzero return value, and `pid` is then unspecified, hence the
    // reset.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_for_exit(pid_t pid) {
    int status = 0;
    // Waiting also reaps the child, so a second call for the same pid gives -1.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace trelvik::testing
