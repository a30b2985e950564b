#include "headless/line_output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text.hpp"
#include "base/time.hpp"

namespace trelvik {
namespace {

int fraction_digits(uint32_t nanos) {
    if (nanos == 0) return 0;
    if (nanos % 1'000'000 == 0) return 3;
    if (nanos % 1'000 == 0) return 6;
    return 9;
}

// "pod/container" for a pod's line, the file's name for a file's line; empty when unknown.
std::string_view source_text(const LogData& line, const LineFormat& format, std::string& scratch) {
    if (!line.pod().empty()) {
        scratch.assign(line.pod());
        scratch += '/';
        scratch += line.container();
        return scratch;
    }
    if (!line.file().empty()) return line.file();
    return format.single_file;
}

void append_text(const LogData& line, const LineFormat& format, std::string& out) {
    if (format.timestamps) {
        out += timestamp_text(line);
        out += ' ';
    }
    if (format.prefix) {
        std::string scratch;
        const std::string_view source = source_text(line, format, scratch);
        if (!source.empty()) {
            out += source;
            out += ' ';
        }
    }
    const LogText text = line.text();
    out += text.view();
    out += '\n';
}

void append_field(std::string_view name, std::string_view value, std::string& out) {
    if (out.back() != '{') out += ',';
    append_json_string(name, out);
    out += ':';
    append_json_string(value, out);
}

void append_json(const LogData& line, const LineFormat& format,
                 std::span<const std::string_view> searches, std::string& out) {
    out += '{';
    if (line.record_time()) append_field("timestamp", timestamp_text(line), out);
    if (!line.pod().empty()) {
        append_field("pod", line.pod(), out);
        append_field("container", line.container(), out);
    }
    if (!line.file().empty())
        append_field("file", line.file(), out);
    else if (line.pod().empty() && !format.single_file.empty())
        append_field("file", format.single_file, out);
    if (line.level() != Level::None) append_field("level", level_name(line.level()), out);
    const LogText text = line.text();
    append_field("content", text, out);
    // A later piece of a line too long for one record.
    if (line.continuation()) out += ",\"continuation\":true";
    if (!format.columns.empty()) {
        out += ",\"columns\":{";
        for (const std::string& name : format.columns) {
            const std::optional<std::string_view> value = line.column(name, text);
            if (!value) continue;
            append_field(name, *value, out);
        }
        out += '}';
    }
    out += ",\"searches\":[";
    for (size_t i = 0; i < searches.size(); ++i) {
        if (i > 0) out += ',';
        append_json_string(searches[i], out);
    }
    out += "]}\n";
}

}  // namespace

std::string timestamp_text(const LogData& line) {
    // A stack trace's lines have the time of the record they continue.
    const std::optional<DateTime> time = line.record_time();
    if (!time) return "-";
    return to_rfc3339(*time, fraction_digits(time->nanos));
}

void append_line(const LogData& line, const LineFormat& format,
                 std::span<const std::string_view> searches, std::string& out) {
    if (format.format == OutputFormat::Json)
        append_json(line, format, searches, out);
    else
        append_text(line, format, out);
}

void Output::flush() {
    size_t written = 0;
    while (!closed_ && written < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + written, buffer_.size() - written);
        if (n >= 0) {
            written += size_t(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EPIPE) error_ = std::strerror(errno);
        closed_ = true;
    }
    buffer_.clear();
}

}  // namespace trelvik
