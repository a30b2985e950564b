/*
 * Turns a log line into output bytes, as text or as one JSON object, and writes the gathered bytes
 * to a descriptor. append_line picks the form, and the helpers under it only append to the
 * caller's string, so several lines can collect before a write. Outside raw mode, text output
 * passes log text through append_text_of, while colour codes go around it directly. Output::flush
 * then empties the buffer, whether or not the write succeeded.
 */
#include "headless/line_output.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/text.hpp"
#include "base/time.hpp"

namespace trelvik {
namespace {

// "pod/container" for a pod's line, the file's name for a file's line; empty when unknown.
std::string_view source_text(const LogData& line, const LineFormat& format, std::string& scratch) {
    // The joined name is built in the caller's `scratch`, so the view returned here holds only
    // while that string lives unchanged.
    if (!line.pod().empty()) {
        scratch.assign(line.pod());
        scratch += '/';
        scratch += line.container();
        return scratch;
    }
    if (!line.file().empty()) return line.file() == format.stdin_file ? "stdin" : line.file();
    return format.single_file;
}

void append_text_of(std::string_view text, const LineFormat& format, std::string& out) {
    if (format.escape_controls)
        append_terminal_safe(text, out);
    else
        out += text;
}

constexpr std::string_view RESET = "\x1b[0m";
constexpr std::string_view MATCH = "\x1b[1;31m";

void append_colored(std::string_view text, std::string_view color, const LineFormat& format,
                    std::string& out) {
    // The colour codes bypass append_text_of: escaping them would print them instead of switching
    // the colour. For the colour "31" the result is "\x1b[31m", the text, then "\x1b[0m".
    out += "\x1b[";
    out += color;
    out += 'm';
    append_text_of(text, format, out);
    out += RESET;
}

// The source with its parts in their colours: "pod/container", or the file.
void append_colored_source(const LogData& line, std::string_view source, const LineFormat& format,
                           std::string& out) {
    if (line.pod().empty()) {
        append_colored(source, name_color(source), format, out);
        return;
    }
    // Pod and container are coloured by their own names, so a container name keeps its colour
    // across pods. The slash stays uncoloured.
    const std::string_view pod = line.pod();
    append_colored(pod, name_color(pod), format, out);
    out += '/';
    append_colored(line.container(), name_color(line.container()), format, out);
}

// The content with every match of the searches in the match colour; overlapping matches
// merge.
void append_highlighted(std::string_view text, const LineFormat& format, std::string& out) {
    const std::vector<Regex>& highlights = format.highlights;
    std::vector<Match> spans;
    // Matches are found in the unescaped text and their offsets refer to it, so the text is cut
    // first and each piece is escaped afterwards. Empty matches are dropped, as they would only
    // add colour codes around nothing.
    for (const Regex& regex : highlights)
        for (const Match& match : regex.find_all(text))
            if (!match.empty()) spans.push_back(match);
    // The spans come grouped by search; the merge below looks only forward and needs them ordered
    // by start.
    std::ranges::sort(spans, {}, &Match::start);
    size_t at = 0;
    for (size_t i = 0; i < spans.size();) {
        // The union of the spans that overlap or touch this one.
        size_t end = spans[i].end;
        // Spans 2-5, 4-8 and 8-9 become one span 2-9, coloured once. The max keeps the end in
        // place when a later span lies inside: 2-9 followed by 3-4 still ends at 9.
        size_t next = i + 1;
        while (next < spans.size() && spans[next].start <= end) end = std::max(end, spans[next++].end);
        append_text_of(text.substr(at, spans[i].start - at), format, out);
        out += MATCH;
        append_text_of(text.substr(spans[i].start, end - spans[i].start), format, out);
        out += RESET;
        at = end;
        i = next;
    }
    // The rest after the last match, or the whole text when nothing matched.
    append_text_of(text.substr(at), format, out);
}

void append_text(const LogData& line, const LineFormat& format, std::string& out) {
    if (format.raw) {
        const LogText text = line.text();
        out += text.view();
        out += '\n';
        return;
    }
    if (format.timestamps) {
        out += timestamp_text(line);
        out += ' ';
    }
    if (format.prefix) {
        std::string scratch;
        const std::string_view source = source_text(line, format, scratch);
        if (!source.empty()) {
            if (format.color)
                append_colored_source(line, source, format, out);
            else
                append_text_of(source, format, out);
            out += ' ';
        }
    }
    const LogText text = line.text();
    if (format.color)
        append_highlighted(text.view(), format, out);
    else
        append_text_of(text.view(), format, out);
    out += '\n';
}

void append_field(std::string_view name, std::string_view value, std::string& out) {
    // The last character tells whether this is the first field of its object, so `out` must not be
    // empty and the opening brace must already be there. This serves the outer object and the
    // nested columns alike.
    if (out.back() != '{') out += ',';
    append_json_string(name, out);
    out += ':';
    append_json_string(value, out);
}

void append_json(const LogData& line, const LineFormat& format,
                 std::span<const std::string_view> searches, std::string& out) {
    out += '{';
    // A line without a time gets no timestamp field, so the "-" of the text form does not appear
    // in JSON.
    if (line.record_time()) append_field("timestamp", timestamp_text(line), out);
    if (!line.pod().empty()) {
        append_field("pod", line.pod(), out);
        append_field("container", line.container(), out);
    }
    if (!line.file().empty())
        append_field("file", line.file() == format.stdin_file ? "stdin" : line.file(), out);
    else if (line.pod().empty() && !format.single_file.empty())
        append_field("file", format.single_file, out);
    if (line.level() != Level::None) append_field("level", level_name(line.level()), out);
    const LogText text = line.text();
    // The content is written for every line, so the object has at least one field from here on.
    // That is why the parts below can start with a fixed comma.
    append_field("content", text, out);
    // A later piece of a line too long for one record.
    if (line.continuation()) out += ",\"continuation\":true";
    if (!format.columns.empty()) {
        out += ",\"columns\":{";
        for (const std::string& name : format.columns) {
            const std::optional<std::string_view> value = line.column(name, text);
            // A column without a value on this line is left out instead of written as null; the
            // columns object may end up empty.
            if (!value) continue;
            append_field(name, *value, out);
        }
        out += '}';
    }
    // The array is written even when no search matched, as [].
    out += ",\"searches\":[";
    for (size_t i = 0; i < searches.size(); ++i) {
        if (i > 0) out += ',';
        append_json_string(searches[i], out);
    }
    out += "]}\n";
}

}  // namespace

std::string_view name_color(std::string_view name) {
    static constexpr std::string_view COLORS[] = {"31", "32", "33", "34", "35", "36",
                                                  "91", "92", "93", "94", "95", "96"};
    uint32_t hash = 2166136261u;  // FNV-1a: the same name, the same colour, in every run
    // The cast keeps bytes above 127 from being sign-extended, which would change the hash where
    // char is signed. The product wraps at 32 bits. An empty name leaves the start value:
    // 2166136261 % 12 is 1, so "32".
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return COLORS[hash % std::size(COLORS)];
}

std::string timestamp_text(const LogData& line) {
    // A stack trace's lines have the time of the record they continue.
    const std::optional<DateTime> time = line.record_time();
    if (!time) return "-";
    // Always nine digits, as the kubelet writes them: sorted text stays in time order.
    return to_rfc3339(*time, 9);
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
        // A write may take only part of the buffer: if 100 of 300 bytes go out, the next call
        // starts at byte 100 with 200 left.
        const ssize_t n = ::write(fd_, buffer_.data() + written, buffer_.size() - written);
        if (n >= 0) {
            written += size_t(n);
            continue;
        }
        if (errno == EINTR) continue;
        // EPIPE leaves `error_` empty, which is how a caller tells a reader that went away from a
        // real failure. It can be seen here only if SIGPIPE does not end the process first.
        if (errno != EPIPE) error_ = std::strerror(errno);
        closed_ = true;
    }
    // Cleared after a failure too, so that dropped output does not pile up once `closed_` is set.
    buffer_.clear();
}

}  // namespace trelvik
