/*
 * Turns a column set into what is needed to fill its columns, and fills them line by line.
 * column_config_of compiles a stored set, a ColumnExtractor holds the expression or the JSON
 * fields, and extract_custom_column_data stores the values found in a line as offsets into its
 * content. The remaining functions serve the editing and upgrading of sets: they recompute columns
 * from a test text, rename groups and bring old sets up to date.
 */
#include "processing/extract_custom_columns.hpp"

#include <algorithm>
#include <map>

#include "processing/static_regex.hpp"

namespace trelvik {

// Group 1 is the name and group 2 the body; the optional P accepts both spellings of a named
// group.
const Regex CAPTURE_GROUP_REGEX =
    detail::compile_fixed(R"(\(\?P?<(\w+)>(.*?(\([^)]*\))?[^)]*?)\))");
const Regex CAPTURE_GROUP_NAME = detail::compile_fixed(R"(<([^<>]+)>)");

Result<ColumnConfig> column_config_of(const CustomColumnConfig& config, LogType log_type) {
    // Compiled for JSON sets as well, so an expression that does not compile fails either kind.
    Result<Regex> regex = Regex::compile(config.regex);
    if (!regex) return std::unexpected(regex.error());
    FacetColumns facet_columns;
    for (const CustomColumnData& entry : config.column_data) {
        // A built-in column applies where its definition says.
        if (!applies_to(from_custom_column(entry).log_type, log_type)) continue;
        if (entry.facet.value_or(false) && entry.ty.is_custom())
            facet_columns.insert(entry.ty.name());
    }
    // Stays unset for a regex set, which is how the two kinds are told apart later.
    std::optional<std::vector<std::string>> json_fields;
    if (config.kind == ColumnSetKind::Json) json_fields = json_field_paths(config);
    return ColumnConfig{std::move(*regex), std::move(facet_columns), std::move(json_fields)};
}

ExtractedColumns extract_columns(const std::vector<CustomColumnData>& current,
                                 const Regex& compiled, std::string_view test_data) {
    // Points into `current`, which is not changed here. When two columns share a name, emplace
    // keeps the first.
    std::map<std::string, const CustomColumnData*> remembered;
    for (const auto& column : current)
        if (column.ty.is_custom()) remembered.emplace(column.ty.name(), &column);

    ExtractedColumns out{init_column_data(false), false};
    const auto& names = compiled.capture_names();
    // Checked on the expression alone, before matching, so the flag is right even when the test
    // text does not match.
    out.reserved_used = std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return !name.empty() && is_reserved_column_name(name);
    });
    const auto captures = compiled.captures(test_data);
    if (!captures) return out;
    // Group 0 is the whole match, so named groups start at 1.
    for (size_t i = 1; i < names.size() && i < captures->size(); ++i) {
        if (names[i].empty()) continue;
        const auto group = captures->get(i);
        if (!group) continue;
        if (const auto it = remembered.find(names[i]); it != remembered.end()) {
            out.column_data.push_back(*it->second);
            continue;
        }
        CustomColumnData column;
        column.id = Uuid::new_v4();
        column.ty = LogColumn::custom(names[i]);
        column.visible = false;
        column.log_type = LogType::All;
        column.is_default = false;
        column.name = names[i];
        column.sample = std::string(group->in(test_data));
        out.column_data.push_back(std::move(column));
    }
    return out;
}

void upgrade_column_set(CustomColumnConfig& config) {
    if (config.version != 0) return;
    auto& columns = config.column_data;
    if (std::any_of(columns.begin(), columns.end(),
                    [](const CustomColumnData& c) { return c.ty == LogColumn::timestamp(); }))
        return;
    // With the columns Actions, Line, Matches and Content the three go in at 3 and Content moves
    // to 6. With two columns they go in at 2, the end.
    const size_t at = std::min<size_t>(3, columns.size());
    columns.insert(columns.begin() + std::ptrdiff_t(at),
                   {to_custom_column(ColumnDef::timestamp(false)),
                    to_custom_column(ColumnDef::pod()), to_custom_column(ColumnDef::container())});
    config.version = 1;
}

std::optional<std::string> rename_capture_group(std::string_view regex, std::string_view old_name,
                                                std::string_view new_name) {
    const auto pattern = Regex::compile("\\?P?<" + std::string(old_name) + ">");
    if (!pattern) return std::nullopt;
    // Copies the text between matches and writes the new name in place of each match. Renaming a
    // to n in "(?P<a>x)" matches positions 1 to 6 and gives "(?<n>x)": the P is dropped.
    std::string out;
    size_t at = 0;
    for (const Match& m : pattern->find_all(regex)) {
        out.append(regex.substr(at, m.start - at));
        out.append("?<").append(new_name).append(">");
        at = m.end;
    }
    out.append(regex.substr(at));
    return out;
}

// Unnamed groups get a null entry, so an index into names_ is also the group's number. The loop
// reads regex_, because the parameter has been moved from.
ColumnExtractor::ColumnExtractor(Regex regex) : regex_(std::move(regex)) {
    for (const auto& name : regex_.capture_names())
        names_.push_back(name.empty() ? nullptr : std::make_shared<const std::string>(name));
}

ColumnExtractor ColumnExtractor::for_another_thread() const {
    ColumnExtractor copy = *this;
    // The plain copy shares the JSON extractor, whose parser and buffer serve one line at a time;
    // the twin has its own.
    if (json_) copy.json_ = json_->twin();
    // An engine of its own: threads matching with one engine share (and lock) its cache.
    if (auto again = Regex::compile(regex_.pattern())) copy.regex_ = std::move(*again);
    // Names of its own too: every value counts a reference to its name, and two threads
    // counting the same ones would take turns with its cache line.
    for (ColumnName& name : copy.names_)
        if (name) name = std::make_shared<const std::string>(*name);
    return copy;
}

ColumnExtractor ColumnExtractor::json(std::vector<std::string> paths) {
    // This expression is not used for extraction: extract_custom_column_data takes the JSON branch
    // first.
    ColumnExtractor extractor(detail::compile_fixed(""));
    extractor.json_ = std::make_shared<JsonColumnExtractor>(std::move(paths));
    return extractor;
}

void extract_custom_column_data(LogData& line, std::string_view content,
                                const ColumnExtractor& extractor, RecordArena* arena) {
    if (JsonColumnExtractor* json = extractor.json_fields()) {
        json->extract(line, content, arena);
        return;
    }
    const auto captures = extractor.regex().captures(content);
    if (!captures) return;
    const auto& names = extractor.names();
    // Gathered on the stack, so a line costs no allocation here; sets with more groups than
    // this store theirs in several calls.
    std::array<ColumnValue, 16> values;
    size_t count = 0;
    for (size_t i = 1; i < captures->size() && i < names.size(); ++i) {
        if (!names[i]) continue;
        const auto group = captures->get(i);
        if (!group) continue;
        // Holds a pointer to the extractor's name and the group's offsets, not the text itself.
        values[count++] = ColumnValue{&names[i], group->start, group->end};
        // Flushed as soon as it is full, so the next index stays in range. Twenty matching groups
        // give one call with 16 values and a last one with 4.
        if (count == values.size()) {
            line.set_columns(values, arena);
            count = 0;
        }
    }
    line.set_columns({values.data(), count}, arena);
}

void extract_custom_column_data(LogData& line, const Regex& expression) {
    const LogText text = line.text();
    // Builds a whole extractor, names included, for this one line; a pass over many lines should
    // build one and use the other overload.
    extract_custom_column_data(line, text, ColumnExtractor(expression));
}

}  // namespace trelvik
