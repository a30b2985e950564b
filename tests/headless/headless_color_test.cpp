// Colour of the headless text output on a real pseudo-terminal: on by default there, off when
// piped, with NO_COLOR or --color never, forced with --color always; names keep their colours.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "headless/line_output.hpp"
#include "support/files.hpp"
#include "support/spawn.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace trelvik {
namespace {

struct Ran {
    int exit_code = -1;
    std::string out;
};

// Runs the program with `args`, its standard output a terminal (`terminal`) or a file, with
// `vars` added to the environment (TERM is xterm).
Ran run(const std::vector<std::string>& args, bool terminal, const std::filesystem::path& dir,
        const std::vector<std::string>& vars = {}) {
    std::vector<std::string> argv = {TRELVIK_PROGRAM, "--headless"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The first of two entries of a name counts: the case's own come first.
    std::vector<std::string> env = vars;
    env.insert(env.end(), {"HOME=" + dir.string(), "XDG_DATA_HOME=" + (dir / "data").string(),
                           "TERM=xterm", "KUBECONFIG=" + (dir / "none").string()});
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.starts_with("ASAN_") || text.starts_with("UBSAN_") || text.starts_with("PATH="))
            env.push_back(text);
    }
    int master = -1, slave = -1;
    const std::filesystem::path out_file = dir / "out";
    testing::ChildStreams streams;
    streams.out = testing::StreamTo::path(out_file);
    if (terminal) {
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
        streams.out = testing::StreamTo::descriptor(slave);
        streams.close = {master};
    }
    const pid_t pid = testing::spawn_program(argv, env, streams);
    Ran ran;
    if (terminal) ::close(slave);
    if (pid < 0) return ran;
    if (terminal) {
        // Read until the terminal's last writer is gone (EIO).
        char buffer[4096];
        while (true) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) ran.out.append(buffer, size_t(n));
            else if (n < 0 && errno == EINTR) continue;
            else break;
        }
        ::close(master);
    }
    ran.exit_code = testing::wait_for_exit(pid);
    if (!terminal) ran.out = testing::read_file(out_file);
    return ran;
}

TEST(HeadlessColor, OnATerminalUnlessPipedOrTurnedOff) {
    testing::TempDir dir;
    std::ofstream(dir.path() / "app.log")
        << "2024-05-01T10:00:00.000000000Z INFO GET /api/orders 200 took 12ms\n"
           "2024-05-01T10:00:01.500000000Z ERROR POST /api/pay 500 connection timeout after 3000ms\n"
           "2024-05-01T10:00:02.000000000Z WARN Zahlung verzögert: timeout, retry 2 of 3\n";
    std::ofstream(dir.path() / "db.log")
        << "2024-05-01T10:00:00.500000000Z LOG:  checkpoint starting: time\n";
    const std::vector<std::string> args = {"--prefix", "--search", "time(out)?", "--search",
                                           "timeout after", (dir.path() / "app.log").string(),
                                           (dir.path() / "db.log").string()};
    // A terminal turns "\n" into "\r\n".
    const auto lines = [](std::string text) {
        for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
            text.erase(at, 1);
        return text;
    };

    const Ran colored = run(args, true, dir.path());
    ASSERT_EQ(colored.exit_code, 0) << colored.out;
    const std::string text = lines(colored.out);
    // Each file's name in one colour on every line, in time order; overlapping matches as one
    // highlight.
    const auto source = [&](const std::string& name) {
        const std::string path = (dir.path() / name).string();
        return "\x1b[" + std::string(name_color(path)) + "m" + path + "\x1b[0m ";
    };
    // A file's lines are printed as written, their timestamps included.
    EXPECT_EQ(text, source("app.log") + "2024-05-01T10:00:00.000000000Z INFO GET /api/orders 200 "
                                        "took 12ms\n" +
                        source("db.log") + "2024-05-01T10:00:00.500000000Z LOG:  checkpoint "
                                           "starting: \x1b[1;31mtime\x1b[0m\n" +
                        source("app.log") + "2024-05-01T10:00:01.500000000Z ERROR POST /api/pay "
                                            "500 connection \x1b[1;31mtimeout after\x1b[0m 3000ms\n" +
                        source("app.log") + "2024-05-01T10:00:02.000000000Z WARN Zahlung "
                                            "verzögert: \x1b[1;31mtimeout\x1b[0m, retry 2 of 3\n");
    EXPECT_EQ(lines(run(args, true, dir.path()).out), text);  // stable from run to run

    const Ran piped = run(args, false, dir.path());
    EXPECT_EQ(piped.out.find('\x1b'), std::string::npos) << piped.out;
    EXPECT_NE(piped.out.find("app.log 2024-05-01T10:00:01.500000000Z ERROR POST /api/pay 500 "
                             "connection timeout after 3000ms\n"),
              std::string::npos);
    struct Case {
        std::vector<std::string> more;
        bool terminal;
        std::vector<std::string> vars;
        bool colored;
    };
    const std::vector<Case> cases = {
        {{}, true, {"NO_COLOR=1"}, false},
        {{"--color", "never"}, true, {}, false},
        {{}, true, {"TERM=dumb"}, false},
        {{"--color=always"}, false, {}, true},
        {{"--color", "always"}, true, {"NO_COLOR=1"}, true},
        {{"-o", "raw"}, true, {}, false},
        {{"--json"}, true, {}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> all = c.more;
        all.insert(all.end(), args.begin(), args.end());
        const Ran ran = run(all, c.terminal, dir.path(), c.vars);
        EXPECT_EQ(ran.exit_code, 0);
        EXPECT_EQ(ran.out.find("\x1b[") != std::string::npos, c.colored)
            << (c.more.empty() ? c.vars.front() : c.more.front()) << ": " << ran.out;
    }
}

}  // namespace
}  // namespace trelvik
