#include "sources/line_assembler.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_on.hpp"
#include "support/log_capture.hpp"

namespace trelvik {
namespace {

using testing::block_on;

// An assembler sending into a channel of its own, which the test drains.
class LineAssemblerTest : public ::testing::Test {
protected:
    LineAssemblerTest() {
        auto [tx, rx] = make_channel<WorkerMsg>(WORKER_CHANNEL_CAPACITY);
        sender.emplace(std::move(tx));
        receiver.emplace(std::move(rx));
    }

    // Sends what `lines` gathered; whether the channel took it.
    bool send(LineAssembler& lines) {
        auto sent = block_on(*runtime, [lines = &lines, sender = &*sender] {
            return lines->send(*sender);
        });
        return sent.value_or(false);
    }

    // The lines received so far, as they were sent.
    std::vector<std::string> received() {
        std::vector<WorkerMsg> messages;
        receiver->try_receive_batch(messages, WORKER_CHANNEL_CAPACITY);
        std::vector<std::string> out;
        for (auto& message : messages) {
            const auto& batch = std::get<LogLines>(message);
            for (size_t i = 0; i < batch.size(); ++i) out.emplace_back(batch.line(i));
        }
        return out;
    }

    testing::LogCapture log;
    std::unique_ptr<Runtime> runtime = Runtime::create({.worker_threads = 1}).value();
    std::optional<WorkerSender> sender;
    std::optional<WorkerReceiver> receiver;
};

struct CutCase {
    const char* name;
    std::vector<std::string> reads;  // the bytes as they arrive, one read each
    std::vector<std::string> lines;  // after the reads and the end of the data
};

// However the bytes are split into reads, the lines are the same.
TEST_F(LineAssemblerTest, LinesDoNotDependOnHowTheBytesArrive) {
    const std::string ts = "2024-05-01T10:00:00.123456789Z ";
    const std::vector<CutCase> cases = {
        {"a line split inside its timestamp",
         {ts.substr(0, 12), ts.substr(12) + "GET /api/orders/17 200 4ms\n"},
         {ts + "GET /api/orders/17 200 4ms"}},
        {"CR and LF in different reads", {"INFO started\r", "\nINFO ready\r\n"},
         {"INFO started", "INFO ready"}},
        {"a character split between reads", {"WARN Zahlung f\xC3", "\xBCr 17 verz\xC3\xB6gert\n"},
         {"WARN Zahlung f\u00fcr 17 verz\u00f6gert"}},
        {"empty lines kept", {"{\"level\":\"info\"}\n\n", "\n\tat a.B.c(B.java:1)\n"},
         {"{\"level\":\"info\"}", "", "", "\tat a.B.c(B.java:1)"}},
        {"the held start of a line ends with the data",
         {"Exception in thread \"main\"\n\tat com.example.Main", ".run(Main.java:42)"},
         {"Exception in thread \"main\"", "\tat com.example.Main.run(Main.java:42)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineAssembler lines({.name = "case.log"});
        for (const auto& read : c.reads) lines.feed(read);
        lines.finish_partial();
        ASSERT_TRUE(send(lines));
        EXPECT_EQ(received(), c.lines);
    }
    EXPECT_EQ(log.count("WARN"), 0u);
}

// A sparse or binary file: its runs of NUL bytes, far longer than a record, come out as one
// replacement each with their length, also when the run spans reads or ends the data, and the
// stream is warned about once.
TEST_F(LineAssemblerTest, RunsOfNulBytesBecomeOneReplacementEach) {
    const std::string megabyte(size_t(1) << 20, '\0');
    LineAssembler lines({.name = "disk.img"});
    lines.feed("INFO before the hole " + megabyte);
    lines.feed(megabyte + megabyte + "\nINFO after the hole\n");
    lines.feed(std::string("\0\0\0", 3));
    lines.feed(megabyte);
    lines.finish_partial();
    ASSERT_TRUE(send(lines));
    EXPECT_EQ(received(), (std::vector<std::string>{
                              "INFO before the hole \uFFFD(3145728 NUL bytes)",
                              "INFO after the hole", "\uFFFD(1048579 NUL bytes)"}));
    EXPECT_EQ(log.count("NUL bytes in disk.img: replaced with U+FFFD"), 1u);
}

// A pod reader's filter sees each line repaired and parsed and may drop it; the warning about
// invalid UTF-8 comes once per stream and counts the lines that went out.
TEST_F(LineAssemblerTest, FilteredLinesAndOneWarningPerStream) {
    const std::string ts = "2024-05-01T10:00:00.000000000Z ";
    size_t parsed_stamps = 0;
    size_t delivered = 0;
    LineAssembler lines({.name = "pod/container web-1/app",
                         .kind = "container",
                         .source = LogSource::create("web-1", "app"),
                         .filter =
                             [&](std::string_view line, const ParsedLine& parsed) {
                                 parsed_stamps += parsed.timestamp.has_value();
                                 return line.find("replayed") == std::string_view::npos;
                             },
                         .on_sent = [&](size_t count) { delivered += count; }});
    lines.feed(ts + "ok\n" + ts + "replayed caf\xE9\n" + ts + "new caf\xE9\n" + ts + "more \xFF\n");
    ASSERT_TRUE(send(lines));

    EXPECT_EQ(received(), (std::vector<std::string>{ts + "ok", ts + "new caf\uFFFD",
                                                     ts + "more \uFFFD"}));
    EXPECT_EQ(parsed_stamps, 4u);
    EXPECT_EQ(delivered, 3u);
    EXPECT_EQ(log.count("WARN"), 1u);
    EXPECT_EQ(log.count("Invalid UTF-8 in line 2 of pod/container web-1/app: replaced the "
                        "invalid bytes with U+FFFD (not reported again for this container)"),
              1u);
}

// The channel closes only when the log is closing: the send fails, quietly, and the reader ends.
TEST_F(LineAssemblerTest, AClosedChannelEndsTheSendQuietly) {
    receiver.reset();
    size_t delivered = 0;
    LineAssembler lines({.name = "app.log", .on_sent = [&](size_t count) { delivered += count; }});
    lines.feed("INFO first\nINFO second\n");
    EXPECT_FALSE(send(lines));
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(log.count("ERROR"), 0u);
}

}  // namespace
}  // namespace trelvik
