#pragma once
// The program's one set of text helpers: UTF-8 validation and repair, cutting a byte stream into
// lines, and ASCII lower-casing and trimming. Pure functions, any thread; a LineCutter belongs
// to one stream and is not shared between threads.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace trelvik {

// U+FFFD, the replacement character.
inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// The length of the longest prefix of `text` that is well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF). ASCII runs are skipped many bytes at a time.
size_t valid_utf8_prefix(std::string_view text);
inline bool is_valid_utf8(std::string_view text) { return valid_utf8_prefix(text) == text.size(); }

// Appends `text` to `out` with every maximal ill-formed subsequence replaced by one U+FFFD (the
// Unicode standard's recommended practice). Returns whether anything was replaced.
bool append_utf8_lossy(std::string_view text, std::string& out);

// The code point at the start of `text` (not empty) and its length in bytes. A byte that does
// not start a well-formed sequence is one character of its own, U+FFFD.
struct Utf8Char {
    char32_t code;
    size_t size;
};
Utf8Char decode_utf8(std::string_view text);

// The longest prefix of `text` of at most `max_bytes` bytes that does not end inside a
// well-formed UTF-8 character (a run of stray continuation bytes may be cut anywhere).
std::string_view utf8_head(std::string_view text, size_t max_bytes);

// A control character (below U+0020) or DEL as its JSON escape: "\n", "\r" and "\t" by name,
// the others as "\u00xx".
void append_control_escape(char c, std::string& out);
// Appends `text` as a JSON string to `out`: in double quotes, with quotes, backslashes and
// control characters escaped; other bytes (UTF-8 included) as they are.
void append_json_string(std::string_view text, std::string& out);
inline bool is_control_char(char c) { return static_cast<unsigned char>(c) < 0x20; }

// Text from outside the program (a server's error message or answer, a plugin's output, a file
// name) that goes into an error message is cut to this many bytes.
inline constexpr size_t MAX_OUTSIDE_TEXT_BYTES = 4096;

// Appends `text` with what a terminal would act on shown escaped: control characters (C0 but
// the tab, DEL, and C1 written in UTF-8) as "\n", "\r" or "\x1b", and bytes that are not
// UTF-8 as "\xff". Everything else, UTF-8 included, stays as it is.
void append_terminal_safe(std::string_view text, std::string& out);
// Whether append_terminal_safe would change `text`.
bool needs_terminal_escape(std::string_view text);

// Outside text as it may enter an error message that reaches a terminal, a toast or the log:
// cut at a character boundary after `max_bytes` (the rest counted: "... (N more bytes)") and
// made terminal-safe.
std::string outside_text(std::string_view text, size_t max_bytes = MAX_OUTSIDE_TEXT_BYTES);

// Replaces the NUL bytes of a byte stream (a binary file, or a sparse one that is mostly
// zeros), which would end the text where it is drawn: a NUL becomes U+FFFD, and a run of N of
// them from COLLAPSED_RUN on one U+FFFD followed by "(N NUL bytes)", however the stream is split
// into blocks. A file of NULs then costs a few bytes of text, not three per byte. One stream's.
class NulCollapser {
public:
    // Shorter runs (in binary headers, say) stay one U+FFFD per NUL: no longer than the mark.
    static constexpr uint64_t COLLAPSED_RUN = 4;

    // Appends `block` to `out` with its NUL runs replaced; a run that reaches the end of the
    // block is counted on and replaced where it ends.
    void feed(std::string_view block, std::string& out);
    // Replaces a run that is still counted (the stream, or a line held open, ends).
    void finish(std::string& out);
    // Whether a run is counted.
    bool pending() const { return run_ > 0; }
    // Forgets a counted run (a new stream starts).
    void clear() { run_ = 0; }

private:
    uint64_t run_ = 0;
};

// A line longer than this is cut into records of at most this many bytes (at a UTF-8 character
// boundary), so that a stream without newlines cannot grow a reader's memory without bound.
inline constexpr size_t MAX_RECORD_BYTES = size_t(1) << 20;

// Cuts a byte stream into lines: "\n" ends a line, and one "\r" directly before it is dropped.
// The start of a line whose "\n" has not arrived yet is kept for the next block, up to
// MAX_RECORD_BYTES: a longer line comes out in pieces, each after the first marked as the
// continuation of the one before.
class LineCutter {
public:
    // Calls on_line(std::string_view line[, bool continuation]) for each line (or piece) that
    // `block` completes, in order. The view lives until the call returns.
    template <class OnLine>
    void feed(std::string_view block, OnLine&& on_line) {
        const char* at = block.data();
        const char* const end = at + block.size();
        while (at < end) {
            const auto* newline = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
            if (!newline) {
                partial_.append(at, size_t(end - at));
                emit_pieces(on_line);
                return;
            }
            std::string_view line(at, size_t(newline - at));
            // A whole line longer than a record inside one block is cut as one that spans
            // blocks is, so that the records do not depend on how the stream was read.
            if (!partial_.empty() || line.size() > MAX_RECORD_BYTES) {
                partial_.append(line);
                emit_pieces(on_line);
                line = partial_;
            }
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            call(on_line, line, std::exchange(continuing_, false));
            partial_.clear();
            at = newline + 1;
        }
    }

    // The bytes of the line that has not ended yet.
    const std::string& partial() const { return partial_; }
    // Whether they continue a piece already given out.
    bool continuing() const { return continuing_; }
    // Forgets them (a new stream starts).
    void clear() {
        partial_.clear();
        continuing_ = false;
    }

private:
    template <class OnLine>
    static void call(OnLine& on_line, std::string_view line, bool continuation) {
        if constexpr (std::is_invocable_v<OnLine&, std::string_view, bool>)
            on_line(line, continuation);
        else
            on_line(line);
    }

    // Gives out pieces of MAX_RECORD_BYTES from the front of the held bytes while more than
    // that is held: the rest, at most MAX_RECORD_BYTES, waits for the line's end.
    template <class OnLine>
    void emit_pieces(OnLine& on_line) {
        size_t from = 0;
        while (partial_.size() - from > MAX_RECORD_BYTES) {
            const size_t size = piece_size(std::string_view(partial_).substr(from));
            call(on_line, std::string_view(partial_).substr(from, size), continuing_);
            continuing_ = true;
            from += size;
        }
        if (from) partial_.erase(0, from);
    }

    // MAX_RECORD_BYTES, less the start of a UTF-8 character it would split.
    static size_t piece_size(std::string_view text) {
        return utf8_head(text, MAX_RECORD_BYTES).size();
    }

    std::string partial_;
    bool continuing_ = false;
};

// ASCII letters lower-cased; every other byte (UTF-8 included) stays as it is.
inline char to_lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
std::string to_lower_ascii(std::string_view text);
// Whether `needle` occurs in `text`, ASCII letters compared without case.
bool contains_ignoring_ascii_case(std::string_view text, std::string_view needle);

// What `trim` removes by default: the C locale's white space.
inline constexpr std::string_view ASCII_WHITESPACE = " \t\n\v\f\r";
// `text` without the leading and trailing bytes that are in `chars`.
std::string_view trim(std::string_view text, std::string_view chars = ASCII_WHITESPACE);

}  // namespace trelvik
