#pragma once
// Rows of a log store's TabSeparated answers: fields un-escaped, arrays of strings read from
// their quoted text form, and a line row (as lines_query selects it) made a record.
// Pure functions, any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace trelvik::store {

// A log line from the store.
struct StoreRow {
    int64_t ts_ns = 0;      // nanoseconds since the epoch
    uint64_t tiebreak = 0;  // orders lines of one timestamp; with ts_ns, the paging key
    std::string namespace_name;
    std::string pod;
    std::string container;
    std::string node;
    std::string severity;
    std::string body;
    std::vector<std::pair<std::string, std::string>> labels;
};

// The raw fields of a TabSeparated row (split at tabs, still escaped).
std::vector<std::string_view> split_tsv_row(std::string_view line);
// A TabSeparated field's value: "\t", "\n", "\\", "\0", "\'" and the other escapes undone.
std::string unescape_tsv(std::string_view field);
// An Array(String) field as the server writes it: ['a','b\'c'].
Result<std::vector<std::string>> parse_string_array(std::string_view field);
// A line row: ts_ns, tiebreak, namespace, pod, container, node, severity, body, label keys,
// label values.
Result<StoreRow> parse_store_row(std::string_view line);

}  // namespace trelvik::store
