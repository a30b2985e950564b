#include "workspace/components/wrap_layout.hpp"

#include <optional>

namespace trelvik {
namespace {

// Where a line may end: after a blank, or after a comma or semicolon (JSON has few blanks).
bool breaks_after(char32_t c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

}  // namespace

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
