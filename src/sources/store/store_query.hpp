#pragma once
// SQL for a log store's server: the table layout read from `system.columns`, the server's
// version and what it allows, and the queries for lines (newest first, paged by key set),
// counts per time bucket and counts per value. Old servers have no query parameters, so every
// value and name from outside goes through sql_string or sql_identifier; nothing else puts
// text into SQL. Every query ends in FORMAT TabSeparated and its rows start with a number, so
// a line starting "Code: " in an answer is the server's error, never a row.
// Pure functions, any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace trelvik::store {

// `text` as a quoted string literal: backslash, quote and the control characters escaped.
std::string sql_string(std::string_view text);
// `name` as a quoted identifier: in backticks, backslash and backtick escaped.
std::string sql_identifier(std::string_view name);

// "major.minor.patch[.build]" as `SELECT version()` answers.
struct ServerVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;

    static Result<ServerVersion> parse(std::string_view text);
    std::string to_string() const;
    friend auto operator<=>(const ServerVersion&, const ServerVersion&) = default;
};

// What the server's version allows the queries to use.
struct ServerFeatures {
    bool datetime64 = false;  // DateTime64 and toUnixTimestamp64Nano
    bool map_type = false;    // Map columns and mapKeys/mapValues
    // match() honours case-insensitive flags; older releases pre-filter on the pattern's
    // literal text with case and so miss lines that (?i) should find.
    bool case_insensitive_regex = false;
    static ServerFeatures of(const ServerVersion& version);
};

// How a table keeps its lines.
enum class LayoutKind {
    PlainSecondsNanos,  // ts DateTime + ts_nsec UInt32
    PlainNanos,         // ts UInt64 nanoseconds
    OtelTimestamp,      // Timestamp DateTime64(9), maps of attributes
    OtelTimestampTime,  // the same with a TimestampTime DateTime key column (older exporters)
};

struct TableRef {
    std::string database;
    std::string table;
};

// The table's own names for columns a layout expects under other names, as the user corrected
// them: keys are the layout's names ("body", "labels.key", "Body", "ResourceAttributes"),
// values the table's ("message").
using ColumnMapping = std::map<std::string, std::string, std::less<>>;

// The names a mapping may rename: the plain layout's and the OpenTelemetry layout's.
const std::vector<std::string_view>& mappable_columns();
// An error naming the first key that is no layout column or the first empty table name.
Status check_mapping(const ColumnMapping& mapping);

struct TableLayout {
    TableRef table;
    LayoutKind kind = LayoutKind::PlainSecondsNanos;
    ServerFeatures features;  // of the server the table is on
    ColumnMapping columns;

    // The table's name for the layout's column `name`.
    std::string_view column(std::string_view name) const;
};

// One row of `system.columns`.
struct ColumnInfo {
    std::string name;
    std::string type;
};

// The query that lists a table's columns as (name, type) rows.
std::string columns_query(const TableRef& table);
// The layout the columns describe, or which columns are missing for either layout (by the
// layout's names and, where renamed, the table's). Columns are looked up under the names
// `mapping` gives them. Otel layouts need a server with DateTime64 and Map (`features`).
Result<TableLayout> detect_layout(const TableRef& table, const std::vector<ColumnInfo>& columns,
                                  const ServerFeatures& features,
                                  const ColumnMapping& mapping = {});

// A search or exclude filter on the body, run by the server.
struct BodyFilter {
    std::string pattern;
    bool regex = false;  // RE2 syntax, else literal text
    bool ignore_case = false;
    bool exclude = false;  // keep the lines that do not match
};

// Whether the server runs the filter as the viewer would (RE2 on both sides); the others are
// left out of the queries and applied by the viewer to the rows (viewer_filters).
bool server_runs(const BodyFilter& filter, const ServerFeatures& features);

// Which lines a query covers. Empty lists select everything.
struct StoreSelection {
    std::vector<std::string> namespaces;
    std::vector<std::string> pods;
    std::vector<std::string> containers;
    std::vector<std::pair<std::string, std::string>> labels;  // all must hold
    std::optional<int64_t> from_ns;                           // inclusive, ns since the epoch
    std::optional<int64_t> to_ns;                             // exclusive
    std::vector<BodyFilter> filters;                          // all must hold
};

// The selection's filters that the queries leave to the viewer, in their order.
std::vector<BodyFilter> viewer_filters(const TableLayout& layout, const StoreSelection& selection);

// The key of a line in newest-first order: its timestamp, then a hash of where it came from
// and its text. `skip` rows of exactly this key were already delivered (identical lines).
struct PageCursor {
    int64_t ts_ns = 0;
    uint64_t tiebreak = 0;
    uint64_t skip = 0;
};

// The newest `limit` lines of the selection that are older than `before` (or the newest of
// all), newest first. Columns: ts_ns, tiebreak, namespace, pod, container, node, severity,
// body, label keys, label values (arrays). With a cursor it asks for `limit + skip` rows of
// keys up to and including the cursor's; the reader drops the first `skip` of that key.
std::string lines_query(const TableLayout& layout, const StoreSelection& selection, uint64_t limit,
                        const std::optional<PageCursor>& before = std::nullopt);

// The oldest `limit` lines of the selection, oldest first, as lines_query selects them: a
// range read in order as it arrives.
std::string oldest_lines_query(const TableLayout& layout, const StoreSelection& selection,
                               uint64_t limit);

// Line counts per `bucket_seconds` (bucket start in seconds since the epoch, count), oldest
// first. Columns: bucket, count.
std::string timeline_query(const TableLayout& layout, const StoreSelection& selection,
                           uint32_t bucket_seconds = 60);

// What a facet counts.
struct FacetField {
    enum class Kind { Namespace, Pod, Container, Node, Severity, Label };
    Kind kind = Kind::Pod;
    std::string label_key;  // for Label
};

// The `limit` most frequent values of the field (count, value), most frequent first, ties by
// value.
std::string facet_query(const TableLayout& layout, const StoreSelection& selection,
                        const FacetField& field, uint32_t limit = 1000);

// Ends a running query by its id.
std::string kill_query(std::string_view query_id);

}  // namespace trelvik::store
