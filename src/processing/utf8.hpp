#pragma once
// UTF-8 checks for line text: the length of the valid prefix and a lossy conversion.
#include <cstddef>
#include <string>
#include <string_view>

namespace trelvik {

// U+FFFD, the replacement character.
inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// The length of the longest prefix of `text` that is well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
size_t valid_utf8_prefix(std::string_view text);
inline bool is_valid_utf8(std::string_view text) { return valid_utf8_prefix(text) == text.size(); }

// `text` with every maximal ill-formed subsequence replaced by one U+FFFD (the Unicode
// standard's recommended practice). Returns whether anything was replaced.
bool to_utf8_lossy(std::string_view text, std::string& out);

}  // namespace trelvik
