#pragma once
// Small text helpers of the platform layer.
#include <string_view>

namespace trelvik::ui {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace trelvik::ui
