#include "sources/store/store_query.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "base/text.hpp"

namespace trelvik::store {
namespace {

constexpr int64_t NANOS_PER_SECOND = 1'000'000'000;
constexpr std::string_view POD_LABEL_PREFIX = "k8s.pod.labels.";

void append_escaped(std::string& out, std::string_view text, char quote) {
    out += quote;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == quote) {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\0') {
            out += "\\0";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out += c;
        }
    }
    out += quote;
}

bool is_otel(LayoutKind kind) {
    return kind == LayoutKind::OtelTimestamp || kind == LayoutKind::OtelTimestampTime;
}

std::string table_name(const TableRef& table) {
    return sql_identifier(table.database) + "." + sql_identifier(table.table);
}

// The table's column that the layout calls `name`, quoted.
std::string col(const TableLayout& layout, std::string_view name) {
    return sql_identifier(layout.column(name));
}

std::string resource_attribute(const TableLayout& layout, std::string_view key) {
    return col(layout, "ResourceAttributes") + "[" + sql_string(key) + "]";
}

// The line's timestamp in nanoseconds since the epoch.
std::string nanos_expr(const TableLayout& layout) {
    switch (layout.kind) {
        case LayoutKind::PlainSecondsNanos:
            return "(toUInt64(" + col(layout, "ts") + ") * 1000000000 + " +
                   col(layout, "ts_nsec") + ")";
        case LayoutKind::PlainNanos: return col(layout, "ts");
        case LayoutKind::OtelTimestamp:
        case LayoutKind::OtelTimestampTime:
            return "toUnixTimestamp64Nano(" + col(layout, "Timestamp") + ")";
    }
    return col(layout, "ts");
}

// The line's timestamp in whole seconds since the epoch.
std::string seconds_expr(const TableLayout& layout) {
    switch (layout.kind) {
        case LayoutKind::PlainSecondsNanos: return "toUInt64(" + col(layout, "ts") + ")";
        case LayoutKind::PlainNanos: return "intDiv(" + col(layout, "ts") + ", 1000000000)";
        case LayoutKind::OtelTimestamp:
            return "toUInt64(toUnixTimestamp(" + col(layout, "Timestamp") + "))";
        case LayoutKind::OtelTimestampTime: return "toUInt64(" + col(layout, "TimestampTime") + ")";
    }
    return col(layout, "ts");
}

// The key column in seconds that the table is sorted by, compared so the server can skip
// parts; nothing where the nanosecond expression is that column already.
std::optional<std::string> seconds_column(const TableLayout& layout) {
    switch (layout.kind) {
        case LayoutKind::PlainSecondsNanos: return col(layout, "ts");
        case LayoutKind::PlainNanos: return std::nullopt;
        case LayoutKind::OtelTimestamp: return col(layout, "Timestamp");
        case LayoutKind::OtelTimestampTime: return col(layout, "TimestampTime");
    }
    return std::nullopt;
}

std::string field_expr(const TableLayout& layout, FacetField::Kind field) {
    const bool otel = is_otel(layout.kind);
    switch (field) {
        case FacetField::Kind::Namespace:
            return otel ? resource_attribute(layout, "k8s.namespace.name")
                        : col(layout, "namespace");
        case FacetField::Kind::Pod:
            return otel ? resource_attribute(layout, "k8s.pod.name") : col(layout, "pod");
        case FacetField::Kind::Container:
            return otel ? resource_attribute(layout, "k8s.container.name")
                        : col(layout, "container");
        case FacetField::Kind::Node:
            return otel ? resource_attribute(layout, "k8s.node.name") : col(layout, "node");
        case FacetField::Kind::Severity:
            return otel ? col(layout, "SeverityText") : col(layout, "severity");
        case FacetField::Kind::Label: break;
    }
    return "''";
}

std::string body_expr(const TableLayout& layout) {
    return is_otel(layout.kind) ? col(layout, "Body") : col(layout, "body");
}

std::string label_value_expr(const TableLayout& layout, std::string_view key) {
    if (is_otel(layout.kind)) {
        return resource_attribute(layout, std::string(POD_LABEL_PREFIX) + std::string(key));
    }
    return col(layout, "labels.value") + "[indexOf(" + col(layout, "labels.key") + ", " +
           sql_string(key) + ")]";
}

std::string label_present_expr(const TableLayout& layout, std::string_view key) {
    if (is_otel(layout.kind)) {
        return "mapContains(" + col(layout, "ResourceAttributes") + ", " +
               sql_string(std::string(POD_LABEL_PREFIX) + std::string(key)) + ")";
    }
    return "has(" + col(layout, "labels.key") + ", " + sql_string(key) + ")";
}

std::string tiebreak_expr(const TableLayout& layout) {
    return "cityHash64(" + field_expr(layout, FacetField::Kind::Namespace) + ", " +
           field_expr(layout, FacetField::Kind::Pod) + ", " +
           field_expr(layout, FacetField::Kind::Container) + ", " + body_expr(layout) + ")";
}

std::string in_list(const std::string& expr, const std::vector<std::string>& values) {
    std::string out = expr + " IN (";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ", ";
        out += sql_string(values[i]);
    }
    return out + ")";
}

std::string filter_condition(const TableLayout& layout, const BodyFilter& filter) {
    const std::string body = body_expr(layout);
    std::string test;
    if (filter.regex) {
        test = "match(" + body + ", " +
               sql_string((filter.ignore_case ? "(?i)" : "") + filter.pattern) + ")";
    } else {
        test = std::string(filter.ignore_case ? "positionCaseInsensitiveUTF8(" : "position(") +
               body + ", " + sql_string(filter.pattern) + ") > 0";
    }
    return filter.exclude ? "NOT (" + test + ")" : test;
}

int64_t floor_seconds(int64_t nanos) {
    const int64_t secs = nanos / NANOS_PER_SECOND;
    return (nanos % NANOS_PER_SECOND < 0) ? secs - 1 : secs;
}

// The bound on the seconds key column (so parts and granules are skipped) and the exact bound
// on the nanosecond timestamp. Times before the epoch are clamped to it: the columns are
// unsigned.
void add_time_bound(std::vector<std::string>& conds, const TableLayout& layout, int64_t nanos,
                    bool lower) {
    nanos = std::max<int64_t>(nanos, lower ? 0 : 1);
    if (const auto column = seconds_column(layout)) {
        const int64_t secs = floor_seconds(lower ? nanos : nanos - 1);
        conds.push_back(fmt::format("{} {} toDateTime({})", *column, lower ? ">=" : "<=", secs));
    }
    conds.push_back(fmt::format("{} {} {}", nanos_expr(layout), lower ? ">=" : "<", nanos));
}

// Whether the pattern turns case-insensitivity on anywhere: "(?i)", "(?si:...)".
bool has_case_insensitive_flag(std::string_view pattern) {
    for (size_t at = pattern.find("(?"); at != std::string_view::npos;
         at = pattern.find("(?", at + 2)) {
        for (size_t i = at + 2; i < pattern.size(); ++i) {
            const char c = pattern[i];
            if (c == 'i') return true;
            if (!std::isalpha(static_cast<unsigned char>(c)) && c != '-') break;
        }
    }
    return false;
}

std::vector<std::string> selection_conditions(const TableLayout& layout,
                                              const StoreSelection& sel) {
    std::vector<std::string> conds;
    if (sel.from_ns) add_time_bound(conds, layout, *sel.from_ns, true);
    if (sel.to_ns) add_time_bound(conds, layout, *sel.to_ns, false);
    if (!sel.namespaces.empty()) {
        conds.push_back(in_list(field_expr(layout, FacetField::Kind::Namespace), sel.namespaces));
    }
    if (!sel.pods.empty())
        conds.push_back(in_list(field_expr(layout, FacetField::Kind::Pod), sel.pods));
    if (!sel.containers.empty()) {
        conds.push_back(in_list(field_expr(layout, FacetField::Kind::Container), sel.containers));
    }
    for (const auto& [key, value] : sel.labels) {
        conds.push_back(label_present_expr(layout, key));
        conds.push_back(label_value_expr(layout, key) + " = " + sql_string(value));
    }
    for (const auto& filter : sel.filters) {
        if (server_runs(filter, layout.features)) conds.push_back(filter_condition(layout, filter));
    }
    return conds;
}

std::string where_clause(const std::vector<std::string>& conds) {
    if (conds.empty()) return " WHERE 1";
    std::string out = " WHERE ";
    for (size_t i = 0; i < conds.size(); ++i) {
        if (i > 0) out += " AND ";
        out += conds[i];
    }
    return out;
}

std::string row_columns(const TableLayout& layout) {
    std::string out =
        nanos_expr(layout) + " AS _trelvik_ts, " + tiebreak_expr(layout) + " AS _trelvik_key";
    for (const auto field :
         {FacetField::Kind::Namespace, FacetField::Kind::Pod, FacetField::Kind::Container,
          FacetField::Kind::Node, FacetField::Kind::Severity}) {
        out += ", " + field_expr(layout, field);
    }
    out += ", " + body_expr(layout);
    if (is_otel(layout.kind)) {
        const std::string attributes = col(layout, "ResourceAttributes");
        out += ", mapKeys(" + attributes + "), mapValues(" + attributes + ")";
    } else {
        out += ", " + col(layout, "labels.key") + ", " + col(layout, "labels.value");
    }
    return out;
}

bool parse_int(std::string_view text, int& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

bool is_string_type(std::string_view type) {
    return type == "String" || type == "LowCardinality(String)";
}

}  // namespace

std::string sql_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_escaped(out, text, '\'');
    return out;
}

std::string sql_identifier(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    append_escaped(out, name, '`');
    return out;
}

Result<ServerVersion> ServerVersion::parse(std::string_view text) {
    text = trim(text);
    int parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        if (!parse_int(part, parts[i]) || parts[i] < 0) {
            return make_error("not a server version: \"" + outside_text(text) + "\"");
        }
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return ServerVersion{parts[0], parts[1], parts[2]};
}

std::string ServerVersion::to_string() const {
    return fmt::format("{}.{}.{}", major, minor, patch);
}

ServerFeatures ServerFeatures::of(const ServerVersion& version) {
    ServerFeatures features;
    features.datetime64 = version >= ServerVersion{20, 5, 0};
    features.map_type = version >= ServerVersion{21, 1, 0};
    features.case_insensitive_regex = version >= ServerVersion{23, 1, 0};
    return features;
}

bool server_runs(const BodyFilter& filter, const ServerFeatures& features) {
    if (!filter.regex || features.case_insensitive_regex) return true;
    return !filter.ignore_case && !has_case_insensitive_flag(filter.pattern);
}

std::vector<BodyFilter> viewer_filters(const TableLayout& layout, const StoreSelection& selection) {
    std::vector<BodyFilter> left;
    for (const auto& filter : selection.filters) {
        if (!server_runs(filter, layout.features)) left.push_back(filter);
    }
    return left;
}

std::string columns_query(const TableRef& table) {
    return "SELECT 1, name, type FROM system.columns WHERE database = " +
           sql_string(table.database) + " AND table = " + sql_string(table.table) +
           " FORMAT TabSeparated";
}

const std::vector<std::string_view>& mappable_columns() {
    static const std::vector<std::string_view> names = {
        "ts",        "ts_nsec", "namespace",  "pod",          "container",     "node",
        "severity",  "body",    "labels.key", "labels.value", "Timestamp",     "TimestampTime",
        "SeverityText", "Body", "ResourceAttributes"};
    return names;
}

Status check_mapping(const ColumnMapping& mapping) {
    const auto& names = mappable_columns();
    for (const auto& [name, column] : mapping) {
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            return make_error("the column mapping names \"" + outside_text(name) +
                              "\", which is no column of a log table layout");
        }
        if (column.empty()) {
            return make_error("the column mapping gives \"" + outside_text(name) +
                              "\" no column name");
        }
    }
    return {};
}

std::string_view TableLayout::column(std::string_view name) const {
    const auto it = columns.find(name);
    return it == columns.end() ? name : std::string_view(it->second);
}

Result<TableLayout> detect_layout(const TableRef& table, const std::vector<ColumnInfo>& columns,
                                  const ServerFeatures& features, const ColumnMapping& mapping) {
    if (auto checked = check_mapping(mapping); !checked) return std::unexpected(checked.error());
    std::map<std::string, std::string, std::less<>> types;
    for (const auto& column : columns) types[column.name] = column.type;
    const TableLayout named{table, LayoutKind::PlainSecondsNanos, features, mapping};
    const auto type_of = [&](std::string_view name) -> std::string_view {
        const auto it = types.find(named.column(name));
        return it == types.end() ? std::string_view() : std::string_view(it->second);
    };
    // "body", or "body (as message)" where the mapping renames it.
    const auto column_text = [&](std::string_view name) {
        const std::string_view own = named.column(name);
        if (own == name) return std::string(name);
        return std::string(name) + " (as " + outside_text(own) + ")";
    };
    const std::string where = "table " + outside_text(table.database + "." + table.table);
    if (types.empty()) return make_error(where + " does not exist or has no columns");

    if (type_of("Timestamp").starts_with("DateTime64") && !type_of("Body").empty()) {
        if (!features.datetime64 || !features.map_type) {
            return make_error(where +
                              " has the OpenTelemetry layout, which needs a server with "
                              "DateTime64 and Map columns (release 21.1 or later)");
        }
        const bool old = type_of("TimestampTime").starts_with("DateTime");
        return TableLayout{table, old ? LayoutKind::OtelTimestampTime : LayoutKind::OtelTimestamp,
                           features, mapping};
    }

    std::vector<std::string> missing;
    for (const char* name : {"namespace", "pod", "container", "node", "severity", "body"}) {
        if (!is_string_type(type_of(name))) missing.push_back(column_text(name) + " String");
    }
    for (const char* name : {"labels.key", "labels.value"}) {
        if (type_of(name) != "Array(String)")
            missing.push_back(column_text(name) + " Array(String)");
    }
    std::optional<LayoutKind> kind;
    const std::string_view ts = type_of("ts");
    // A DateTime with a time zone ("DateTime('Europe/Berlin')") counts seconds all the same.
    const bool ts_seconds = ts == "DateTime" || ts.starts_with("DateTime(");
    if (ts_seconds && type_of("ts_nsec") == "UInt32") {
        kind = LayoutKind::PlainSecondsNanos;
    } else if (ts == "UInt64") {
        kind = LayoutKind::PlainNanos;
    } else {
        missing.push_back(column_text("ts") + " DateTime with " + column_text("ts_nsec") +
                          " UInt32, or " + column_text("ts") + " UInt64");
    }
    if (missing.empty() && kind) return TableLayout{table, *kind, features, mapping};
    std::string list;
    for (const auto& name : missing) list += (list.empty() ? "" : ", ") + name;
    return make_error(where +
                      " has neither the OpenTelemetry nor the plain log layout; missing: " + list);
}

std::string lines_query(const TableLayout& layout, const StoreSelection& selection, uint64_t limit,
                        const std::optional<PageCursor>& before) {
    auto conds = selection_conditions(layout, selection);
    if (before) {
        if (const auto column = seconds_column(layout)) {
            conds.push_back(fmt::format("{} <= toDateTime({})", *column,
                                        std::max<int64_t>(0, floor_seconds(before->ts_ns))));
        }
        conds.push_back(fmt::format("({}, {}) <= ({}, {})", nanos_expr(layout), tiebreak_expr(layout),
                                    before->ts_ns, before->tiebreak));
    }
    const uint64_t rows = limit + (before ? before->skip : 0);
    return "SELECT " + row_columns(layout) + " FROM " + table_name(layout.table) +
           where_clause(conds) +
           fmt::format(" ORDER BY _trelvik_ts DESC, _trelvik_key DESC LIMIT {}", rows) +
           " FORMAT TabSeparated";
}

std::string oldest_lines_query(const TableLayout& layout, const StoreSelection& selection,
                               uint64_t limit) {
    return "SELECT " + row_columns(layout) + " FROM " + table_name(layout.table) +
           where_clause(selection_conditions(layout, selection)) +
           fmt::format(" ORDER BY _trelvik_ts, _trelvik_key LIMIT {}", limit) +
           " FORMAT TabSeparated";
}

std::string timeline_query(const TableLayout& layout, const StoreSelection& selection,
                           uint32_t bucket_seconds) {
    bucket_seconds = std::max<uint32_t>(bucket_seconds, 1);
    return fmt::format(
        "SELECT intDiv({}, {}) * {} AS _trelvik_bucket, count() FROM {}{} GROUP BY "
        "_trelvik_bucket ORDER BY _trelvik_bucket FORMAT TabSeparated",
        seconds_expr(layout), bucket_seconds, bucket_seconds, table_name(layout.table),
        where_clause(selection_conditions(layout, selection)));
}

std::string facet_query(const TableLayout& layout, const StoreSelection& selection,
                        const FacetField& field, uint32_t limit) {
    auto conds = selection_conditions(layout, selection);
    std::string value;
    if (field.kind == FacetField::Kind::Label) {
        conds.push_back(label_present_expr(layout, field.label_key));
        value = label_value_expr(layout, field.label_key);
    } else {
        value = field_expr(layout, field.kind);
    }
    return fmt::format(
        "SELECT count() AS _trelvik_n, {} AS _trelvik_v FROM {}{} GROUP BY "
        "_trelvik_v ORDER BY _trelvik_n DESC, _trelvik_v LIMIT {} FORMAT "
        "TabSeparated",
        value, table_name(layout.table), where_clause(conds), limit);
}

std::string kill_query(std::string_view query_id) {
    return "KILL QUERY WHERE query_id = " + sql_string(query_id) + " ASYNC FORMAT TabSeparated";
}

}  // namespace trelvik::store
