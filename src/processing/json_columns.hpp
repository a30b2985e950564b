#pragma once
// Columns from the fields of JSON lines: the discovery of a log's fields for the column editor
// (top-level fields and one level of nesting as "parent.child") and the per-line extraction the
// processor runs for a column set of the JSON kind. A value's text is its raw JSON slice of the
// line: a string without its quotes (escapes kept), a number or literal as written, an array or
// a deeper object as JSON text. Lines that are not JSON objects get no values, so the table
// shows them whole in the content column.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "processing/log_data.hpp"

namespace trelvik {

// Lines the discovery looks at, from the start of the log.
inline constexpr size_t JSON_DISCOVERY_LINES = 1000;
// A field with at most this many distinct values, each seen at least twice on average, is
// proposed as a facet.
inline constexpr size_t JSON_FACET_MAX_DISTINCT = 10;
// Distinct values are counted up to this number ("1000+").
inline constexpr size_t JSON_DISTINCT_LIMIT = 1000;
// Field names proposed as the content column, in order of preference.
inline constexpr std::string_view JSON_CONTENT_FIELDS[] = {"msg", "message", "log"};

// Whether the text, blanks aside, starts with "{" and ends with "}" (a cheap first test).
bool looks_like_json_object(std::string_view text);

// Where the JSON object of a line starts: the line itself looks like one, or it does after a
// leading RFC 3339 timestamp and blanks (a file whose lines the program did not split). None
// when neither holds.
std::optional<size_t> json_object_offset(std::string_view line);

// One field found in the sampled lines.
struct JsonFieldInfo {
    std::string path;      // "level", or "http.status" for a nested field
    std::string sample;    // its value in the first line that had it
    size_t seen = 0;       // lines that had the field
    size_t distinct = 0;   // distinct values, counted up to JSON_DISTINCT_LIMIT
    bool facet = false;    // proposed as a facet
    bool content = false;  // proposed as the content column
    friend bool operator==(const JsonFieldInfo&, const JsonFieldInfo&) = default;
};

// The fields of the JSON-object lines among the first JSON_DISCOVERY_LINES of `lines`, in
// order of first appearance. Lines that are not JSON objects (see json_object_offset) are
// skipped.
std::vector<JsonFieldInfo> discover_json_fields(std::span<const std::string_view> lines);

// The columns of a JSON column set: the default columns (Content hidden), then one column per
// field, the proposed facets and the content column visible.
std::vector<CustomColumnData> json_column_data(const std::vector<JsonFieldInfo>& fields);

// The field paths a set extracts: its custom columns other than "Pod" and "Container".
std::vector<std::string> json_field_paths(const CustomColumnConfig& config);

// Fills a line's columns from its JSON fields. Holds a parser and a buffer: used by one thread
// at a time (the log's processor).
class JsonColumnExtractor {
public:
    explicit JsonColumnExtractor(std::vector<std::string> paths);
    ~JsonColumnExtractor();
    // A second extractor of the same fields, for another thread.
    std::unique_ptr<JsonColumnExtractor> twin() const;
    JsonColumnExtractor(const JsonColumnExtractor&) = delete;
    JsonColumnExtractor& operator=(const JsonColumnExtractor&) = delete;

    // Sets a column for every wanted field of the line's content (`content`, its text); a line
    // that is not a whole JSON object (see json_object_offset) keeps its columns as they are.
    // The values are stored from `arena` when given (see LogData::set_columns).
    void extract(LogData& line, std::string_view content, RecordArena* arena = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace trelvik
