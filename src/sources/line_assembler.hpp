#pragma once
// The one way from a reader's bytes to the processor, shared by the file and the pod readers:
// cutting the bytes into lines, repairing and parsing each line once, gathering the lines into
// `LogLines` batches and sending them into the log's channel.
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "processing/log_line.hpp"
#include "processing/worker_msg.hpp"

namespace trelvik {

// Above this many queued lines a throttled stream sends one line per pause.
inline constexpr size_t QUEUE_THROTTLE = 20000;
inline constexpr std::chrono::milliseconds QUEUE_THROTTLE_PAUSE{200};

// Whether a line goes out, asked with the line as it will be sent (repaired) and its parse.
using LineFilter = std::function<bool(std::string_view line, const ParsedLine& parsed)>;

struct LineAssemblerOptions {
    // The stream in the warning about invalid UTF-8: "line 7 of <name> ... for this <kind>".
    std::string name{};
    std::string kind = "file";
    Rc<LogSource> source{};  // the pod and container of every line; null for a file
    LineForm form = LineForm::Cluster;  // a pod's lines, or a file's
    LineFilter filter{};     // none: every line goes out
    // Above QUEUE_THROTTLE queued lines, send one line per QUEUE_THROTTLE_PAUSE, so that many
    // streams together stay below the channel's capacity.
    bool throttle = false;
    // Told how many lines each send delivered.
    std::function<void(size_t lines)> on_sent{};
};

// One stream's assembler; its reader task's only. A line ends with "\n", and one "\r" before it
// is dropped; the start of a line whose "\n" has not come yet is held for the next bytes. Bytes
// that are not UTF-8 are replaced by U+FFFD, and runs of NUL bytes by U+FFFD with their length
// (`NulCollapser`), with one warning per stream.
class LineAssembler {
public:
    explicit LineAssembler(LineAssemblerOptions options);

    // Adds the lines that `bytes` complete.
    void feed(std::string_view bytes);
    // The held start of a line is a whole line after all (the end of the data): adds it.
    // Returns whether a start of a line was held.
    bool finish_partial();
    // Forgets the held start of a line (the stream starts over).
    void clear_partial() {
        cutter_.clear();
        nuls_.clear();
    }
    // A new file (or a truncated one) is read from its start: nothing held, no end-of-file mark.
    void start_over() {
        cutter_.clear();
        nuls_.clear();
        end_of_file_ = false;
    }
    // A file is read from its start: its format is found anew, and the year of dates written
    // without one comes from its modification time.
    void read_file_from(int64_t modified) {
        batches_.read_anew(LineReading(options_.form, modified));
    }
    // The end of a file was reached with nothing held: the next line, when empty, is the
    // terminator of a line delivered while it was being written, and is dropped.
    void mark_end_of_file() { end_of_file_ = true; }

    // Sends the lines gathered so far, in order, waiting while the channel is full. False when
    // the channel is closed: it closes only when the log is closing, so the reader ends then,
    // quietly, and the lines not sent are dropped.
    asio::awaitable<bool> send(const WorkerSender& sender);

private:
    void add(std::string_view line, bool continuation);
    // Copies `bytes` into `without_nul_` with its runs of NUL bytes replaced (`NulCollapser`).
    void replace_nul_bytes(std::string_view bytes);

    LineAssemblerOptions options_;
    LineCutter cutter_;
    NulCollapser nuls_;
    LineBatches batches_;
    uint64_t lines_added_ = 0;
    bool end_of_file_ = false;
    bool warned_invalid_utf8_ = false;
    bool warned_nul_ = false;
    std::string without_nul_;  // a block with NUL bytes, replaced
};

}  // namespace trelvik
