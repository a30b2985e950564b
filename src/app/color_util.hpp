#pragma once
// Contrast of colours (WCAG 2 relative luminance) and the text colour for a coloured
// background, with the process-wide cache COLOR_MAP.
#include <cstddef>
#include <shared_mutex>
#include <unordered_map>

#include "base/color.hpp"

namespace trelvik::color_util {

// Relative luminance of a colour whose channels are in [0, 1].
double luminance(double r, double g, double b);
// Contrast ratio of two colours, from 1 (equal) to 21 (black and white); alpha is ignored.
double contrast(Color32 a, Color32 b);
// White when it contrasts with `background` more than gray 160 does, otherwise black.
Color32 text_color_for(Color32 background);

// Background colour -> text colour, filled on demand and never cleared. Any thread: lookups
// take the read lock, insertions the write lock, and no other lock is taken while either is held.
class ColorMap {
public:
    // The cached text colour for `background`, computed and stored on a miss.
    Color32 text_color(Color32 background);
    size_t size() const;

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<Color32, Color32> colors_;
};

// The text colours of search highlights, shared by every log table.
extern ColorMap COLOR_MAP;

}  // namespace trelvik::color_util
