/*
 * Chooses readable text for a coloured background by comparing contrast ratios, and caches the
 * answers. ColorMap::text_color searches under the shared lock, computes a miss with no lock held,
 * then stores it under the exclusive lock.
 */
#include "app/color_util.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace trelvik::color_util {

ColorMap COLOR_MAP;

namespace {

double linear(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double luminance_of(Color32 c) { return luminance(c.r / 255.0, c.g / 255.0, c.b / 255.0); }

}  // namespace

double luminance(double r, double g, double b) {
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

double contrast(Color32 a, Color32 b) {
    const double la = luminance_of(a);
    const double lb = luminance_of(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Color32 text_color_for(Color32 background) {
    // On a black background white scores 21 against about 8 for the gray, giving white; on a white
    // one it is 1 against about 2.6, giving black.
    const double white = contrast(background, Color32::white());
    const double gray = contrast(background, Color32::gray(160));
    return white > gray ? Color32::white() : Color32::black();
}

Color32 ColorMap::text_color(Color32 background) {
    {
        std::shared_lock lock(mutex_);
        if (const auto it = colors_.find(background); it != colors_.end()) return it->second;
    }
    const Color32 text = text_color_for(background);
    std::unique_lock lock(mutex_);
    // Another thread may have stored this background meanwhile; emplace then keeps its equal
    // entry.
    colors_.emplace(background, text);
    return text;
}

size_t ColorMap::size() const {
    std::shared_lock lock(mutex_);
    return colors_.size();
}

}  // namespace trelvik::color_util
