#pragma once
// The severity of a log line, normalised from the many ways programs write it.
#include <cstdint>
#include <string_view>

namespace trelvik {

// Ordered from the least to the most severe; None: the line names no level.
enum class Level : uint8_t { None = 0, Trace, Debug, Info, Notice, Warn, Error, Fatal };
inline constexpr unsigned LEVEL_COUNT = 8;

// The column and facet that show a line's level.
inline constexpr std::string_view LEVEL_COLUMN = "Level";

// "TRACE" ... "FATAL"; empty for None.
std::string_view level_name(Level level);
// A level word as programs write it, in any case: "warn", "WARNING", "err", "CRITICAL",
// "emerg", "severe", "dpanic", ... None for any other word.
Level level_from_word(std::string_view word);
// The normalised names only ("ERROR"), as level_name gives them.
Level level_from_name(std::string_view name);
// One letter as klog, logcat and Ruby's Logger write it: V D I W E F A ("A" as Ruby's ANY and
// Android's ASSERT: fatal). None for any other character.
Level level_from_letter(char letter);
// A syslog priority (facility * 8 + severity): its severity.
Level level_from_priority(unsigned priority);
// A number as pino and bunyan write it: 10 trace, 20 debug, 30 info, 40 warn, 50 error, 60
// fatal.
Level level_from_number(int64_t number);

}  // namespace trelvik
