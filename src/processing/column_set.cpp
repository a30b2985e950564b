/*
 * Builds the default columns of a new set and tests names against the reserved ones.
 */
#include "processing/column_set.hpp"

#include <algorithm>
#include <string>

namespace trelvik {

std::vector<CustomColumnData> init_column_data(bool content_visible) {
    std::vector<CustomColumnData> columns;
    for (const auto& def : default_columns(content_visible))
        columns.push_back(to_custom_column(def));
    return columns;
}

bool is_reserved_column_name(std::string_view name) {
    // Folds ASCII letters only and leaves other bytes alone. Both sides are folded, so "pod" and
    // "POD" both equal the reserved "Pod".
    const auto upper = [](std::string_view text) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        return out;
    };
    const std::string wanted = upper(name);
    return std::any_of(RESERVED_COLUMN_NAMES.begin(), RESERVED_COLUMN_NAMES.end(),
                       [&](std::string_view reserved) { return upper(reserved) == wanted; });
}

}  // namespace trelvik
