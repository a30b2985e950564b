/*
 * Pairs string constants for use in text with a numeric list of the same characters for the font
 * atlas. The two are kept in step by hand: nothing compares them at compile time, so a constant
 * whose number is absent from the list still compiles.
 */
#pragma once
// The Phosphor icons the program draws, as UTF-8 text. Only the glyphs listed in ICON_CODEPOINTS
// are put into the font atlas: add an icon's code point there when you add its constant here.
#include <array>

namespace trelvik::ui::icons {

// One character but three bytes in UTF-8: U+E03E becomes EE 80 BE, so byte lengths and offsets
// count three for each icon here.
inline constexpr const char* ARROW_DOWN = "\uE03E";
inline constexpr const char* ARROW_UP = "\uE08E";
inline constexpr const char* ARROW_U_DOWN_LEFT = "\uE07E";
inline constexpr const char* ARROW_ELBOW_DOWN_RIGHT = "\uE046";
inline constexpr const char* ARROWS_CLOCKWISE = "\uE094";
inline constexpr const char* ASTERISK = "\uE0AA";
inline constexpr const char* BOOKMARK_SIMPLE = "\uE0EA";
inline constexpr const char* BOOKMARKS = "\uE0EC";
inline constexpr const char* CARET_DOWN = "\uE136";
inline constexpr const char* CARET_RIGHT = "\uE13A";
inline constexpr const char* CHART_BAR = "\uE150";
inline constexpr const char* CHECK = "\uE182";
inline constexpr const char* CHECK_CIRCLE = "\uE184";
inline constexpr const char* COPY = "\uE1CA";
// Neither the constants nor the list are sorted: U+E224 comes before U+E1D8 here, and the list
// opens with 0xE046 before 0xE03E, so a binary search would fail.
inline constexpr const char* EYE_SLASH = "\uE224";
inline constexpr const char* CROSSHAIR_SIMPLE = "\uE1D8";
inline constexpr const char* FILE_TEXT = "\uE23A";
inline constexpr const char* FLOPPY_DISK = "\uE248";
inline constexpr const char* FOLDER_OPEN = "\uE256";
inline constexpr const char* FUNNEL = "\uE266";
inline constexpr const char* GEAR = "\uE270";
inline constexpr const char* INFO = "\uE2CE";
inline constexpr const char* MAGNIFYING_GLASS = "\uE30C";
inline constexpr const char* MAGNIFYING_GLASS_PLUS = "\uE310";
inline constexpr const char* PENCIL = "\uE3AE";
inline constexpr const char* STAR = "\uE46A";
inline constexpr const char* TRASH = "\uE4A6";
inline constexpr const char* TRASH_SIMPLE = "\uE4A8";
inline constexpr const char* TRAY = "\uE4AA";
inline constexpr const char* WARNING = "\uE4E0";
inline constexpr const char* WARNING_CIRCLE = "\uE4E2";
inline constexpr const char* X = "\uE4F6";
inline constexpr const char* X_CIRCLE = "\uE4F8";
inline constexpr const char* ARROW_FAT_DOWN = "\uE518";
inline constexpr const char* MAGIC_WAND = "\uE6B6";
inline constexpr const char* TEXT_AA = "\uE6EE";
// A further constant also needs the array size raised from 37: an extra entry alone does not
// compile, and a larger size without its entry leaves a trailing zero.
inline constexpr const char* BROOM = "\uEC54";

// Every code point above, for the font atlas's glyph ranges.
inline constexpr std::array<char32_t, 37> ICON_CODEPOINTS = {
    0xE046, 0xE03E, 0xE07E, 0xE08E, 0xE094, 0xE0AA, 0xE0EA, 0xE0EC, 0xE136, 0xE13A, 0xE150,
    0xE182, 0xE184, 0xE1CA, 0xE1D8, 0xE224, 0xE23A, 0xE248, 0xE256, 0xE266, 0xE270,
    0xE2CE, 0xE30C, 0xE310, 0xE3AE, 0xE46A, 0xE4A6, 0xE4A8, 0xE4AA, 0xE4E0,
    0xE4E2, 0xE4F6, 0xE4F8, 0xE518, 0xE6B6, 0xE6EE, 0xEC54,
};

}  // namespace trelvik::ui::icons
