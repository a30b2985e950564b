#include "ui/fonts.hpp"

#include <imgui_freetype.h>

#include <algorithm>
#include <cstdio>

#include "ui/embedded_assets.hpp"
#include "ui/icons.hpp"

namespace trelvik::ui {
namespace {

// Scripts and symbols of ordinary text; the private-use area is left to the icon fonts, so that
// Inter's own private glyphs never hide an icon. Only glyphs a font has are rasterised.
constexpr ImWchar TEXT_RANGES[] = {
    0x0020, 0x024F,  // Basic Latin, Latin-1, Latin Extended-A and -B
    0x0370, 0x04FF,  // Greek, Cyrillic
    0x1E00, 0x1EFF,  // Latin Extended Additional
    0x2000, 0x22FF,  // punctuation, super/subscripts, currency, letterlike, arrows, math
    0x2300, 0x27BF,  // technical, box drawing, shapes, symbols, dingbats
    0xFFFD, 0xFFFD,  // replacement character
    0,
};

// The fallback text of the heading, small and icon styles: Latin and punctuation.
constexpr ImWchar LATIN_RANGES[] = {
    0x0020, 0x024F,
    0x2000, 0x206F,
    0,
};

// U+23FA (record), the icon of new searches, is in none of the fonts: draw it as U+25CF.
constexpr ImWchar RECORD_SIGN = 0x23FA;
constexpr ImWchar BLACK_CIRCLE = 0x25CF;

struct FontSource {
    std::span<const uint8_t> data;
    const ImWchar* ranges;
    const char* name;
};

ImFont* add_font(ImFontAtlas& atlas, const FontSource& source, float pixels, bool merge) {
    ImFontConfig cfg;
    cfg.FontData = const_cast<uint8_t*>(source.data.data());  // read-only: not owned
    cfg.FontDataSize = static_cast<int>(source.data.size());
    cfg.FontDataOwnedByAtlas = false;
    cfg.SizePixels = pixels;
    cfg.GlyphRanges = source.ranges;
    cfg.MergeMode = merge;
    snprintf(cfg.Name, sizeof cfg.Name, "%s %.0fpx", source.name, pixels);
    return atlas.AddFont(&cfg);
}

}  // namespace

float point_size(TextStyle style) {
    switch (style) {
        case TextStyle::Body: return 12;
        case TextStyle::Button: return 12;
        case TextStyle::Monospace: return 13;
        case TextStyle::Heading: return 16;
        case TextStyle::Small: return 9;
        case TextStyle::Icon: return 14;
        case TextStyle::IconFill: return 14;
    }
    return 12;
}

Status FontRegistry::build(ImFontAtlas& atlas, float raster_scale) {
    if (icon_ranges_.empty()) {
        std::vector<char32_t> points(icons::ICON_CODEPOINTS.begin(), icons::ICON_CODEPOINTS.end());
        std::sort(points.begin(), points.end());
        for (char32_t point : points) {
            icon_ranges_.push_back(static_cast<ImWchar>(point));
            icon_ranges_.push_back(static_cast<ImWchar>(point));
        }
        icon_ranges_.push_back(0);
    }
    const FontSource inter{assets::inter_medium(), TEXT_RANGES, "Inter Medium"};
    const FontSource inter_latin{assets::inter_medium(), LATIN_RANGES, "Inter Medium"};
    const FontSource mono{assets::roboto_mono(), TEXT_RANGES, "Roboto Mono"};
    const FontSource phosphor{assets::phosphor_regular(), icon_ranges_.Data, "Phosphor"};
    const FontSource phosphor_fill{assets::phosphor_fill(), icon_ranges_.Data, "Phosphor Fill"};

    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = 0;
    fonts_ = {};
    const auto add_family = [&](TextStyle style, const FontSource& main, const FontSource& fallback) {
        const float pixels = point_size(style) * raster_scale;
        ImFont* font = add_font(atlas, main, pixels, false);
        add_font(atlas, fallback, pixels, true);
        fonts_[static_cast<size_t>(style)] = font;
    };
    add_family(TextStyle::Body, inter, phosphor);
    fonts_[static_cast<size_t>(TextStyle::Button)] = fonts_[static_cast<size_t>(TextStyle::Body)];
    add_family(TextStyle::Monospace, mono, inter);
    add_family(TextStyle::Heading, inter_latin, phosphor);
    add_family(TextStyle::Small, inter_latin, phosphor);
    add_family(TextStyle::Icon, phosphor, inter_latin);
    add_family(TextStyle::IconFill, phosphor_fill, inter_latin);

    const bool any_missing = std::any_of(fonts_.begin(), fonts_.end(), [](ImFont* f) { return !f; });
    if (any_missing || !atlas.Build()) {
        fonts_ = {};
        raster_scale_ = 0;
        return make_error("Failed to build the font atlas");
    }
    for (ImFont* font : fonts_) {
        font->Scale = 1.0f / raster_scale;  // laid out in points, sampled at raster resolution
        if (font->FindGlyphNoFallback(BLACK_CIRCLE) && !font->FindGlyphNoFallback(RECORD_SIGN))
            font->AddRemapChar(RECORD_SIGN, BLACK_CIRCLE, true);
    }
    raster_scale_ = raster_scale;
    return {};
}

ScopedFont::ScopedFont(const FontRegistry& fonts, TextStyle style) {
    if (ImFont* font = fonts.font(style)) {
        ImGui::PushFont(font);
        pushed_ = true;
    }
}

ScopedFont::~ScopedFont() {
    if (pushed_) ImGui::PopFont();
}

}  // namespace trelvik::ui
