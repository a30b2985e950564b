// Standard input through a pipe: followed, lines go out as they are written, Ctrl+C ends the run
// cleanly, and the spool file goes with it; a non-blocking pipe is read to its end.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/spawn.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace trelvik {
namespace {

// Starts the program with `arguments` reading `input` (whose writing end `input_writer` it does
// not keep) as its standard input and writing its standard output to `out`; its pid.
pid_t spawn_reading(int input, int input_writer, const std::vector<std::string>& arguments,
                    const std::filesystem::path& home, const std::filesystem::path& spool_dir,
                    const std::filesystem::path& out) {
    std::vector<std::string> argv = {TRELVIK_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::vector<std::string> env = testing::environment_with(
        {"HOME=" + home.string(), "TMPDIR=" + spool_dir.string(),
         "XDG_DATA_HOME=" + (home / "data").string(), "KUBECONFIG=" + (home / "none").string()});
    testing::ChildStreams streams;
    streams.in = testing::StreamTo::descriptor(input);
    streams.out = testing::StreamTo::path(out);
    streams.close = {input_writer};
    return testing::spawn_program(argv, env, streams);
}

TEST(HeadlessStdin, FollowedPipeEndsCleanlyOnInterrupt) {
    testing::TempDir dir;
    const std::filesystem::path out = dir.path() / "out";
    const std::filesystem::path spool_dir = dir.path() / "tmp";
    std::filesystem::create_directory(spool_dir);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = spawn_reading(pipe_fds[0], pipe_fds[1],
                                    {"--headless", "--follow", "--prefix", "-"}, dir.path(),
                                    spool_dir, out);
    ASSERT_GT(pid, 0);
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

// A launcher may hand over a non-blocking pipe: no data yet is not its end, and every line
// written later is read.
TEST(HeadlessStdin, NonBlockingPipeIsReadToItsEnd) {
    testing::TempDir dir;
    const std::filesystem::path out = dir.path() / "out";
    const std::filesystem::path spool_dir = dir.path() / "tmp";
    std::filesystem::create_directory(spool_dir);
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_NONBLOCK), 0);
    const pid_t pid =
        spawn_reading(pipe_fds[0], pipe_fds[1], {"--headless", "-"}, dir.path(), spool_dir, out);
    ASSERT_GT(pid, 0);
    ::close(pipe_fds[0]);
    // The program is reading (it made its spool) before anything is written.
    EXPECT_TRUE(testing::wait_until([&] { return !std::filesystem::is_empty(spool_dir); },
                                    std::chrono::seconds(30), std::chrono::milliseconds(10)));
    const std::string text =
        "2024-05-01T10:00:00Z INFO Bestellung 17 übernommen\n"
        "2024-05-01T10:00:01Z ERROR java.lang.IllegalStateException: timeout\n"
        "\tat com.example.pay.Client.call(Client.java:418)\n";
    ASSERT_EQ(::write(pipe_fds[1], text.data(), text.size()), ssize_t(text.size()));
    ::close(pipe_fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testing::read_file(out), text);
}

}  // namespace
}  // namespace trelvik
