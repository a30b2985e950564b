#pragma once
// Levels in the log table: the quiet colour mark of a row's level, and the
// search for the next row of a level or a more severe one (the "e" / "E" keys).
#include <cstddef>
#include <optional>

#include "base/color.hpp"
#include "processing/log_level.hpp"
#include "processing/log_list.hpp"

namespace trelvik {

// The mark drawn at the start of a row of this level in the dark or the light
// theme; none for INFO and for lines without a level.
std::optional<Color32> level_mark_color(Level level, bool dark_mode);

// The first row after `from` (before it, going back) whose line starts a record
// of `least` or a more severe level; a stack trace's own lines are passed over.
// None when there is no such row.
std::optional<size_t> next_row_at_level(const LogList& rows, size_t from, bool forward,
                                        Level least);

}  // namespace trelvik
