/*
 * Maps the forms a log's severity can take (words, single letters, syslog priorities, numbers)
 * onto one Level scale, and a Level back to its upper-case name. The converters keep no state and
 * can be called in any order. Input they don't recognise gives Level::None, except a priority,
 * which always yields a level.
 */
#include "processing/log_level.hpp"

#include <array>

#include "base/text.hpp"

namespace trelvik {

std::string_view level_name(Level level) {
    // Indexed by the enum's numeric value, so the order here must follow Level's.
    static constexpr std::array<std::string_view, LEVEL_COUNT> NAMES = {
        "", "TRACE", "DEBUG", "INFO", "NOTICE", "WARN", "ERROR", "FATAL"};
    return NAMES[uint8_t(level) % LEVEL_COUNT];
}

Level level_from_word(std::string_view word) {
    // The bounds are the shortest and longest words in the table ("dbg", "emergency"). They also
    // keep the copy inside lower and make w[0] valid, so a longer word needs both limits raised.
    if (word.size() < 3 || word.size() > 9) return Level::None;
    char lower[10];
    for (size_t i = 0; i < word.size(); ++i) {
        lower[i] = to_lower_ascii(word[i]);
    }
    const std::string_view w(lower, word.size());
    struct Word {
        std::string_view text;
        Level level;
    };
    static constexpr Word WORDS[] = {
        {"trace", Level::Trace},      {"finest", Level::Trace},   {"finer", Level::Trace},
        {"verbose", Level::Trace},    {"debug", Level::Debug},    {"fine", Level::Debug},
        {"dbg", Level::Debug},        {"info", Level::Info},      {"inf", Level::Info},
        {"notice", Level::Notice},    {"warn", Level::Warn},      {"warning", Level::Warn},
        {"wrn", Level::Warn},         {"error", Level::Error},    {"err", Level::Error},
        {"eror", Level::Error},       {"severe", Level::Error},   {"fatal", Level::Fatal},
        {"critical", Level::Fatal},   {"crit", Level::Fatal},     {"alert", Level::Fatal},
        {"emerg", Level::Fatal},      {"emergency", Level::Fatal}, {"panic", Level::Fatal},
        {"dpanic", Level::Fatal},     {"ftl", Level::Fatal},
    };
    // Most words of a line are no level: the first letter turns them away without a compare.
    for (const Word& known : WORDS)
        if (known.text[0] == w[0] && known.text == w) return known.level;
    return Level::None;
}

Level level_from_name(std::string_view name) {
    // Starts at 1 because entry 0 is the empty name. The match is exact, so "warn" gives None.
    for (unsigned i = 1; i < LEVEL_COUNT; ++i)
        if (level_name(Level(i)) == name) return Level(i);
    return Level::None;
}

Level level_from_letter(char letter) {
    switch (letter) {
        case 'V': return Level::Trace;
        case 'D': return Level::Debug;
        case 'I': return Level::Info;
        case 'N': return Level::Notice;
        case 'W': return Level::Warn;
        case 'E': return Level::Error;
        case 'F':
        case 'A': return Level::Fatal;
        default: return Level::None;
    }
}

Level level_from_priority(unsigned priority) {
    static constexpr Level SEVERITIES[] = {Level::Fatal, Level::Fatal,  Level::Fatal,
                                           Level::Error, Level::Warn,   Level::Notice,
                                           Level::Info,  Level::Debug};
    // The low three bits of a syslog priority are its severity: 165 is 20 * 8 + 5, so Notice.
    return SEVERITIES[priority % 8];
}

Level level_from_number(int64_t number) {
    // Each test relies on those above it: 35 falls through to Info, 100 is still Fatal, 101 is
    // None.
    if (number < 10) return Level::None;
    if (number < 20) return Level::Trace;
    if (number < 30) return Level::Debug;
    if (number < 40) return Level::Info;
    if (number < 50) return Level::Warn;
    if (number < 60) return Level::Error;
    if (number <= 100) return Level::Fatal;
    return Level::None;
}

}  // namespace trelvik
