#pragma once
// What every column set starts from, whether its columns come from an expression or from JSON
// fields: the default table columns and the names no custom column may take.
#include <array>
#include <string_view>
#include <vector>

#include "config/config.hpp"

namespace trelvik {

// Names a capture group must not take (compared ignoring case): these columns only exist for
// pod logs.
inline constexpr std::array<std::string_view, 2> RESERVED_COLUMN_NAMES = {"Pod", "Container"};

// One entry per default table column (Actions, Line, Matches, Timestamp, Pod, Container,
// Content), each with a new id and an empty sample; `content_visible` sets the visibility of
// Content.
std::vector<CustomColumnData> init_column_data(bool content_visible);

// Whether a group name takes a reserved name (compared in upper case).
bool is_reserved_column_name(std::string_view name);

}  // namespace trelvik
