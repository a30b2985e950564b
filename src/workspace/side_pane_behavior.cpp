/*
 * Tells the tile layout how to title and draw a side pane and what colour its tab bar has. A pane
 * without a view gets an empty title and draws nothing.
 */
#include "workspace/side_pane_behavior.hpp"

#include <algorithm>
#include <cmath>

#include "app/style.hpp"
#include "workspace/pane_frame.hpp"

namespace trelvik {
namespace {

float linear_from_srgb(uint8_t byte) {
    const float c = byte / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

uint8_t srgb_from_linear(float linear) {
    // Clamping keeps a factor above 1 from running past what a byte can hold.
    const float l = std::clamp(linear, 0.0f, 1.0f);
    const float c = l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f;
    return static_cast<uint8_t>(std::lround(c * 255.0f));
}

}  // namespace

// Each channel is decoded, scaled and encoded again: 255 with a factor of 0.8 becomes 231, where
// scaling the byte directly would give 204.
Color32 scale_in_linear_space(Color32 color, float factor) {
    auto scale = [factor](uint8_t byte) {
        return srgb_from_linear(linear_from_srgb(byte) * factor);
    };
    return {scale(color.r), scale(color.g), scale(color.b), color.a};
}

std::string SidePaneBehavior::tab_title(TileId, SidePane& pane) {
    return pane.view ? pane.view->title() : std::string();
}

PaneResponse SidePaneBehavior::pane_ui(TileId, SidePane& pane) {
    if (!pane.view) return {};
    show_in_frame("##side", PANE_MARGIN, [&] { pane.view->show(ui_, ctx_); });
    return {};
}

Color32 SidePaneBehavior::tab_bar_color() {
    const style::Palette& palette = style::palette(ui_);
    // Dark mode takes the palette colour unchanged; only the light panel fill is darkened.
    if (ui_.dark_mode()) return palette.extreme_bg;
    return scale_in_linear_space(palette.panel_fill, LIGHT_TAB_BAR_FACTOR);
}

}  // namespace trelvik
