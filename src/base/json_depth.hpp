#pragma once
// A bound on the nesting of JSON from outside (a server's answers, a plugin's output, stored
// settings), checked before the text is parsed: the JSON library copies, compares and prints
// documents by recursion, so a document nested a million levels deep would overflow the stack
// wherever it is used. Pure functions, any thread.
#include <cstddef>
#include <string_view>

#include "base/result.hpp"

namespace trelvik {

// Far beyond any document the program reads (Kubernetes objects, settings and credentials nest
// a few dozen levels), and far below what recursion over a parsed document can afford.
inline constexpr size_t MAX_JSON_DEPTH = 512;

// The deepest nesting of arrays and objects in `text`, counted up to `limit + 1`: brackets
// inside strings do not count, and the scan stops as soon as the limit is passed, so a hostile
// document costs no more than its first `limit + 1` brackets. Text that is not JSON is scanned
// the same way (its parse fails later, never deeper than this count).
size_t json_depth(std::string_view text, size_t limit = MAX_JSON_DEPTH);

// An error "nested deeper than N levels" when `text` nests deeper than `limit`.
Status check_json_depth(std::string_view text, size_t limit = MAX_JSON_DEPTH);

}  // namespace trelvik
