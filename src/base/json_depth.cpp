/*
 * Measures bracket nesting in one pass, without recursion or a parsed document, so the check
 * itself cannot exhaust the stack.
 */
#include "base/json_depth.hpp"

#include <string>

namespace trelvik {

size_t json_depth(std::string_view text, size_t limit) {
    size_t depth = 0;
    size_t deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;  // the escaped character cannot end the string
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With limit 2, "[[[" returns 3 at the third bracket, while "[[1],[2]]" ends at 2.
            if (++depth > deepest && (deepest = depth) > limit) return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closer at depth 0 is skipped, so the unsigned count cannot wrap.
            --depth;
        }
    }
    return deepest;
}

Status check_json_depth(std::string_view text, size_t limit) {
    if (json_depth(text, limit) <= limit) return {};
    return make_error("nested deeper than " + std::to_string(limit) + " levels");
}

}  // namespace trelvik
