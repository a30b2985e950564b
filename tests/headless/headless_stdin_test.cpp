// Standard input followed through a pipe: lines go out as they are written, Ctrl+C ends the run
// cleanly, and the spool file goes with it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace trelvik {
namespace {

TEST(HeadlessStdin, FollowedPipeEndsCleanlyOnInterrupt) {
    testing::TempDir dir;
    const std::filesystem::path out = dir.path() / "out";
    const std::filesystem::path spool_dir = dir.path() / "tmp";
    std::filesystem::create_directory(spool_dir);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    std::vector<std::string> argv = {TRELVIK_PROGRAM, "--headless", "--follow", "--prefix", "-"};
    std::vector<std::string> env = {"HOME=" + dir.path().string(), "TMPDIR=" + spool_dir.string(),
                                    "XDG_DATA_HOME=" + (dir.path() / "data").string(),
                                    "KUBECONFIG=" + (dir.path() / "none").string()};
    std::vector<char*> args, envp;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    for (auto& var : env) envp.push_back(var.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[0]);

    const auto write_line = [&](const std::string& line) {
        ASSERT_EQ(::write(pipe_fds[1], line.data(), line.size()), ssize_t(line.size()));
    };
    write_line("2024-05-01T10:00:00.000000000Z INFO Bestellung 17 übernommen\n");
    EXPECT_TRUE(testing::wait_until(
        [&] { return testing::read_file(out).find("übernommen") != std::string::npos; },
        std::chrono::seconds(30), std::chrono::milliseconds(20)));
    write_line("2024-05-01T10:00:01.000000000Z ERROR {\"msg\":\"payment failed\",\"code\":502}\n");
    EXPECT_TRUE(testing::wait_until(
        [&] { return testing::read_file(out).find("502") != std::string::npos; },
        std::chrono::seconds(30), std::chrono::milliseconds(20)));
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(pipe_fds[1]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testing::read_file(out),
              "stdin 2024-05-01T10:00:00.000000000Z INFO Bestellung 17 übernommen\n"
              "stdin 2024-05-01T10:00:01.000000000Z ERROR {\"msg\":\"payment failed\",\"code\":502}\n");
    EXPECT_TRUE(std::filesystem::is_empty(spool_dir));  // the spool went with the run
}

}  // namespace
}  // namespace trelvik
