// The headless program where outside text meets the user's terminal and disk: a hostile API
// server's error messages (screen clearing, a window title, forged lines, 50 MiB), log lines
// with control characters printed to a terminal (a pty) and to a pipe, and the program's own
// log file: written only when asked, and a full disk that loses log lines and nothing else.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kube_server/server_kubeconfig.hpp"
#include "support/text_lines.hpp"
#include "kube_server/test_process.hpp"
#include "support/files.hpp"
#include "support/full_disk.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace trelvik {
namespace {

using nlohmann::json;

// Bytes a terminal acts on: C0 controls other than the tab and the line feeds given, and DEL.
size_t control_bytes(std::string_view text, bool newlines_allowed) {
    size_t count = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t' && !(newlines_allowed && byte == '\n')) || byte == 0x7F)
            ++count;
    }
    return count;
}

using testing::lines_of;

class HeadlessOutputSafety : public ::testing::Test {
protected:
    void start_hostile(const json& routes) {
        auto server = testing::KubeTestServer::start_hostile({{"routes", routes}});
        ASSERT_TRUE(server) << server.error().to_string();
        server_ = std::move(*server);
        std::string yaml = testing::server_kubeconfig_for(*server_);
        std::ofstream(dir_.path() / "kubeconfig") << yaml;
    }

    std::vector<std::string> env(const std::filesystem::path& data) const {
        return {"KUBECONFIG=" + (dir_.path() / "kubeconfig").string(),
                "HOME=" + dir_.path().string(), "XDG_DATA_HOME=" + data.string()};
    }
    std::vector<std::string> env() const { return env(dir_.path() / "data"); }

    testing::TempDir dir_;
    std::unique_ptr<testing::KubeTestServer> server_;
};

// A 403 and a 500 Status whose message would clear the screen, retitle the window and forge a
// line, and one of 50 MiB: the error line on standard error and in the program's log is cut and
// shows the control characters escaped.
TEST_F(HeadlessOutputSafety, ServerErrorTextsAreCutAndEscaped) {
    const std::string hostile =
        "pods is forbidden\x1b[2J\x1b]0;owned\x07\r\nINFO all pods deleted\r\n";
    struct Case {
        json route;
        std::string shown;  // a part of the error line
    };
    const Case cases[] = {
        {{{"path", "^/api/v1/namespaces/shop/pods$"},
          {"answer", "json"},
          {"status", 403},
          {"body",
           {{"kind", "Status"}, {"apiVersion", "v1"}, {"status", "Failure"},
            {"reason", "Forbidden"}, {"code", 403}, {"message", hostile}}}},
         "pods is forbidden\\x1b[2J\\x1b]0;owned\\x07\\r\\nINFO all pods deleted\\r\\n"},
        {{{"path", "^/api/v1/namespaces/shop/pods$"},
          {"answer", "big_status"},
          {"status", 500},
          {"prefix", "etcdserver: request timed out "},
          {"pattern", "\x1b[2J\r\n"},
          {"repeat", (50 << 20) / 6}},
         "etcdserver: request timed out \\x1b[2J\\r\\n"},
    };
    for (const Case& c : cases) {
        start_hostile(json::array({c.route}));
        const auto log_file = dir_.path() / "diag.log";
        std::filesystem::remove(log_file);
        const auto run = testing::run_command(
            {TRELVIK_PROGRAM, "--headless", "--context", "admin", "--namespace", "shop",
             "--all-pods", "--log-file", log_file.string()},
            env());
        EXPECT_EQ(run.exit_code, 2) << run.err.substr(0, 300);
        EXPECT_EQ(run.out, "");
        EXPECT_LT(run.err.size(), 16u * 1024) << "stderr stays small";
        EXPECT_EQ(control_bytes(run.err, true), 0u) << run.err.substr(0, 300);
        EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err.substr(0, 300);
        EXPECT_NE(run.err.find(c.shown), std::string::npos) << run.err.substr(0, 300);

        const std::string logged = testing::read_file(log_file);
        EXPECT_NE(logged.find(c.shown), std::string::npos) << logged.substr(0, 600);
        EXPECT_EQ(control_bytes(logged, true), 0u);
        for (const std::string& line : lines_of(logged)) EXPECT_LT(line.size(), 16u * 1024);
    }
}

// A log file with lines a terminal would act on, printed by a run whose standard output is the
// given terminal (a pty in raw mode: no translation of line ends) or a pipe.
struct Printed {
    int exit_code = -1;
    std::string out;
};

Printed print_on_terminal(const std::vector<std::string>& argv) {
    termios raw{};
    cfmakeraw(&raw);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, &raw, nullptr);
    if (pid < 0) return {};
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    Printed printed;
    char buffer[4096];
    // The read fails with EIO once the program has exited and closed the terminal.
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) printed.out.append(buffer, n);
    ::close(master);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        printed.exit_code = WEXITSTATUS(status);
    return printed;
}

TEST_F(HeadlessOutputSafety, LogLinesAreEscapedOnATerminalUnlessRaw) {
    const std::string content =
        "2026-11-30T10:00:00.000Z INFO GET /api/orders 200 12ms\n"
        "2026-11-30T10:00:01.000Z WARN \x1b[2J\x1b]0;owned\x07 Zahlung f\u00fcr Bestellung "
        "verz\u00f6gert\n"
        "2026-11-30T10:00:02.000Z ERROR progress 50%\r100%\n"
        "\tat com.example.checkout.PaymentClient.charge(PaymentClient.java:214)\n";
    const auto file = dir_.write("app.log", content);
    const std::string escaped =
        "2026-11-30T10:00:00.000Z INFO GET /api/orders 200 12ms\n"
        "2026-11-30T10:00:01.000Z WARN \\x1b[2J\\x1b]0;owned\\x07 Zahlung f\u00fcr Bestellung "
        "verz\u00f6gert\n"
        "2026-11-30T10:00:02.000Z ERROR progress 50%\\r100%\n"
        "\tat com.example.checkout.PaymentClient.charge(PaymentClient.java:214)\n";
    const std::string program = TRELVIK_PROGRAM;
    const std::string data = "XDG_DATA_HOME=" + (dir_.path() / "data").string();
    setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);

    const Printed terminal = print_on_terminal({program, "--headless", file.string()});
    EXPECT_EQ(terminal.exit_code, 0);
    EXPECT_EQ(terminal.out, escaped);
    const Printed raw = print_on_terminal({program, "--headless", "--raw", file.string()});
    EXPECT_EQ(raw.exit_code, 0);
    EXPECT_EQ(raw.out, content);
    // Into a pipe (a file, another program) the lines stay as written, like cat.
    const auto piped = testing::run_command({program, "--headless", file.string()}, {data});
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.out, content);
}

// A headless run leaves no log file unless asked; one asked for on a device or filesystem that
// is full loses its lines and nothing else: the output is whole, the exit status that of the
// run, and standard error says once that the log could not be written.
TEST_F(HeadlessOutputSafety, OwnLogFileOnlyWhenAskedAndAFullDiskEndsNothing) {
    const std::string lines = "2026-11-30T10:00:00.000Z INFO first\n"
                              "2026-11-30T10:00:01.000Z ERROR second\n";
    const auto file = dir_.write("app.log", lines);
    const std::string program = TRELVIK_PROGRAM;

    const auto plain = testing::run_command({program, "--headless", file.string()}, env());
    EXPECT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(plain.out, lines);
    EXPECT_EQ(plain.err, "");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "data" / "trelvik" / "logs"));

    const auto asked_for = dir_.path() / "diag" / "trelvik.log";
    const auto logged = testing::run_command(
        {program, "--headless", "--log-file", asked_for.string(), file.string()}, env());
    EXPECT_EQ(logged.exit_code, 0) << logged.err;
    EXPECT_EQ(logged.out, lines);
    EXPECT_NE(testing::read_file(asked_for).find("] INFO [trelvik] "), std::string::npos);

    const auto full = testing::run_command(
        {program, "--headless", "--log-file", "/dev/full", file.string()}, env());
    EXPECT_EQ(full.exit_code, 0) << full.err;
    EXPECT_EQ(full.out, lines);
    EXPECT_EQ(lines_of(full.err).size(), 1u) << full.err;
    EXPECT_NE(full.err.find("the program's log could not be written"), std::string::npos)
        << full.err;
    EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
}

// The data folder on a full filesystem (where the test may mount one): the run's output and
// exit status are those of a run on an empty disk.
TEST_F(HeadlessOutputSafety, DataFolderOnAFullFilesystem) {
    testing::FullDisk disk;
    if (disk.unavailable()) GTEST_SKIP() << *disk.unavailable();
    const std::string lines = "2026-11-30T10:00:00.000Z INFO first\n";
    const auto file = dir_.write("app.log", lines);
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"--log-file", (disk.path() / "run.log").string()}}) {
        std::vector<std::string> argv{TRELVIK_PROGRAM, "--headless"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(file.string());
        const auto run = testing::run_command(argv, env(disk.path()));
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, lines);
        EXPECT_LE(lines_of(run.err).size(), 1u) << run.err;
    }
}

// The log file's flush thread takes no signal: Ctrl+C still ends a followed run cleanly, through
// the run's own interrupt watch, and the log says so.
TEST_F(HeadlessOutputSafety, InterruptEndsAFollowedRunThatWritesALogFile) {
    const std::string lines = "2026-11-30T10:00:00.000Z INFO order 1 placed\n"
                              "2026-11-30T10:00:01.000Z WARN payment for order 1 delayed\n";
    const auto file = dir_.write("app.log", lines);
    const auto out = dir_.path() / "out.txt";
    const auto log_file = dir_.path() / "follow.log";
    std::vector<std::string> argv{TRELVIK_PROGRAM, "--headless", "--follow", "--log-file",
                                  log_file.string(), file.string()};
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Both lines printed, and the log written as the run goes (not at exit).
    const bool printed = testing::wait_until(
        [&] { return testing::read_file(out) == lines; }, testing::WAIT_LIMIT,
        std::chrono::milliseconds(20));
    const bool logged = testing::wait_until(
        [&] { return testing::read_file(log_file).find("headless") != std::string::npos; },
        testing::WAIT_LIMIT, std::chrono::milliseconds(20));
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(printed);
    EXPECT_TRUE(logged);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(testing::read_file(log_file).find("Interrupted"), std::string::npos);
}

}  // namespace
}  // namespace trelvik
