#pragma once
// Files compiled into the program (fonts and the window icon); see src/ui/CMakeLists.txt.
#include <cstdint>
#include <span>

extern "C" {
extern const uint8_t trelvik_asset_inter_medium_begin[];
extern const uint8_t trelvik_asset_inter_medium_end[];
extern const uint8_t trelvik_asset_phosphor_regular_begin[];
extern const uint8_t trelvik_asset_phosphor_regular_end[];
extern const uint8_t trelvik_asset_phosphor_fill_begin[];
extern const uint8_t trelvik_asset_phosphor_fill_end[];
extern const uint8_t trelvik_asset_roboto_mono_begin[];
extern const uint8_t trelvik_asset_roboto_mono_end[];
extern const uint8_t trelvik_asset_app_icon_begin[];
extern const uint8_t trelvik_asset_app_icon_end[];
}

namespace trelvik::ui::assets {

inline std::span<const uint8_t> bytes(const uint8_t* begin, const uint8_t* end) {
    return {begin, static_cast<size_t>(end - begin)};
}

// Inter Medium: the proportional text font.
inline std::span<const uint8_t> inter_medium() {
    return bytes(trelvik_asset_inter_medium_begin, trelvik_asset_inter_medium_end);
}
// Phosphor 2.1, regular weight: the icon font.
inline std::span<const uint8_t> phosphor_regular() {
    return bytes(trelvik_asset_phosphor_regular_begin, trelvik_asset_phosphor_regular_end);
}
// Phosphor 2.1, fill weight.
inline std::span<const uint8_t> phosphor_fill() {
    return bytes(trelvik_asset_phosphor_fill_begin, trelvik_asset_phosphor_fill_end);
}
// Roboto Mono Regular: the monospace font.
inline std::span<const uint8_t> roboto_mono() {
    return bytes(trelvik_asset_roboto_mono_begin, trelvik_asset_roboto_mono_end);
}
// The window icon: a 128 x 128 RGBA PNG.
inline std::span<const uint8_t> app_icon_png() {
    return bytes(trelvik_asset_app_icon_begin, trelvik_asset_app_icon_end);
}

}  // namespace trelvik::ui::assets
