// A --count over plain files is made as the files are read; over the same bytes
// compressed it goes through the readers and the processor. Both must agree on
// every line the reader cuts, repairs or splits, for every kind of search.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../sources_file/compress.hpp"
#include "headless/headless_run.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace trelvik {
namespace {

// Lines as real logs have them, with what the reader changes on the way in:
// CRLF ends, bytes that are not UTF-8, a run of NULs, a line over the reader's
// record size, a last line without its newline, and letters that fold to ASCII
// only without case (KELVIN SIGN, long s).
std::string tricky_log() {
    std::string log;
    log += "2024-05-01T10:00:00.000Z INFO  checkout started order=17 user=anna\n";
    log +=
        "2024-05-01T10:00:01.000Z ERROR payment failed: upstream timed out "
        "after 30s\r\n";
    log += "java.lang.IllegalStateException: upstream failed\n";
    log += "\tat com.shop.Payment.charge(Payment.java:88)\n";
    log += "\tat com.shop.Checkout.run(Checkout.java:41)\n";
    // This line's newline opens the next literal. Its "fatal:" matches a plain search for fatal
    // but not the pattern with a blank on both sides.
    log += R"({"ts":"2024-05-01T10:00:02Z","level":"error","msg":"fatal: disk full","node":"n-3"})";
    log +=
        "\n2024-05-01T10:00:03.000Z WARN  Bestellung übernommen, Lager "
        "\xff\xfe leer error \n";
    log += "2024-05-01T10:00:04.000Z INFO  binary ";
    // Built with a count because appending a literal would stop at the first NUL.
    log += std::string(40, '\0');
    // Two empty lines follow the tail, the second ended by CRLF, for the `^$` search.
    log += " tail 12 NUL bytes\n\n\r\n";
    // The literal is split after \xAA because a hex escape takes every hex digit that follows, and
    // the "e" of "elvin" is one.
    log +=
        "2024-05-01T10:00:05.000Z INFO  \xE2\x84\xAA"
        "elvin \xC5\xBF"
        "tatus FAILED ok\n";
    // The blanks around "error" let " (error|fatal|failed) " match here, more than 1,500 bytes
    // into the line.
    log += "2024-05-01T10:00:06.000Z DEBUG payload " + std::string(1536, 'x') + " error \n";
    // Grows to at least 1,053,576 bytes (1 MiB + 5000). Each 38-byte chunk repeats the searched
    // words, so wherever the line is cut, matches lie close to the cut.
    std::string huge = "2024-05-01T10:00:07.000Z INFO  dump ";
    while (huge.size() < (size_t(1) << 20) + 5000) huge += "chunk upstream error fatal 0123456789 ";
    log += huge + "\n";
    log +=
        "2024-05-01T10:00:08.000Z ERROR last line failed without its newline "
        "upstream";
    return log;
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Parses and runs the command line inside the test process. `args` is taken by value so that the
// strings behind `views` live until the run is over.
Outcome run(const testing::TempDir& dir, std::vector<std::string> args) {
    std::vector<std::string_view> views(args.begin(), args.end());
    Result<CommandLine> line = parse_command_line(views);
    // An ASSERT cannot be used in a function that returns a value. The default Outcome keeps
    // status -1, which no case expects.
    EXPECT_TRUE(line) << (line ? "" : line.error().to_string());
    if (!line) return {};
    // Every run in `dir` reuses these two files and truncates them on opening, so runs must follow
    // one another.
    const std::filesystem::path out = dir.path() / "out.txt";
    const std::filesystem::path err = dir.path() / "err.txt";
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::FILE* err_file = std::fopen(err.c_str(), "w");
    HeadlessEnv env;
    env.out_fd = out_fd;
    env.err = err_file;
    // The test never creates "none", which keeps the kubeconfig of the machine out of the run.
    env.service.kube_env = kube::EnvVars{{"KUBECONFIG", (dir.path() / "none").string()},
                                         {"HOME", dir.path().string()}};
    Outcome result;
    result.status = run_headless(std::get<HeadlessOptions>(*line), std::move(env));
    ::close(out_fd);
    // Closing flushes what stdio still buffers, so it has to come before err.txt is read.
    std::fclose(err_file);
    result.out = testing::read_file(out);
    result.err = testing::read_file(err);
    return result;
}

TEST(HeadlessCount, PlainFilesCountAsTheReadersDo) {
    testing::TempDir dir;
    const std::string log = tricky_log();
    const std::string other = "2024-05-01T11:00:00Z ERROR other service failed\nno newline";
    testing::write_file(dir.path() / "app.log", log);
    testing::write_file(dir.path() / "other.log", other);
    testing::write_file(dir.path() / "app.log.gz", testing::gzip(log));
    testing::write_file(dir.path() / "other.log.gz", testing::gzip(other));
    const std::string app = (dir.path() / "app.log").string();
    const std::string second = (dir.path() / "other.log").string();

    struct Case {
        const char* name;
        std::vector<std::string> searches;
        int status;
    };
    // The log holds no U+FFFD (EF BF BD) itself, so status 0 there shows that the reader put it
    // in. "KELVIN" likewise is found only by folding the KELVIN SIGN.
    const std::vector<Case> cases = {
        {"case-blind alternation", {"--ignore-case", "--search", " (error|fatal|failed) "}, 0},
        {"plain text", {"--plain", "upstream"}, 0},
        {"plain text without case", {"--ignore-case", "--plain", "KELVIN"}, 0},
        {"folded letters", {"--ignore-case", "--search", "kelvin status"}, 0},
        {"replaced bytes and NULs", {"--search", "\xEF\xBF\xBD"}, 0},
        {"anchors on cut lines", {"--search", "^$", "--search", "newline upstream$"}, 0},
        {"no literal to look for", {"--search", "^.{0,3}$", "--search", "[0-9]{5}"}, 0},
        {"several at once", {"--plain", "error", "--search", "at com\\.", "--plain", "fatal"}, 0},
        {"nothing matches", {"--plain", "no such text anywhere"}, 1},
    };
    for (const Case& c : cases) {
        // With two files, the unterminated last line of app.log is followed by other.log and must
        // not run into its first line.
        for (const bool two_files : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (two_files ? ", two files" : ""));
            std::vector<std::string> plain = {"--headless", "--count"};
            plain.insert(plain.end(), c.searches.begin(), c.searches.end());
            std::vector<std::string> compressed = plain;
            plain.push_back(app);
            compressed.push_back(app + ".gz");
            if (two_files) {
                plain.push_back(second);
                compressed.push_back(second + ".gz");
            }
            const Outcome direct = run(dir, plain);
            const Outcome piped = run(dir, compressed);
            // The runs are given different paths, so equal output also means that the counts name
            // no file.
            EXPECT_EQ(direct.out, piped.out);
            EXPECT_EQ(direct.status, c.status) << direct.err;
            EXPECT_EQ(piped.status, c.status) << piped.err;
            // Two empty outputs would be equal too; the tab shows that a count was printed, even
            // when nothing matches.
            EXPECT_NE(direct.out.find('\t'), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace trelvik
