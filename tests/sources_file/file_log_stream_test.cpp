#include "sources/file_log_stream.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/text.hpp"
#include "block_on.hpp"
#include "compress.hpp"
#include "sources/file_status.hpp"
#include "sources/kube_svc.hpp"
#include "support/drain.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "svc_options.hpp"
#include "support/line_text.hpp"

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using testing::append_file;
using testing::two_workers;
using testing::wait_until;

// The reader on its own: it follows a real file into a channel that the test drains.
class FileReader {
public:
    FileReader(Runtime& runtime, std::filesystem::path path, WriterDone writer_done = {})
        : status_(FileStatus::create({path.string()})) {
        auto [sender, receiver] = make_channel<WorkerMsg>(WORKER_CHANNEL_CAPACITY);
        receiver_.emplace(std::move(receiver));
        runtime.spawn([path = std::move(path), stop = stop_.token(), sender = std::move(sender),
                       blocking = runtime.blocking_executor(), ends = ends_of_file_,
                       status = status_->slot(0),
                       writer_done = std::move(writer_done)]() mutable {
            return follow_file(std::move(path), std::move(stop), std::move(sender), blocking,
                               [ends] { ++*ends; }, {}, std::move(status),
                               std::move(writer_done));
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

    // Waits until `expected.size()` lines were received, then until the reader has gone through
    // its file once more (so that a line read twice would have come), and compares.
    bool settles_at(const std::vector<std::string>& expected) {
        const bool enough = wait_until([&] {
            drain();
            return lines_.size() >= expected.size();
        });
        const int mark = *ends_of_file_;
        const bool again = wait_until([&] { return *ends_of_file_ > mark + 1; });
        drain();
        EXPECT_TRUE(enough && again) << "got " << lines_.size() << " lines";
        return lines_ == expected;
    }
    // For a reader that reads once (a compressed file): whether `count` lines or more arrived.
    bool settles_at_least(size_t count) {
        drain();
        return lines_.size() >= count;
    }
    const std::vector<std::string>& lines() const { return lines_; }
    // Whether each line received is a later piece of a long line.
    const std::vector<bool>& continuations() const { return continuations_; }
    FileStatusEntry status() const { return status_->snapshot().at(0); }
    int ends_of_file() const { return *ends_of_file_; }

    // Drops the receiving end, as the processor does when the log closes.
    void close_channel() { receiver_.reset(); }

private:
    void drain() {
        testing::drain_lines(*receiver_, [&](const LogLines& lines, size_t i) {
            lines_.emplace_back(lines.line(i));
            continuations_.push_back(lines.parsed(i).continuation);
        });
    }

    std::shared_ptr<FileStatus> status_;
    StopSource stop_;
    std::optional<WorkerReceiver> receiver_;
    std::vector<std::string> lines_;
    std::vector<bool> continuations_;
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
    for (const auto& line : log.all()) out.emplace_back(testing::content_of(*line));
    return out;
}

TEST_F(FileLogStreamTest, AFileOpensAsALogAndClosesWithIt) {
    auto svc = KubeSvc::create(two_workers()).value();
    const auto path = dir.write("app.log", "2024-05-01T10:00:00.000000000Z first\nsecond\n");
    {
        auto stream = svc->open_file_log(path, {}, [] {});
        ASSERT_TRUE(wait_until([&] { return contents(*stream).size() == 2; }));
        // A file's line is its content as written, timestamp and all.
        EXPECT_EQ(contents(*stream),
                  (std::vector<std::string>{"2024-05-01T10:00:00.000000000Z first", "second"}));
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
        {"short", ts + "INFO started", ts + "INFO started", true},
        {"JSON over 200 bytes", ts + "INFO event " + json, ts + "INFO event " + json, true},
        {"repaired, over 200 bytes", ts + "WARN caf\xE9 " + std::string(250, 'x'),
         ts + "WARN caf\uFFFD " + std::string(250, 'x'), true},
        {"300 KB", ts + big, ts + big, true},
        {"stack frame without timestamp", frame, frame, false},
        {"non-ASCII", ts + "\u8a02\u55b6 \u00fcber " + std::string(200, 'y'),
         ts + "\u8a02\u55b6 \u00fcber " + std::string(200, 'y'), true},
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
        EXPECT_EQ(testing::content_of(*record), cases[i].content);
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

// A missing path is waited for, told once; the file is read when it appears.
TEST_F(FileLogStreamTest, AMissingFileIsWaitedForAndReadWhenItAppears) {
    auto svc = KubeSvc::create(two_workers()).value();
    const auto path = dir.path() / "later.log";
    {
        auto stream = svc->open_file_log(path, {}, [] {});
        ASSERT_TRUE(wait_until([&] { return stream->source_status().idle; }));
        EXPECT_EQ(stream->source_status().files.at(0).state, FileState::Waiting);
        EXPECT_EQ(file_notice_text(stream->source_status().files.at(0)),
                  "Waiting for " + path.string() + " to appear");
        append_file(path, "2024-05-01T10:00:00.000000000Z first\n");
        ASSERT_TRUE(wait_until([&] { return contents(*stream).size() == 1; }));
        // Once the new file is read to its end, it is followed.
        EXPECT_TRUE(wait_until([&] {
            return stream->source_status().files.at(0).state == FileState::Following;
        }));
    }
    ASSERT_TRUE(wait_until([&] { return svc->runtime().live_tasks() == 0; }));
    EXPECT_EQ(log.count("does not exist; waiting for it to appear"), 1u);
    EXPECT_EQ(log.count("appeared; reading it from its start"), 1u);
    EXPECT_EQ(log.count("ERROR"), 0u);
    EXPECT_EQ(log.count("Closing file stream"), 1u);
}

// --- The path through rotation, bad input and compression ----------------------------------

namespace fs = std::filesystem;

// Lines long enough that the file the writer starts again is shorter than what was read.
const std::string OLD_LINE_1 = "2024-05-01T10:00:00.000000000Z INFO " + std::string(120, 'a');
const std::string OLD_LINE_2 = "2024-05-01T10:00:01.000000000Z INFO " + std::string(120, 'b');

struct RotationCase {
    const char* name;
    // Rotates the file at `path` the way a log rotator does; the new lines come after.
    std::function<void(const fs::path& path, FileReader& reader)> rotate;
    std::vector<std::string> extra_old;  // lines the old file got after the rotation
    const char* logged;  // the one info line the reader writes about it, {} for the path
};

// The text with its "{}" replaced by the path.
std::string about(std::string_view text, const fs::path& path) {
    std::string out(text);
    if (const size_t at = out.find("{}"); at != std::string::npos)
        out.replace(at, 2, path.string());
    return out;
}

TEST_F(FileLogStreamTest, FollowsThePathThroughRotation) {
    const std::vector<RotationCase> cases = {
        {"copy and truncate",
         [](const fs::path& path, FileReader&) {
             fs::copy_file(path, path.string() + ".1");
             fs::resize_file(path, 0);
         },
         {},
         "File {} was truncated; reading it again from its start"},
        {"rename and create, new lines before the next poll",
         [](const fs::path& path, FileReader&) { fs::rename(path, path.string() + ".1"); },
         {},
         "File {} was replaced (rotated); reading the new file from its start"},
        {"rename, the old file still written, then create",
         [](const fs::path& path, FileReader&) {
             fs::rename(path, path.string() + ".1");
             append_file(path.string() + ".1", "late\n");
         },
         {"late"},
         "File {} was replaced (rotated); reading the new file from its start"},
        {"removal, then a new file later",
         [&](const fs::path& path, FileReader& reader) {
             fs::remove(path);
             // Told once no new file came within a poll.
             ASSERT_TRUE(wait_until([&] {
                 return log.count(about("File {} was removed", path)) == 1;
             }));
             EXPECT_EQ(reader.status().state, FileState::Removed);
             EXPECT_EQ(file_notice_text(reader.status()),
                       "app.log was removed; watching " + path.string() + " for a new file");
         },
         {},
         "File {} was removed; watching its path for a new file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir folder;
        const fs::path path = folder.write("app.log", OLD_LINE_1 + "\n" + OLD_LINE_2 + "\n");
        FileReader reader(*runtime, path);
        std::vector<std::string> expected = {OLD_LINE_1, OLD_LINE_2};
        ASSERT_TRUE(reader.settles_at(expected));
        c.rotate(path, reader);
        append_file(path, "new 1\nnew 2\n");
        expected.insert(expected.end(), c.extra_old.begin(), c.extra_old.end());
        expected.insert(expected.end(), {"new 1", "new 2"});
        EXPECT_TRUE(reader.settles_at(expected)) << ::testing::PrintToString(reader.lines());
        append_file(path, "new 3\n");  // the new file is followed
        expected.push_back("new 3");
        EXPECT_TRUE(reader.settles_at(expected)) << ::testing::PrintToString(reader.lines());
        EXPECT_EQ(log.count(about(c.logged, path)), 1u);
        EXPECT_EQ(reader.status().state, FileState::Following);
    }
    EXPECT_EQ(log.count("ERROR"), 0u);
}

struct BadInputCase {
    const char* name;
    std::function<fs::path(const testing::TempDir& folder)> make;
    FileState state;
    const char* message;  // the status's message
    const char* logged;   // the one line logged about it, {} for the path
};

TEST_F(FileLogStreamTest, BadInputIsToldOnceAndKeptWatching) {
    const std::vector<BadInputCase> cases = {
        {"a directory",
         [](const testing::TempDir& folder) {
             fs::create_directory(folder.path() / "dir.log");
             return folder.path() / "dir.log";
         },
         FileState::Failed, "Is a directory", "Cannot read file {}: "},
        {"a FIFO",
         [](const testing::TempDir& folder) {
             const fs::path path = folder.path() / "fifo.log";
             EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
             return path;
         },
         FileState::Failed, "Not a regular file (a FIFO)", "Cannot read file {}: "},
        {"a device",
         [](const testing::TempDir&) { return fs::path("/dev/null"); },
         FileState::Failed, "Not a regular file (a character device)",
         "Cannot read file {}: "},
        {"a missing path",
         [](const testing::TempDir& folder) { return folder.path() / "none" / "app.log"; },
         FileState::Waiting, "", "File {} does not exist; waiting for it to appear"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir folder;
        const fs::path path = c.make(folder);
        const size_t before = log.count(about(c.logged, path));  // /dev/null is not new
        FileReader reader(*runtime, path);
        // Several polls, so that a line logged per poll would show.
        ASSERT_TRUE(wait_until([&] { return reader.ends_of_file() >= 3; }));
        EXPECT_EQ(reader.status().state, c.state);
        EXPECT_EQ(reader.status().message, c.message);
        EXPECT_EQ(log.count(about(c.logged, path)), before + 1);
        EXPECT_TRUE(reader.lines().empty());
    }
}

TEST_F(FileLogStreamTest, AnUnreadableFileIsToldOnce) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    const fs::path path = dir.write("secret.log", "hidden\n");
    fs::permissions(path, fs::perms::none);
    FileReader reader(*runtime, path);
    ASSERT_TRUE(wait_until([&] { return reader.ends_of_file() >= 3; }));
    EXPECT_EQ(reader.status().state, FileState::Failed);
    EXPECT_EQ(reader.status().message, "Permission denied");
    EXPECT_EQ(log.count("Cannot read file"), 1u);
    fs::permissions(path, fs::perms::owner_read);  // a fixed permission lets it be read
    EXPECT_TRUE(reader.settles_at({"hidden"}));
}

// Binary bytes come out as text with replacement characters; a line without a newline longer
// than a record comes out in records of at most MAX_RECORD_BYTES, the later ones marked.
TEST_F(FileLogStreamTest, BinaryFilesAndEndlessLinesBecomeBoundedRecords) {
    const std::string binary("\x7f" "ELF\x02\x01\x00\x00\xff\xfe\n\x00\x01", 13);
    FileReader bin(*runtime, dir.write("a.out", binary));
    EXPECT_TRUE(bin.settles_at({"\x7f" "ELF\x02\x01\uFFFD\uFFFD\uFFFD\uFFFD", "\uFFFD\x01"}))
        << ::testing::PrintToString(bin.lines());

    // 2.5 records of "é" (two bytes) after one byte: the cuts fall inside a character and move
    // back to its start.
    const std::string endless = "x" + [] {
        std::string text;
        for (size_t i = 0; i < MAX_RECORD_BYTES * 5 / 4; ++i) text += "\u00e9";
        return text;
    }();
    FileReader reader(*runtime, dir.write("endless.log", endless + "\nnext\n"));
    ASSERT_TRUE(wait_until([&] { return reader.settles_at_least(1) && reader.ends_of_file(); }));
    EXPECT_TRUE(reader.settles_at(reader.lines()));
    const auto& lines = reader.lines();
    ASSERT_EQ(lines.size(), 4u);
    std::string joined;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), MAX_RECORD_BYTES);
        EXPECT_TRUE(is_valid_utf8(lines[i])) << i;
        EXPECT_EQ(reader.continuations()[i], i > 0) << i;
        joined += lines[i];
    }
    EXPECT_EQ(joined, endless);
    EXPECT_EQ(lines.back(), "next");
    EXPECT_FALSE(reader.continuations().back());
}

using testing::gzip;
using testing::zstd;

struct CompressedCase {
    const char* name;
    std::string file;
    size_t lines;          // lines read before the end or the fault
    FileState state;
    const char* message;   // the start of the status's message
};

TEST_F(FileLogStreamTest, CompressedFilesAreReadOnceToTheirEnd) {
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "2024-05-01T10:00:00.000000000Z {\"n\":" + std::to_string(i) +
                ",\"msg\":\"caf\u00e9\"}\n";
    std::string corrupt = gzip(text);
    corrupt.resize(corrupt.size() * 2 / 3);
    const std::vector<CompressedCase> cases = {
        {"gzip", gzip(text), 3000, FileState::Complete, ""},
        {"zstd", zstd(text), 3000, FileState::Complete, ""},
        {"a cut gzip archive", corrupt, 0, FileState::Failed, "the gzip data ends early"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.write(std::string("log.") + c.name, c.file);
        FileReader reader(*runtime, path);
        ASSERT_TRUE(wait_until([&] {
            const FileState state = reader.status().state;
            return state == FileState::Complete || state == FileState::Failed;
        }));
        ASSERT_TRUE(wait_until([&] { return reader.settles_at_least(c.lines); }));
        EXPECT_EQ(reader.status().state, c.state);
        EXPECT_TRUE(reader.status().message.starts_with(c.message)) << reader.status().message;
        const auto& lines = reader.lines();
        EXPECT_TRUE(text.starts_with(lines.empty() ? std::string() : lines.front()));
        if (c.state == FileState::Complete) {
            EXPECT_EQ(lines.size(), c.lines);
        } else {
            EXPECT_GT(lines.size(), 0u);
            EXPECT_LT(lines.size(), 3000u);
        }
        EXPECT_EQ(log.count("Cannot read file " + path.string()), c.state == FileState::Failed);
    }
}

// A file whose writer tells its end (standard input copied to a file) is followed while it is
// written and ends once its writer has finished: every line written before the end arrives, the
// last ones written a moment before it too, and the end is told once.
TEST_F(FileLogStreamTest, AFileWhoseWriterEndsIsReadToThatEnd) {
    std::vector<std::string> written;
    for (int i = 0; i < 1200; ++i) {
        if (i % 7 == 3)
            written.push_back("2024-05-01T10:00:00Z {\"n\":" + std::to_string(i) +
                              ",\"msg\":\"r\u00e9ponse " + std::string(1100, 'x') + "\"}");
        else if (i % 5 == 0)
            written.push_back("\tat com.example.Handler.run(Handler.java:" + std::to_string(i) + ")");
        else
            written.push_back("2024-05-01T10:00:00Z INFO request " + std::to_string(i) + " ✓");
    }
    struct EndCase {
        const char* name;
        size_t lines;  // written before the end
    };
    for (const EndCase& c : {EndCase{"a pipe that carried lines", written.size()},
                             EndCase{"a pipe closed at once", 0}}) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.write(std::string("stdin-") + std::to_string(c.lines), "");
        auto done = std::make_shared<std::atomic<bool>>(false);
        FileReader reader(*runtime, path, done);
        // Written in pieces while the reader follows, then the end, with no pause before it.
        for (size_t i = 0; i < c.lines; i += 100) {
            std::string piece;
            for (size_t j = i; j < std::min(c.lines, i + 100); ++j) piece += written[j] + "\n";
            append_file(path, piece);
        }
        done->store(true);
        ASSERT_TRUE(wait_until([&] { return reader.status().state == FileState::Ended; }));
        // Compared joined: a line caught half-written arrives in two parts.
        std::string expected, joined;
        for (size_t i = 0; i < c.lines; ++i) expected += written[i];
        ASSERT_TRUE(wait_until([&] {
            (void)reader.settles_at_least(0);
            joined.clear();
            for (const std::string& line : reader.lines()) joined += line;
            return joined.size() >= expected.size();
        }));
        EXPECT_TRUE(joined == expected) << "the lines differ";
        EXPECT_GE(reader.lines().size(), c.lines);
        EXPECT_EQ(file_notice_text(reader.status()), path.filename().string() +
                                                         " ended: its writer closed it");
        EXPECT_EQ(log.count("File " + path.string() + " ended: its writer closed it"), 1u);
    }
}

// A writer appends lines as fast as it can and rotates the file both ways while the reader
// follows it: every byte written arrives once, in order. Lines are compared joined, as a line
// caught half-written at the end of the file arrives in two parts. Before a copy-and-truncate
// the writer lets the reader catch up: what is written between the copy and the truncation is
// in the copy only, which is how that kind of rotation is.
TEST_F(FileLogStreamTest, AWriterRotatingWhileTheReaderFollowsLosesNothing) {
    const fs::path path = dir.path() / "busy.log";
    testing::write_file(path, "");
    FileReader reader(*runtime, path);
    std::atomic<size_t> received{0};
    std::atomic<size_t> total{0};  // set when the writer is done
    std::string written;           // read after the writer is joined
    std::thread writer([&] {
        std::string local;
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        for (int round = 0; round < 8; ++round) {
            for (int i = 0; i < 1500; ++i) {
                const std::string line =
                    "2024-05-01T10:00:00.000000000Z r" + std::to_string(round) + " line " +
                    std::to_string(i) + (i % 97 == 0 ? std::string(1500, 'x') : "") + "\n";
                ASSERT_EQ(::write(fd, line.data(), line.size()), ssize_t(line.size()));
                local += line.substr(0, line.size() - 1);
            }
            const std::string rotated = path.string() + "." + std::to_string(round);
            if (round % 2 == 0) {
                ::close(fd);
                fs::rename(path, rotated);
                fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            } else {
                ASSERT_TRUE(wait_until([&] { return received.load() == local.size(); }));
                fs::copy_file(path, rotated);
                fs::resize_file(path, 0);
            }
        }
        ::close(fd);
        total = local.size();
        written = std::move(local);
    });
    std::string joined;
    size_t seen = 0;
    const bool done = wait_until(
        [&] {
            (void)reader.settles_at_least(0);
            for (; seen < reader.lines().size(); ++seen) joined += reader.lines()[seen];
            received = joined.size();
            return total.load() > 0 && joined.size() >= total.load();
        },
        std::chrono::seconds(120));
    writer.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(joined.size(), written.size());
    EXPECT_TRUE(joined == written) << "the lines differ";
    EXPECT_EQ(log.count("ERROR"), 0u);
}

// Several files merge by their timestamps; a line without one stays after the line before it
// in its own file; equal timestamps go in the files' order, whichever file was read first.
TEST_F(FileLogStreamTest, SeveralFilesMergeIntoOneLog) {
    auto svc = KubeSvc::create(two_workers()).value();
    const auto a = dir.write("a.log",
                             "2024-05-01T10:00:00.000000000Z a1\n"
                             "2024-05-01T10:00:02.000000000Z a2\n"
                             "  at a2 trace\n");
    const auto b = dir.write("b.log",
                             "2024-05-01T10:00:01.000000000Z b1\n"
                             "2024-05-01T10:00:02.000000000Z b2\n");
    const auto c = dir.write("c.log", "2024-05-01T10:00:03.000000000Z c1\n");
    LogSetup setup;
    auto stream = svc->open_file_log(std::vector<fs::path>{b, a, c}, std::move(setup));
    ASSERT_TRUE(wait_until([&] { return contents(*stream).size() == 6; }));
    EXPECT_EQ(contents(*stream), (std::vector<std::string>{
                                     "2024-05-01T10:00:00.000000000Z a1",
                                     "2024-05-01T10:00:01.000000000Z b1",
                                     "2024-05-01T10:00:02.000000000Z b2",
                                     "2024-05-01T10:00:02.000000000Z a2",
                                     "  at a2 trace",
                                     "2024-05-01T10:00:03.000000000Z c1",
                                 }));
    const LogSnapshot log = stream->snapshot();
    ASSERT_EQ(log.files().size(), 3u);
    for (const auto& line : log.all()) EXPECT_FALSE(line->file().empty());
}

}  // namespace
}  // namespace trelvik
