#pragma once
// Custom columns: a column set's expression splits the content of each line into named columns.
// This is the part without GUI: the default columns of a set, the per-line extraction and the
// constants the column editor uses.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/regex.hpp"
#include "config/config.hpp"
#include "processing/column_set.hpp"
#include "processing/json_columns.hpp"
#include "processing/log_data.hpp"
#include "processing/worker_msg.hpp"

namespace trelvik {

// Finds the named groups of an expression (for highlighting them in the editor).
extern const Regex CAPTURE_GROUP_REGEX;
// Finds the name part, in angle brackets, inside a group.
extern const Regex CAPTURE_GROUP_NAME;
// The only characters allowed in a column name.
inline constexpr std::string_view ALLOWED_COLUMN_CHARS =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Whether a column meant for logs of `column_type` shows in a log of `log_type`.
inline bool applies_to(LogType column_type, LogType log_type) {
    return column_type == LogType::All || column_type == log_type;
}

// What the processor extracts for a column set applied to a log of `log_type`: its compiled
// expression (the engine's error when it does not compile), the facet columns among its custom
// columns that apply there, and for a JSON set the fields it reads.
Result<ColumnConfig> column_config_of(const CustomColumnConfig& config, LogType log_type);

// The editor's columns recomputed from its compiled expression and test text.
struct ExtractedColumns {
    std::vector<CustomColumnData> column_data;
    bool reserved_used = false;  // a capture group takes a reserved name
};
// The default columns (Content hidden), then one column per named group that took part in the
// match of `test_data`, in group order. A group whose name is the `ty` of one of `current`'s
// custom columns keeps that column unchanged; other groups get a new hidden column with the
// matched text as sample.
ExtractedColumns extract_columns(const std::vector<CustomColumnData>& current,
                                 const Regex& compiled, std::string_view test_data);

// A stored set of version 0 without a Timestamp column gets Timestamp (hidden), Pod and
// Container at positions 3 to 5 (appended when it has fewer than three columns) and version 1.
// Other sets are left as they are.
void upgrade_column_set(CustomColumnConfig& config);

// `regex` with every "?<old>" and "?P<old>" replaced by "?<new_name>" (inserted literally);
// nothing when the search pattern for `old_name` does not compile.
std::optional<std::string> rename_capture_group(std::string_view regex, std::string_view old_name,
                                                std::string_view new_name);

// A compiled column expression with its group names made shareable, so that the lines that
// carry a value do not each copy the name. Immutable; any thread.
// A JSON set's extractor instead holds its field paths and is then used by one thread at a time
// (the log's processor).
class ColumnExtractor {
public:
    explicit ColumnExtractor(Regex regex);
    static ColumnExtractor json(std::vector<std::string> paths);
    // An extractor of the same columns that another thread may use beside this one.
    ColumnExtractor for_another_thread() const;
    const Regex& regex() const { return regex_; }
    // The JSON fields' extractor of a JSON set; null for a regex set.
    JsonColumnExtractor* json_fields() const { return json_.get(); }
    // The name of each group by index; null for index 0 and unnamed groups.
    const std::vector<ColumnName>& names() const { return names_; }

private:
    Regex regex_;
    std::vector<ColumnName> names_;
    std::shared_ptr<JsonColumnExtractor> json_;
};

// Applies the expression to the line's content (`content`, its text) at the leftmost match and
// sets a column for every named group that took part, replacing earlier values of the same
// name. A line the expression does not match keeps its columns as they are. The values are
// stored from `arena` when given (the processor's own, on its thread).
void extract_custom_column_data(LogData& line, std::string_view content,
                                const ColumnExtractor& extractor, RecordArena* arena = nullptr);
void extract_custom_column_data(LogData& line, const Regex& expression);

}  // namespace trelvik
