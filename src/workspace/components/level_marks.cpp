/*
 * Maps a level to a themed mark colour and, independently of that, scans a log list row by row for
 * a sufficiently severe record; neither function keeps state.
 */
#include "workspace/components/level_marks.hpp"

namespace trelvik {

std::optional<Color32> level_mark_color(Level level, bool dark_mode) {
    switch (level) {
        case Level::Trace:
        case Level::Debug: return dark_mode ? Color32::rgb(96, 96, 104) : Color32::gray(176);
        case Level::Notice:
            return dark_mode ? Color32::rgb(80, 140, 210) : Color32::rgb(40, 110, 190);
        case Level::Warn: return dark_mode ? Color32::rgb(214, 160, 40) : Color32::rgb(200, 130, 0);
        case Level::Error: return dark_mode ? Color32::rgb(226, 84, 76) : Color32::rgb(200, 40, 40);
        case Level::Fatal:
            return dark_mode ? Color32::rgb(236, 80, 170) : Color32::rgb(170, 20, 110);
        default: return std::nullopt;
    }
}

std::optional<size_t> next_row_at_level(const LogList& rows, size_t from, bool forward,
                                        Level least) {
    const auto wanted = [&](size_t row) {
        const LogData& line = *rows[row];
        // Relies on Level's enumerators being ordered by rising severity.
        return !line.joined() && line.level() >= least;
    };
    if (forward) {
        for (size_t row = from + 1; row < rows.size(); ++row)
            if (wanted(row)) return row;
        return std::nullopt;
    }
    // The clamp lets a `from` past the end start at the last row. The test precedes the decrement,
    // so from 3 visits 2, 1, 0, and from 0 visits nothing.
    for (size_t row = std::min(from, rows.size()); row-- > 0;)
        if (wanted(row)) return row;
    return std::nullopt;
}

}  // namespace trelvik
