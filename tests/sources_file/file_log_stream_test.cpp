#include "sources/file_log_stream.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "block_on.hpp"
#include "sources/kube_svc.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

std::vector<std::string> contents(const LogStreamData& stream) {
    std::vector<std::string> out;
    for (const auto& line : *stream.log_data->read()) out.emplace_back(line->content());
    return out;
}

void append(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(text.data(), std::streamsize(text.size()));
}

class FileLogStreamTest : public ::testing::Test {
protected:
    LogStreamData open(const std::filesystem::path& path) {
        return svc->get_file_log_stream(path, {}, [] {});
    }
    // Waits for the log to hold `expected`, and gives the reader time to reach the end of the
    // file behind it (it reads on at once; the next poll is 500 ms later).
    void expect_lines(const LogStreamData& stream, const std::vector<std::string>& expected) {
        const bool arrived = wait_until([&] { return contents(stream).size() >= expected.size(); });
        EXPECT_TRUE(arrived) << "only " << contents(stream).size() << " lines arrived";
        EXPECT_EQ(contents(stream), expected);
        std::this_thread::sleep_for(200ms);
    }

    testing::LogCapture log;
    testing::TempDir dir;
    std::shared_ptr<KubeSvc> svc = KubeSvc::create({.runtime = {.worker_threads = 2}}).value();
};

struct ReadCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
};

TEST_F(FileLogStreamTest, LinesAsTheyAreInTheFile) {
    const std::vector<ReadCase> cases = {
        {"plain", "one\ntwo\n", {"one", "two"}},
        {"CRLF endings lose the CR", "one\r\ntwo\r\n", {"one", "two"}},
        {"only one CR goes", "one\r\r\n", {"one\r"}},
        {"a last line without terminator", "one\ntwo", {"one", "two"}},
        {"empty lines before the end are kept", "one\n\n\ntwo\n", {"one", "", "", "two"}},
        {"a line longer than the read buffer", std::string(20000, 'x') + "\nshort\n",
         {std::string(20000, 'x'), "short"}},
        {"invalid UTF-8 is replaced, not dropped", "ok\nbad \xFF\xFE line\n\xE2\x82\nnext\n",
         {"ok", "bad \uFFFD\uFFFD line", "\uFFFD", "next"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.write(std::string("case-") + std::to_string(&c - cases.data()), c.text);
        auto stream = open(path);
        expect_lines(stream, c.lines);
    }
    EXPECT_EQ(log.count("Invalid UTF-8 in line 2 of "), 1u) << "one warning, for the first bad line";
}

TEST_F(FileLogStreamTest, FollowsAppendedLines) {
    const auto path = dir.write("app.log", "one\n");
    auto stream = open(path);
    expect_lines(stream, {"one"});
    append(path, "two\nthree\n");
    expect_lines(stream, {"one", "two", "three"});
}

// After the end of the file, the next empty line is the terminator of a line that was delivered
// while it was being written, and is dropped; later empty lines are kept.
TEST_F(FileLogStreamTest, TheFirstEmptyLineAfterTheEndOfTheFileIsDropped) {
    const auto path = dir.write("partial.log", "par");
    auto stream = open(path);
    expect_lines(stream, {"par"});
    append(path, "\nnext\n\nlast\n");
    expect_lines(stream, {"par", "next", "", "last"});

    const auto quirk = dir.write("quirk.log", "a\n");
    auto other = open(quirk);
    expect_lines(other, {"a"});
    append(quirk, "b\n\nc\n");  // a line with text does not end the rule
    expect_lines(other, {"a", "b", "c"});
}

TEST_F(FileLogStreamTest, AnEmptyFileIsFollowedUntilClosed) {
    const auto path = dir.write("empty.log", "");
    {
        auto stream = open(path);
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(contents(stream).empty());
        EXPECT_EQ(log.count("INFO [trelvik::kube_svc] src/sources/file_log_stream.cpp:"), 1u);
        EXPECT_EQ(log.count("Starting file stream"), 1u);
    }
    ASSERT_TRUE(wait_until([&] { return svc->runtime().live_tasks() == 0; }));
    EXPECT_EQ(log.count("Closing file stream"), 1u);
    EXPECT_EQ(log.count("Closing stream"), 1u);
    EXPECT_EQ(log.count("ERROR"), 0u);
}

TEST_F(FileLogStreamTest, AMissingFileGivesAnEmptyLogAndStopsItsReader) {
    {
        auto stream = open(dir.path() / "missing.log");
        ASSERT_TRUE(wait_until([&] { return stream.stop_sender.receiver_count() == 0; }));
        EXPECT_TRUE(contents(stream).empty());
    }
    ASSERT_TRUE(wait_until([&] { return svc->runtime().live_tasks() == 0; }));
    EXPECT_EQ(log.count("Starting file stream"), 1u);
    EXPECT_EQ(log.count("Closing file stream"), 0u);
    // Closing the log: no reader listens any more, the processor still gets Stop.
    EXPECT_EQ(log.count("ERROR [trelvik::kube_svc] src/sources/kube_svc.cpp:"), 1u);
    EXPECT_EQ(log.count("Failed to stop log stream: channel closed"), 1u);
    EXPECT_EQ(log.count("Closing stream"), 1u);
}

}  // namespace
}  // namespace trelvik
