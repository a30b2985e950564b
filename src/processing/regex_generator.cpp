/*
 * Builds a regular expression from one sample line by recognising the kind of each leading field.
 * generate_regex hides the blanks inside brackets, cuts the text at white space, restores each
 * field and tests it against the table from log_patterns. The patterns found are joined in field
 * order as named groups, and the flags of flagged kinds are returned beside the expression. Later
 * apply_generated_flags finds the columns by those same names, so the group names and the names in
 * the infos must stay equal.
 */
#include "processing/regex_generator.hpp"

#include <algorithm>
#include <map>

#include "processing/static_regex.hpp"

namespace trelvik {
namespace {

// Every occurrence of `from` in `text` replaced by `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // An empty `from` is found at every position and would never move `at` forward, so the loop
    // below would not end.
    if (from.empty()) return std::string(text);
    std::string out;
    size_t at = 0;
    // The search resumes behind each match in the source text, so inserted text is never scanned
    // again, even if `to` contains `from`.
    for (size_t found; (found = text.find(from, at)) != std::string_view::npos;
         at = found + from.size()) {
        out.append(text.substr(at, found - at));
        out.append(to);
    }
    out.append(text.substr(at));
    return out;
}

// The length of the Unicode white-space character at `at`, or 0 when there is none.
size_t whitespace_length(std::string_view text, size_t at) {
    // Positions past the end read as 0, so the checks can look ahead; the cast keeps bytes above
    // 0x7F from being negative where char is signed.
    const auto byte = [&](size_t i) {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
    };
    const unsigned char c = byte(0);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    if (c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;  // NEL, no-break space
    if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;    // ogham space mark
    if (c == 0xE2 && byte(1) == 0x80 &&
        (byte(2) <= 0x8A || byte(2) == 0xA8 || byte(2) == 0xA9 || byte(2) == 0xAF))
        return 3;  // en quad .. hair space, line and paragraph separators, narrow no-break
    if (c == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // medium mathematical space
    if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // ideographic space
    return 0;
}

// Runs of blanks, and blanks at either end, give no empty fields, since a field is stored only
// when bytes were gathered.
std::vector<std::string> split_whitespace(std::string_view text) {
    std::vector<std::string> fields;
    std::string current;
    for (size_t i = 0; i < text.size();) {
        if (const size_t n = whitespace_length(text, i)) {
            if (!current.empty()) fields.push_back(std::move(current));
            current.clear();
            i += n;
        } else {
            current.push_back(text[i++]);
        }
    }
    if (!current.empty()) fields.push_back(std::move(current));
    return fields;
}

}  // namespace

LogPattern LogPattern::make(std::string name, std::string_view expression, bool facet,
                            bool visible) {
    return LogPattern{detail::compile_fixed(expression), std::move(name), facet, visible};
}

std::vector<LogPattern> log_patterns() {
    return {
        LogPattern::make("Date", R"(\d{4}-\d{2}-\d{2}\S*)", false, false),
        LogPattern::make("Date", R"(\d{2}/\d{2}/\d{4}\S*)", false, false),
        LogPattern::make("Date", R"(\d{2}\.\d{2}\.\d{4}\S*)", false, false),
        LogPattern::make("Time", R"(\d{2}:\d{2}:\d{2}\S*)", false, false),
        LogPattern::make("Time", R"(\d{1,2}:\d{2} (AM|PM))", false, false),
        LogPattern::make("Level", R"((?i)INFO|WARN|ERROR|DEBUG|TRACE)", true, true),
        LogPattern::make("Email", R"([a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,})", false, false),
        LogPattern::make("IpAddress",
                         R"(\b(?:\d{1,3}\.){3}\d{1,3}\b|\b([a-fA-F0-9]{1,4}:){7}[a-fA-F0-9]{1,4}\b)",
                         false, false),
        LogPattern::make("HttpMethod", R"(GET|POST|PUT|DELETE|HEAD|OPTIONS|PATCH)", true, true),
        LogPattern::make("Url", R"(https?://[a-zA-Z0-9.-]+(:\d+)?(/[a-zA-Z0-9._%+-]*)*)", false,
                         false),
        LogPattern::make("Hex", R"(0x[a-fA-F0-9]+|[a-fA-F0-9]{32})", false, false),
        LogPattern::make("Brackets", R"(\[.*\])", false, false),
        LogPattern::make("Number", R"(\d+)", false, false),
        LogPattern::make("String", R"(\w+\S*)", false, false),
        LogPattern::make("Other", R"(\S+)", false, false),
    };
}

std::optional<GeneratedRegex> generate_regex(std::string_view sample) {
    const std::vector<LogPattern> patterns = log_patterns();
    const Regex brackets = detail::compile_fixed(R"(\[.*\])");

    // Blanks inside brackets would split "[main thread]" into two fields: hide them first.
    std::string text(sample);
    std::vector<std::pair<std::string, std::string>> protected_segments;  // (replaced, segment)
    for (const Match& m : brackets.find_all(sample)) {
        const std::string segment(m.in(sample));
        std::string replaced = replace_all(segment, " ", BRACKET_BLANK_MARKER);
        // Replaced by content, not by position: the match refers to `sample`, while `text` grows
        // with each marker. "[main thread]" turns into "[main_#_#_#_thread]", which has no blank
        // to split at.
        text = replace_all(text, segment, replaced);
        protected_segments.emplace_back(std::move(replaced), segment);
    }

    std::vector<std::string> fields = split_whitespace(text);
    // Fields past the limit are left to the Message group.
    if (fields.size() > GENERATED_FIELD_LIMIT) fields.resize(GENERATED_FIELD_LIMIT);

    // Position -> pattern index -> count. One sample counts each found pattern once.
    std::map<size_t, std::map<size_t, int>> counts;
    for (size_t position = 0; position < fields.size(); ++position) {
        // Kinds are judged on the original text: "[10:20 AM]" counts as Time only with its blank
        // back in place.
        std::string field = fields[position];
        for (const auto& [replaced, segment] : protected_segments)
            field = replace_all(field, replaced, segment);
        // Table order decides, as the first kind found anywhere in the field ends the loop:
        // "10:20:30" is Time although Number matches too. A field that no kind matches gets no
        // entry and hence no group.
        for (size_t p = 0; p < patterns.size(); ++p) {
            if (!patterns[p].regex.is_match(field)) continue;
            ++counts[position][p];
            break;
        }
    }

    std::map<std::string, int> name_counters;  // shared by the kinds of one name (Date, Date2)
    std::vector<RegexInfo> infos;
    std::string expression;
    for (const auto& [position, found] : counts) {
        std::vector<std::pair<size_t, int>> ranked(found.begin(), found.end());
        // Candidates arrive in table order, and the stable sort keeps it for equal counts; with
        // one sample each position holds a single candidate.
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        const LogPattern& pattern = patterns[ranked.front().first];
        int& counter = name_counters[pattern.name];
        // Keeps group names distinct: the first Number finds counter 0 and stays "Number", the
        // second finds 1 and becomes "Number2".
        const std::string name =
            counter == 0 ? pattern.name : pattern.name + std::to_string(counter + 1);
        ++counter;
        if (pattern.facet || pattern.visible)
            infos.push_back(RegexInfo{name, pattern.facet, pattern.visible});
        if (!expression.empty()) expression += GENERATED_FIELD_SEPARATOR;
        // The group's parentheses also keep alternatives such as GET|POST from splitting the whole
        // expression.
        expression += "(?<" + name + ">" + pattern.regex.pattern() + ")";
    }
    expression += std::string(GENERATED_FIELD_SEPARATOR) + "(?<" + std::string(MESSAGE_GROUP_NAME) +
                  ">.*)";

    auto regex = Regex::compile(expression);
    if (!regex) return std::nullopt;
    return GeneratedRegex{std::move(*regex), std::move(infos)};
}

void apply_generated_flags(std::vector<CustomColumnData>& columns,
                           const std::vector<RegexInfo>& infos) {
    for (auto& column : columns) {
        if (column.ty == LogColumn::content()) column.visible = false;
        // Runs after the hiding above, so a column that meets both conditions ends up visible.
        if (column.name == MESSAGE_GROUP_NAME) column.is_default = column.visible = true;
        for (const auto& info : infos) {
            if (column.name != info.name) continue;
            // A false flag in `info` leaves the column's own value as it was.
            if (info.facet) column.facet = true;
            if (info.visible) column.visible = true;
        }
    }
}

}  // namespace trelvik
