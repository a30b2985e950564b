#pragma once
// The layout of wrapped table rows, free of ImGui: where a text breaks into lines at a width, how
// coloured runs fall on those lines, and a scroll position kept as a row and a pixel offset into
// it, moved over rows whose heights are known only once measured.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/text.hpp"

namespace trelvik {

// The advance of each character of a font at the size it is drawn: `by_code_point[c]` for the
// code points the table covers, `fallback` for the others (and for invalid bytes).
struct GlyphWidths {
    std::span<const float> by_code_point;
    float fallback = 0;
    float scale = 1;

    float of(char32_t c) const {
        return (c < by_code_point.size() ? by_code_point[c] : fallback) * scale;
    }
};

// Byte offsets where the lines of `text` start when it is wrapped at `width` points: the first
// is 0. A line breaks after the last blank, comma or semicolon that fits, else before the first
// character that does not; it always keeps one character, and breaks after each "\n". Offsets
// fall on character starts only. `starts` is cleared first (its buffer is reused).
void wrap_lines(std::string_view text, float width, const GlyphWidths& widths,
                std::vector<size_t>& starts);

// A byte range [start, end) of a text on one wrapped line, from the run `run`.
struct LinePiece {
    size_t line = 0;
    size_t start = 0;
    size_t end = 0;
    size_t run = 0;
};

struct ByteRange {
    size_t start = 0;
    size_t end = 0;
};

// Cuts the ranges `runs` (in text order, not overlapping) at the line starts `starts` of a text
// of `size` bytes, in order; empty pieces are left out. `out` is cleared first.
void cut_at_lines(std::span<const ByteRange> runs, std::span<const size_t> starts, size_t size,
                  std::vector<LinePiece>& out);

// The scroll position of a table with rows of different heights: the row at the view's top and
// how many points of it are scrolled above the top.
struct ScrollAnchor {
    size_t row = 0;
    float offset = 0;

    friend bool operator==(const ScrollAnchor&, const ScrollAnchor&) = default;
};

// The functions below take `pitch(row)`: the height of a row with its spacing. They measure only
// the rows they pass over.

// The anchor moved by `delta` points (down when positive), within [0, rows).
template <class Pitch>
ScrollAnchor move_anchor(ScrollAnchor at, float delta, size_t rows, Pitch&& pitch) {
    if (rows == 0) return {};
    at.row = std::min(at.row, rows - 1);
    float offset = at.offset + delta;
    while (offset < 0 && at.row > 0) offset += pitch(--at.row);
    if (offset < 0) return {at.row, 0};
    while (at.row + 1 < rows) {
        const float height = pitch(at.row);
        if (offset < height) break;
        offset -= height;
        ++at.row;
    }
    return {at.row, offset};
}

// The anchor that puts the end of the last row at the bottom of a view `view` points high.
template <class Pitch>
ScrollAnchor bottom_anchor(size_t rows, float view, Pitch&& pitch) {
    float above = 0;  // the height of the rows from `row` to the end
    size_t row = rows;
    while (row > 0 && above < view) above += pitch(--row);
    return {row, std::max(above - view, 0.0f)};
}

// `at`, or the bottom anchor where the rows from `at` to the end do not fill the view.
template <class Pitch>
ScrollAnchor clamp_anchor(ScrollAnchor at, size_t rows, float view, Pitch&& pitch) {
    if (rows == 0) return {};
    if (at.row >= rows) return bottom_anchor(rows, view, pitch);
    float below = -at.offset;  // from the view's top to the end of the rows passed
    for (size_t row = at.row; row < rows && below < view; ++row) below += pitch(row);
    return below < view ? bottom_anchor(rows, view, pitch) : at;
}

// A wheel scroll rarely ends on a row: the anchor goes to the nearest row start, or, in a row
// taller than half the view, to the nearest of its text lines (`line` points apart).
template <class Pitch>
ScrollAnchor snap_anchor(ScrollAnchor at, size_t rows, float view, float line, Pitch&& pitch) {
    const float height = pitch(at.row);
    if (height > view / 2 && line > 0) {
        const float snapped = std::round(at.offset / line) * line;
        return {at.row, std::clamp(snapped, 0.0f, std::max(height - line, 0.0f))};
    }
    if (at.offset < height / 2 || at.row + 1 >= rows) return {at.row, 0};
    return {at.row + 1, 0};
}

}  // namespace trelvik
