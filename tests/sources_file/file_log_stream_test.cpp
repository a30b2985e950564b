#include "sources/file_log_stream.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "block_on.hpp"
#include "sources/kube_svc.hpp"
#include "support/drain.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "svc_options.hpp"

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using testing::append_file;
using testing::two_workers;
using testing::wait_until;

// The reader on its own: it follows a real file into a channel that the test drains.
class FileReader {
public:
    FileReader(Runtime& runtime, std::filesystem::path path) {
        auto [sender, receiver] = make_channel<WorkerMsg>(WORKER_CHANNEL_CAPACITY);
        receiver_.emplace(std::move(receiver));
        runtime.spawn([path = std::move(path), stop = stop_.token(), sender = std::move(sender),
                       blocking = runtime.blocking_executor(), ends = ends_of_file_]() mutable {
            return follow_file(std::move(path), std::move(stop), std::move(sender), blocking,
                               [ends] { ++*ends; });
        });
    }
    ~FileReader() { stop_.request_stop(); }

    // Every line sent so far, once `count` lines arrived and the reader then reached the end of
    // the file (so that text appended next is read after the end-of-file mark was set).
    std::vector<std::string> lines_then_end(size_t count) {
        EXPECT_TRUE(wait_until([&] {
            drain();
            return lines_.size() >= count && *ends_of_file_ > ends_seen_;
        })) << "got "
            << lines_.size() << " lines";
        ends_seen_ = *ends_of_file_;
        return lines_;
    }

    // Drops the receiving end, as the processor does when the log closes.
    void close_channel() { receiver_.reset(); }

private:
    void drain() {
        testing::drain_lines(*receiver_, [&](const LogLines& lines, size_t i) {
            lines_.emplace_back(lines.line(i));
        });
    }

    StopSource stop_;
    std::optional<WorkerReceiver> receiver_;
    std::vector<std::string> lines_;
    // Shared with the reader, which may outlive this object by a moment.
    std::shared_ptr<std::atomic<int>> ends_of_file_ = std::make_shared<std::atomic<int>>(0);
    int ends_seen_ = 0;
};

class FileLogStreamTest : public ::testing::Test {
protected:
    testing::LogCapture log;
    testing::TempDir dir;
    std::unique_ptr<Runtime> runtime = Runtime::create({.worker_threads = 2}).value();
};

struct ReadCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
};

TEST_F(FileLogStreamTest, LinesAsTheyAreInTheFile) {
    std::string many_lines;
    for (int i = 0; i < 1500; ++i) many_lines += "line\n";
    const std::vector<ReadCase> cases = {
        {"plain", "one\ntwo\n", {"one", "two"}},
        {"CRLF endings lose the CR", "one\r\ntwo\r\n", {"one", "two"}},
        {"only one CR goes", "one\r\r\n", {"one\r"}},
        {"a last line without terminator", "one\ntwo", {"one", "two"}},
        {"empty lines before the end are kept", "one\n\n\ntwo\n", {"one", "", "", "two"}},
        {"a line longer than a read of the file",
         std::string(300000, 'x') + "\nshort\n",
         {std::string(300000, 'x'), "short"}},
        {"more lines than a batch holds", many_lines, std::vector<std::string>(1500, "line")},
        {"invalid UTF-8 is replaced, not dropped",
         "ok\nbad \xFF\xFE line\n\xE2\x82\nnext\n",
         {"ok", "bad \uFFFD\uFFFD line", "\uFFFD", "next"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileReader reader(*runtime, dir.write("case-" + std::to_string(&c - cases.data()), c.text));
        EXPECT_EQ(reader.lines_then_end(c.lines.size()), c.lines);
    }
    EXPECT_EQ(log.count("WARN [trelvik::kube_svc]"), 1u) << "one warning, for the first bad line";
    EXPECT_EQ(log.count("Invalid UTF-8 in line 2 of "), 1u);
}

TEST_F(FileLogStreamTest, FollowsAppendedLines) {
    const auto path = dir.write("app.log", "one\n");
    FileReader reader(*runtime, path);
    EXPECT_EQ(reader.lines_then_end(1), (std::vector<std::string>{"one"}));
    append_file(path, "two\nthree");
    EXPECT_EQ(reader.lines_then_end(3), (std::vector<std::string>{"one", "two", "three"}));
}

// After the end of the file, the next empty line is the terminator of a line that was delivered
// while it was being written, and is dropped; later empty lines are kept.
TEST_F(FileLogStreamTest, TheFirstEmptyLineAfterTheEndOfTheFileIsDropped) {
    const auto path = dir.write("partial.log", "par");
    FileReader reader(*runtime, path);
    EXPECT_EQ(reader.lines_then_end(1), (std::vector<std::string>{"par"}));
    append_file(path, "\nnext\n\nlast\n");
    EXPECT_EQ(reader.lines_then_end(4), (std::vector<std::string>{"par", "next", "", "last"}));

    const auto quirk = dir.write("quirk.log", "a\n");
    FileReader other(*runtime, quirk);
    EXPECT_EQ(other.lines_then_end(1), (std::vector<std::string>{"a"}));
    append_file(quirk, "b\n\nc\n");  // a line with text does not end the rule
    EXPECT_EQ(other.lines_then_end(3), (std::vector<std::string>{"a", "b", "c"}));
}

// The channel closes only when the log is closing: the reader ends at its next send, without an
// error and without waiting for the stop signal.
TEST_F(FileLogStreamTest, AClosedChannelEndsTheReader) {
    const auto path = dir.write("app.log", "2024-05-01T10:00:00.000000000Z INFO started\n");
    FileReader reader(*runtime, path);
    EXPECT_EQ(reader.lines_then_end(1).size(), 1u);
    reader.close_channel();
    append_file(path, "2024-05-01T10:00:01.000000000Z WARN caf\u00e9 slow\n");
    ASSERT_TRUE(wait_until([&] { return runtime->live_tasks() == 0; }));
    EXPECT_EQ(log.count("Closing file stream"), 1u);
    EXPECT_EQ(log.count("ERROR"), 0u);
}

std::vector<std::string> contents(const OpenLog& open) {
    const LogSnapshot log = open.snapshot();
    std::vector<std::string> out;
    for (const auto& line : log.all()) out.emplace_back(line->content());
    return out;
}

TEST_F(FileLogStreamTest, AFileOpensAsALogAndClosesWithIt) {
    auto svc = KubeSvc::create(two_workers()).value();
    const auto path = dir.write("app.log", "2024-05-01T10:00:00.000000000Z first\nsecond\n");
    {
        auto stream = svc->open_file_log(path, {}, [] {});
        ASSERT_TRUE(wait_until([&] { return contents(*stream).size() == 2; }));
        EXPECT_EQ(contents(*stream), (std::vector<std::string>{"first", "second"}));
        EXPECT_EQ(log.count("INFO [trelvik::kube_svc] src/sources/file_log_stream.cpp:"), 1u);
        EXPECT_EQ(log.count("Starting file stream"), 1u);
    }
    ASSERT_TRUE(wait_until([&] { return svc->runtime().live_tasks() == 0; }));
    EXPECT_EQ(log.count("Closing file stream"), 1u);
    EXPECT_EQ(log.count("Closing stream"), 1u);
    EXPECT_EQ(log.count("ERROR"), 0u);
}

struct RecordCase {
    const char* name;
    std::string line;      // in the file
    std::string content;   // of its record
    bool has_timestamp;
};

// Lines of every length keep their text and timestamp on their way to the records, also when
// their bytes had to be repaired.
TEST_F(FileLogStreamTest, RecordsKeepTheTextAndTimestampOfLongAndRepairedLines) {
    const std::string ts = "2024-05-01T10:00:00.123456789Z ";
    const std::string json = R"({"type":"order.updated","items":[)" + std::string(300, '7') + "]}";
    const std::string big(300000, 'q');
    const std::string frame = "\tat com.example.orders.OrderService.close(OrderService.java:42) " +
                              std::string(250, '.');
    const std::vector<RecordCase> cases = {
        {"short", ts + "INFO started", "INFO started", true},
        {"JSON over 200 bytes", ts + "INFO event " + json, "INFO event " + json, true},
        {"repaired, over 200 bytes", ts + "WARN caf\xE9 " + std::string(250, 'x'),
         "WARN caf\uFFFD " + std::string(250, 'x'), true},
        {"300 KB", ts + big, big, true},
        {"stack frame without timestamp", frame, frame, false},
        {"non-ASCII", ts + "\u8a02\u55b6 \u00fcber " + std::string(200, 'y'),
         "\u8a02\u55b6 \u00fcber " + std::string(200, 'y'), true},
    };
    std::string text;
    for (const auto& c : cases) text += c.line + "\n";
    auto svc = KubeSvc::create(two_workers()).value();
    auto stream = svc->open_file_log(dir.write("long.log", text), {}, [] {});
    ASSERT_TRUE(wait_until([&] { return stream->snapshot().all().size() == cases.size(); }));
    const LogSnapshot records = stream->snapshot();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto& record = records.all()[i];
        EXPECT_EQ(record->content(), cases[i].content);
        EXPECT_EQ(record->timestamp().has_value(), cases[i].has_timestamp);
        if (cases[i].has_timestamp) {
            EXPECT_EQ(to_rfc3339(*record->timestamp()), "2024-05-01T10:00:00.123456789Z");
        }
    }
}

TEST_F(FileLogStreamTest, AnEmptyFileIsFollowedUntilClosed) {
    auto svc = KubeSvc::create(two_workers()).value();
    {
        auto stream = svc->open_file_log(dir.write("empty.log", ""), {}, [] {});
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(contents(*stream).empty());
    }
    ASSERT_TRUE(wait_until([&] { return svc->runtime().live_tasks() == 0; }));
    EXPECT_EQ(log.count("Starting file stream"), 1u);
    EXPECT_EQ(log.count("Closing file stream"), 1u);
    EXPECT_EQ(log.count("ERROR"), 0u);
}

TEST_F(FileLogStreamTest, AMissingFileGivesAnEmptyLogAndStopsItsReader) {
    auto svc = KubeSvc::create(two_workers()).value();
    {
        auto stream = svc->open_file_log(dir.path() / "missing.log", {}, [] {});
        // The reader has ended; the processor runs until the log closes.
        ASSERT_TRUE(wait_until([&] { return svc->runtime().live_tasks() == 1; }));
        EXPECT_TRUE(contents(*stream).empty());
    }
    ASSERT_TRUE(wait_until([&] { return svc->runtime().live_tasks() == 0; }));
    EXPECT_EQ(log.count("Starting file stream"), 1u);
    EXPECT_EQ(log.count("Closing file stream"), 0u);
    // Closing the log: no reader listens any more, which is no failure; the processor still
    // hears the stop.
    EXPECT_EQ(log.count("ERROR [trelvik::kube_svc]"), 0u);
    EXPECT_EQ(log.count("Failed to stop log stream"), 0u);
    EXPECT_EQ(log.count("Closing stream"), 1u);
}

}  // namespace
}  // namespace trelvik
