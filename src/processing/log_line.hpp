#pragma once
// A raw log line's way into the processor: splitting it into timestamp and content, and the
// batch in which a reader hands its lines over, each checked for UTF-8 and parsed once.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/regex.hpp"
#include "base/time.hpp"
#include "processing/log_format.hpp"
#include "processing/log_data.hpp"

namespace trelvik {

// The timestamp the cluster puts in front of every line, and the rest of the line. Compiled
// once for the whole program.
extern const Regex LOG_LINE_PATTERN;
// The length of the cluster's timestamp: "2024-05-01T10:00:00.123456789Z".
inline constexpr size_t CLUSTER_TIMESTAMP_SIZE = 30;

// A line (well-formed UTF-8) split into its timestamp and content: the content is the text
// after the timestamp and one whitespace character when the line parses, else the whole line.
struct ParsedLine {
    std::optional<DateTime> timestamp;
    std::string_view content;
    // A later piece of a line longer than MAX_RECORD_BYTES: no timestamp of its own.
    bool continuation = false;
    Level level = Level::None;
};
// The cluster's form, with the level of the content read alone.
ParsedLine parse_log_line(std::string_view line);

// How a reader's lines are read: a pod's lines start with the cluster's timestamp, which is
// split off, and have their level read from the rest; a file's line is its own content, its
// time and level read by the file's format.
enum class LineForm : uint8_t { Cluster, File };

// The reading state of one source: its form, and the format its lines are read with.
struct LineReading {
    LineForm form = LineForm::Cluster;
    SourceFormat format;
    Level last_level = Level::None;  // for the later pieces of a long line

    explicit LineReading(LineForm line_form = LineForm::Cluster,
                         std::optional<int64_t> reference_secs = std::nullopt)
        : form(line_form), format(reference_secs) {}
    ParsedLine parse(std::string_view line, bool continuation);
};

// Lines of one source, in order, in one buffer: what a reader sends as one `LogLines` message.
// Every line is well-formed UTF-8 (bytes that are not are replaced by U+FFFD when it is added)
// and carries its parse, so the processor neither checks nor parses it again. Built by one
// reader, then moved through the channel to the processor.
class LogLines {
public:
    // A batch is sent once it holds this many lines or bytes; a longer line goes alone.
    static constexpr size_t MAX_LINES = 512;
    static constexpr size_t MAX_BYTES = 64 * 1024;

    LogLines() = default;
    explicit LogLines(Rc<LogSource> source) : source_(std::move(source)) {}

    // Adds a line (without its terminator), or a later piece of a long line, which is not
    // parsed, read as `reading` reads it (the cluster's form with no state when null).
    // Returns whether bytes had to be replaced.
    bool append(std::string_view line, bool continuation = false,
                LineReading* reading = nullptr);
    // Takes the last line out again.
    void pop_back();
    // Makes room for a full batch at once, so that its text is not copied as it grows.
    void reserve_full();
    // Moves the first `count` lines into a batch of their own.
    LogLines take_front(size_t count);

    bool full() const { return lines_.size() >= MAX_LINES || text_.size() >= MAX_BYTES; }
    bool empty() const { return lines_.empty(); }
    size_t size() const { return lines_.size(); }
    // The line as it was added (after repair).
    std::string_view line(size_t index) const {
        const Entry& e = lines_[index];
        return std::string_view(text_).substr(e.start, e.size);
    }
    // Its timestamp and content, as parse_log_line gives them.
    ParsedLine parsed(size_t index) const {
        const Entry& e = lines_[index];
        return {e.timestamp, line(index).substr(e.content_offset), e.continuation, e.level};
    }
    const Rc<LogSource>& source() const { return source_; }

private:
    struct Entry {
        std::optional<DateTime> timestamp;
        size_t start = 0;           // in text_
        size_t size = 0;
        size_t content_offset = 0;  // from the start of the line
        bool continuation = false;
        Level level = Level::None;
    };

    Rc<LogSource> source_;  // null: no pod and no container
    std::string text_;      // the lines back to back
    std::vector<Entry> lines_;
};

// Gathers a reader's lines into `LogLines` batches within their limits. One reader's.
class LineBatches {
public:
    explicit LineBatches(Rc<LogSource> source = {}, LineReading reading = LineReading())
        : source_(source), current_(std::move(source)), reading_(std::move(reading)) {}

    // Adds a line to the batch being filled (a new one when it is full). Returns whether bytes
    // had to be replaced.
    bool append(std::string_view line, bool continuation = false);
    // The lines added from now on are read this way.
    void read_anew(LineReading reading) { reading_ = std::move(reading); }
    // The batch that holds the line added last.
    const LogLines& current() const { return current_; }
    // Takes the line added last out again.
    void pop_back() { current_.pop_back(); }
    // The batches gathered so far, the last one possibly not full.
    std::vector<LogLines> take();

private:
    Rc<LogSource> source_;
    LogLines current_;
    std::vector<LogLines> ready_;
    LineReading reading_;
};

}  // namespace trelvik
