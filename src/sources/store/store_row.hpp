#pragma once
// Rows of a log store's TabSeparated answers: fields un-escaped, arrays of strings read from
// their quoted text form, a line row (as lines_query selects it) made a record, and the
// paging key that carries newest-first reading from one page to the next.
// Pure functions, any thread; a PageTracker belongs to one reader.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "sources/store/store_query.hpp"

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
// The same into `out`, replacing what it held (its buffer is reused).
void unescape_tsv_into(std::string_view field, std::string& out);
// An Array(String) field as the server writes it: ['a','b\'c'].
Result<std::vector<std::string>> parse_string_array(std::string_view field);
// The same into `items`, reusing its strings; the number of items.
Result<size_t> parse_string_array_into(std::string_view field, std::vector<std::string>& items);
// A line row: ts_ns, tiebreak, namespace, pod, container, node, severity, body, label keys,
// label values.
Result<StoreRow> parse_store_row(std::string_view line);
// The same into `row`, replacing all of it; its strings' buffers are reused from row to row,
// which is what a reader of millions of rows wants.
Status parse_store_row_into(std::string_view line, StoreRow& row);

// Follows the rows of newest-first pages so each line comes out once, identical lines at a
// page's edge included: the cursor is the last row's key with the count of rows of that key
// already given out, and the next page's first rows of that key are that many repeats.
class PageTracker {
public:
    // Where the next page starts; nothing before the first row.
    const std::optional<PageCursor>& cursor() const { return cursor_; }
    // Call before the rows of each page (of a query made with cursor()).
    void start_page() { repeats_ = cursor_ ? cursor_->skip : 0; }
    // Whether the row is new (else it repeats one of the page before), moving the cursor.
    bool accept(const StoreRow& row);

private:
    std::optional<PageCursor> cursor_;
    uint64_t repeats_ = 0;
};

}  // namespace trelvik::store
