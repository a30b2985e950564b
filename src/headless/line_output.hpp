#pragma once
// How a headless run writes a log's lines: as text (content, optionally after the timestamp and
// the line's source) or as JSON lines, into a buffer flushed to a file descriptor.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/regex.hpp"
#include "headless/command_line.hpp"
#include "processing/log_data.hpp"

namespace trelvik {

// What each line of the output shows besides its content.
struct LineFormat {
    OutputFormat format = OutputFormat::Text;
    bool timestamps = false;
    bool prefix = false;
    // The file a line without a source of its own came from (a run over one file); empty for
    // pods.
    std::string single_file;
    // The custom columns of the applied set, written as JSON fields by name.
    std::vector<std::string> columns;
    // Text: control characters of the content and the prefix shown escaped (the output is a
    // terminal, which would act on them).
    bool escape_controls = false;
    // Text: the content alone, as it came (-o raw): no timestamp, source or escaping.
    bool raw = false;
    // Text for a terminal: the source in stable colours (one per pod, container or file name)
    // and the matches of `highlights` in bold red, with ANSI escapes.
    bool color = false;
    std::vector<Regex> highlights = {};
    // The file standard input was spooled to, named "stdin" in the output.
    std::string stdin_file = {};
};

// The ANSI colour code ("31" to "36", "91" to "96") a name always gets.
std::string_view name_color(std::string_view name);

// A line's timestamp in RFC 3339 with nine fraction digits; "-" for a line without one.
std::string timestamp_text(const LogData& line);

// Appends one output line (with its "\n") for `line` to `out`. `searches` are the names of the
// searches that matched the line, for the JSON form.
void append_line(const LogData& line, const LineFormat& format,
                 std::span<const std::string_view> searches, std::string& out);

// Buffered writing to a file descriptor. A closed pipe (the reader went away, as `head` does)
// ends the writing quietly: later writes are dropped and `closed` tells.
class Output {
public:
    explicit Output(int fd) : fd_(fd) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { flush(); }

    // The buffer to append to; `flush_if_full` afterwards.
    std::string& buffer() { return buffer_; }
    void flush_if_full() {
        if (buffer_.size() >= FLUSH_AT) flush();
    }
    void flush();
    bool closed() const { return closed_; }
    // A write failure other than a closed pipe, as text; empty when none.
    const std::string& error() const { return error_; }

private:
    static constexpr size_t FLUSH_AT = 256 * 1024;
    int fd_;
    std::string buffer_;
    std::string error_;
    bool closed_ = false;
};

}  // namespace trelvik
