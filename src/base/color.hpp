#pragma once
// sRGB colour with alpha, four bytes, as stored in the configuration and drawn by the GUI.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace trelvik {

struct Color32 {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 255;

    static constexpr Color32 rgb(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, 255}; }
    static constexpr Color32 gray(uint8_t n) { return {n, n, n, 255}; }
    static constexpr Color32 white() { return gray(255); }
    static constexpr Color32 black() { return gray(0); }

    constexpr uint32_t packed() const {
        return uint32_t(r) << 24 | uint32_t(g) << 16 | uint32_t(b) << 8 | uint32_t(a);
    }
    friend constexpr bool operator==(Color32, Color32) = default;
};

// The sRGB transfer function: a channel's byte as linear light (0 to 1), and linear light
// (clamped to 0 to 1) as the nearest byte. Every byte survives the round trip.
float linear_from_srgb(uint8_t channel);
uint8_t srgb_from_linear(float linear);

// Scales the red, green and blue of an sRGB colour by `factor` in linear light; alpha stays.
Color32 scale_in_linear_space(Color32 color, float factor);

}  // namespace trelvik

template <>
struct std::hash<trelvik::Color32> {
    size_t operator()(trelvik::Color32 c) const noexcept { return std::hash<uint32_t>{}(c.packed()); }
};
