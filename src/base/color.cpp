/*
 * Converts channels between sRGB bytes and linear light, and scales colours by going to linear
 * light and back.
 */
#include "base/color.hpp"

#include <algorithm>
#include <cmath>

namespace trelvik {

float linear_from_srgb(uint8_t channel) {
    const float c = channel / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

uint8_t srgb_from_linear(float linear) {
    const float l = std::clamp(linear, 0.0f, 1.0f);
    // The second clamp, below, keeps float rounding near 1 from pushing the byte past 255.
    const float c = l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1 / 2.4f) - 0.055f;
    return uint8_t(std::lround(std::clamp(c, 0.0f, 1.0f) * 255));
}

Color32 scale_in_linear_space(Color32 color, float factor) {
    const auto scale = [factor](uint8_t channel) {
        // White scaled by 0.5 gives 188, not 128; factors above 1 saturate at 255.
        return srgb_from_linear(linear_from_srgb(channel) * factor);
    };
    return {scale(color.r), scale(color.g), scale(color.b), color.a};
}

}  // namespace trelvik
