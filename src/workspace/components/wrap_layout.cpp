#include "workspace/components/wrap_layout.hpp"

#include <optional>

namespace trelvik {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Where a line may end: after a blank, or after a comma or semicolon (JSON has few blanks).
bool breaks_after(char32_t c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

}  // namespace

Utf8Char decode_utf8(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return {lead, 1};
    size_t size = 0;
    char32_t code = 0;
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        size = 2, code = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        size = 3, code = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        size = 4, code = lead & 0x07, min = 0x10000;
    } else {
        return {REPLACEMENT, 1};
    }
    if (text.size() < size) return {REPLACEMENT, 1};
    for (size_t i = 1; i < size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!is_continuation(c)) return {REPLACEMENT, 1};
        code = (code << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not characters.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return {REPLACEMENT, 1};
    return {code, size};
}

void wrap_lines(std::string_view text, float width, const GlyphWidths& widths,
                std::vector<size_t>& starts) {
    starts.clear();
    starts.push_back(0);
    size_t line_start = 0;
    float x = 0;                       // the width of the line so far
    std::optional<size_t> break_at;    // the last place the line may end, in bytes
    float width_at_break = 0;          // the line's width up to there
    for (size_t at = 0; at < text.size();) {
        const Utf8Char c = decode_utf8(text.substr(at));
        if (c.code == '\n') {
            at += c.size;
            starts.push_back(at);
            line_start = at, x = 0, break_at.reset();
            continue;
        }
        const float advance = c.code == '\r' ? 0 : widths.of(c.code);
        // A blank that overflows hangs at the line's end; anything else starts a new line.
        const bool blank = c.code == ' ' || c.code == '\t';
        if (!blank && x + advance > width && at > line_start) {
            const size_t start = break_at.value_or(at);
            x = break_at ? x - width_at_break : 0;
            starts.push_back(start);
            line_start = start;
            break_at.reset();
            // The word carried over may itself leave no room for this character.
            if (x + advance > width && at > line_start) {
                starts.push_back(at);
                line_start = at, x = 0;
            }
        }
        x += advance;
        at += c.size;
        if (breaks_after(c.code) && at < text.size()) break_at = at, width_at_break = x;
    }
}

void cut_at_lines(std::span<const ByteRange> runs, std::span<const size_t> starts, size_t size,
                  std::vector<LinePiece>& out) {
    out.clear();
    size_t line = 0;
    const auto line_end = [&](size_t n) { return n + 1 < starts.size() ? starts[n + 1] : size; };
    for (size_t run = 0; run < runs.size(); ++run) {
        size_t start = runs[run].start;
        const size_t end = std::min(runs[run].end, size);
        while (start < end) {
            while (line + 1 < starts.size() && starts[line + 1] <= start) ++line;
            const size_t stop = std::min(end, line_end(line));
            out.push_back({line, start, stop, run});
            start = stop;
        }
    }
}

}  // namespace trelvik
