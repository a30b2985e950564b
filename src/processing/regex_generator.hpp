#pragma once
// Proposes a column set's expression from a sample line: the first five whitespace-separated
// fields are each recognised as one of fifteen known kinds (dates, times, levels, addresses,
// ...) and become one named group each, followed by a group "Message" that takes the rest of
// the line. Pure functions, any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/regex.hpp"
#include "config/config.hpp"

namespace trelvik {

// One kind of field: its expression's text becomes the body of the generated group.
struct LogPattern {
    Regex regex;
    std::string name;  // becomes the group's name
    bool facet = false;
    bool visible = false;

    // Compiles a fixed expression of the table (stops the program if it does not compile).
    static LogPattern make(std::string name, std::string_view expression, bool facet,
                           bool visible);
};

// The flags of one generated group whose pattern has `facet` or `visible` set.
struct RegexInfo {
    std::string name;
    bool facet = false;
    bool visible = false;
    friend bool operator==(const RegexInfo&, const RegexInfo&) = default;
};

struct GeneratedRegex {
    Regex regex;  // the expression; its pattern() is the text for the editor
    std::vector<RegexInfo> infos;
};

// Stands for a blank inside a bracketed segment while the text is split into fields.
inline constexpr std::string_view BRACKET_BLANK_MARKER = "_#_#_#_";
inline constexpr size_t GENERATED_FIELD_LIMIT = 5;
inline constexpr std::string_view GENERATED_FIELD_SEPARATOR = R"(\s+)";
inline constexpr std::string_view MESSAGE_GROUP_NAME = "Message";

// The fifteen kinds in the order they are tried; built anew on each call.
std::vector<LogPattern> log_patterns();

// The expression for `sample`; nothing when the assembled expression does not compile.
std::optional<GeneratedRegex> generate_regex(std::string_view sample);

// After the editor's columns were extracted from a generated expression: hides Content, makes
// "Message" the visible content column and sets the flags of `infos` on their columns.
void apply_generated_flags(std::vector<CustomColumnData>& columns,
                           const std::vector<RegexInfo>& infos);

}  // namespace trelvik
