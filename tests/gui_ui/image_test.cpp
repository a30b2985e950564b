// The embedded window icon decodes; other bytes are an error, not a crash.
#include <gtest/gtest.h>

#include "ui/embedded_assets.hpp"
#include "ui/native_window.hpp"

namespace trelvik::ui {
namespace {

TEST(DecodeImage, TheEmbeddedIconIs128SquareRgba) {
    const auto icon = decode_image(assets::app_icon_png());
    ASSERT_TRUE(icon) << icon.error().to_string();
    EXPECT_EQ(icon->width, 128);
    EXPECT_EQ(icon->height, 128);
    ASSERT_EQ(icon->pixels.size(), 128u * 128u * 4u);
    EXPECT_EQ(icon->pixels[3], 0);                           // transparent corner
    EXPECT_EQ(icon->pixels[(64 * 128 + 64) * 4 + 3], 255);   // opaque middle
}

TEST(DecodeImage, GarbageIsAnError) {
    const uint8_t garbage[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    EXPECT_FALSE(decode_image(garbage));
    EXPECT_FALSE(decode_image({}));
}

}  // namespace
}  // namespace trelvik::ui
