#pragma once
// The program's text styles and the fonts behind them. ImGui has no font families, so each style
// is one ImFont made of a main font with fallbacks merged in:
//   Body, Button, Heading, Small: Inter, then Phosphor (so an icon character in text is an icon);
//   Monospace: Roboto Mono, then Inter;  Icon: Phosphor, then Inter;  IconFill: Phosphor Fill,
//   then Inter.
// Glyphs are rasterised at point size x raster scale and drawn scaled back, so a zoomed UI gets a
// rebuilt atlas with sharp text instead of stretched glyphs. GUI thread only.
#include <imgui.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace trelvik::ui {

enum class TextStyle { Body, Button, Monospace, Heading, Small, Icon, IconFill };
inline constexpr size_t TEXT_STYLE_COUNT = 7;

// Size of a style in points.
float point_size(TextStyle style);

// A text with the style and colour to draw it in.
struct RichText {
    std::string text;
    TextStyle style = TextStyle::Body;
    std::optional<ImU32> color;  // the style's text colour when unset
};

class FontRegistry {
public:
    // Clears `atlas`, adds every style rasterised at `raster_scale` pixels per point and builds
    // it with FreeType. The atlas must not be in use by a frame. The first font is Body, which
    // becomes ImGui's default font.
    Status build(ImFontAtlas& atlas, float raster_scale);

    bool built() const { return raster_scale_ > 0; }
    float raster_scale() const { return raster_scale_; }
    // The font of a style; null before build().
    ImFont* font(TextStyle style) const { return fonts_[static_cast<size_t>(style)]; }

private:
    std::array<ImFont*, TEXT_STYLE_COUNT> fonts_{};
    float raster_scale_ = 0;
    ImVector<ImWchar> icon_ranges_;  // the atlas keeps pointers to the ranges
};

// Pushes a style's font for the lifetime of the object (no-op when fonts are not built).
class ScopedFont {
public:
    ScopedFont(const FontRegistry& fonts, TextStyle style);
    ~ScopedFont();
    ScopedFont(const ScopedFont&) = delete;
    ScopedFont& operator=(const ScopedFont&) = delete;

private:
    bool pushed_ = false;
};

}  // namespace trelvik::ui
