// The sRGB transfer function both ways, and colours scaled in linear light.
#include <gtest/gtest.h>

#include <vector>

#include "base/color.hpp"

namespace trelvik {
namespace {

// The curve changes at 0.04045 of full scale: 10/255 is about 0.0392 and is simply divided by
// 12.92, while 11/255 is about 0.0431 and takes the power formula.
TEST(ColorTest, ConvertsBetweenSrgbBytesAndLinearLight) {
    struct ToLinear {
        uint8_t channel;
        float linear;
    };
    // 10 lies on the straight segment near black, 11 already on the curve.
    for (const auto& c : std::vector<ToLinear>{
             {0, 0.0f}, {10, 0.0030353f}, {11, 0.0033465f}, {128, 0.2158605f}, {255, 1.0f}})
        EXPECT_NEAR(linear_from_srgb(c.channel), c.linear, 1e-6) << int(c.channel);
    struct ToSrgb {
        float linear;
        uint8_t channel;
    };
    // Input outside 0 to 1 is clamped, and the result is rounded to nearest: 0.2 gives about
    // 123.6, so 124 and not 123.
    for (const auto& c : std::vector<ToSrgb>{
             {-1.0f, 0}, {0.0f, 0}, {0.001f, 3}, {0.2f, 124}, {0.5f, 188}, {1.0f, 255}, {7.0f, 255}})
        EXPECT_EQ(srgb_from_linear(c.linear), c.channel) << c.linear;
    // Each byte must survive the round trip exactly, or a colour scaled by 1 could drift.
    for (int channel = 0; channel < 256; ++channel)
        EXPECT_EQ(srgb_from_linear(linear_from_srgb(uint8_t(channel))), channel);
}

TEST(ColorTest, ScalesRedGreenAndBlueInLinearLightAndKeepsAlpha) {
    struct Case {
        Color32 color;
        float factor;
        Color32 expected;
    };
    // Halving the light of 200 gives 146, not 100, because the factor acts on linear values.
    // Doubling 250 saturates at 255.
    const std::vector<Case> cases = {
        {{200, 64, 255, 128}, 0.5f, {146, 44, 188, 128}},
        {{30, 250, 0, 9}, 2.0f, {45, 255, 0, 9}},
        {{255, 0, 128, 7}, 1.0f, {255, 0, 128, 7}},
        {{90, 180, 27, 200}, 0.0f, {0, 0, 0, 200}},
    };
    for (const auto& c : cases) {
        const Color32 scaled = scale_in_linear_space(c.color, c.factor);
        EXPECT_EQ(scaled, c.expected) << int(scaled.r) << " " << int(scaled.g) << " "
                                      << int(scaled.b) << " " << int(scaled.a);
    }
}

}  // namespace
}  // namespace trelvik
