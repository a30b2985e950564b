/*
 * Turns a text row into a StoreRow in two steps: the row is cut at its tabs while still escaped,
 * then its fields are un-escaped, read as numbers or read as arrays. Cutting first keeps an
 * escaped tab inside its field. The array reader gets its target strings from a callback, so one
 * loop fills either a plain vector or one half of the label pairs. PageTracker works apart from
 * the parsing, on the paging keys of finished rows.
 */
#include "sources/store/store_row.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <utility>

#include "base/text.hpp"

namespace trelvik::store {
namespace {

// Must match the indexes 0 to 9 that parse_store_row_into reads.
constexpr size_t ROW_FIELDS = 10;

// Gives -1 for a character that is no hex digit, which unescape_one tests before it uses the
// value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte a backslash escape stands for; `at` is on the character after the backslash and is
// moved past the escape.
char unescape_one(std::string_view text, size_t& at) {
    const char c = text[at++];
    switch (c) {
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case '0': return '\0';
        case 'a': return '\a';
        case 'v': return '\v';
        case 'x':
            // Both digits must be present: \x41 gives 4 * 16 + 1 = 65, an 'A'. Otherwise only the
            // 'x' is returned and what follows is read as ordinary text. A quote or bracket is no
            // hex digit, so the escape cannot run past the end of an array item.
            if (at + 1 < text.size() && hex_value(text[at]) >= 0 && hex_value(text[at + 1]) >= 0) {
                const char byte = char(hex_value(text[at]) * 16 + hex_value(text[at + 1]));
                at += 2;
                return byte;
            }
            return 'x';
        default: return c;  // \\ \' \" \` \/ and any other character stand for themselves
    }
}

template <class T>
std::optional<T> parse_number(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "12a" is refused by the end check;
    // empty or out-of-range text is refused by the error code.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Reads the quoted items of an Array(String) field into item(0), item(1), ... (each cleared
// first, its buffer reused); the number of items.
template <class ItemAt>
Result<size_t> read_array_items(std::string_view field, ItemAt item_at) {
    if (field.size() < 2 || field.front() != '[' || field.back() != ']') {
        return make_error("not an array of strings: \"" + outside_text(field, 200) + "\"");
    }
    size_t count = 0;
    size_t at = 1;
    const size_t end = field.size() - 1;
    while (at < end) {
        if (field[at] != '\'') return make_error("an array item is not a quoted string");
        // The reference is used only until the next call of item_at, which may grow the vector and
        // move its strings.
        std::string& item = item_at(count++);
        item.clear();
        ++at;
        while (at < end && field[at] != '\'') {
            // Plain text is copied in one run up to the next quote or backslash; min turns "none
            // found" into the closing bracket's position.
            const size_t plain_end = std::min(field.find_first_of("'\\", at), end);
            item.append(field.substr(at, plain_end - at));
            at = plain_end;
            if (at >= end || field[at] != '\\') continue;
            if (at + 1 < end) {
                ++at;
                // This also consumes an escaped quote, so the loop condition does not take it for
                // the end of the item.
                item += unescape_one(field, at);
            } else {
                item += field[at++];
            }
        }
        if (at >= end) return make_error("an array item's string does not end");
        ++at;  // the closing quote
        // After the last item `at` equals `end`, so no comma is asked for there.
        if (at < end && field[at++] != ',') return make_error("array items are not separated");
    }
    return count;
}

Error row_error(std::string message, std::string_view line) {
    return Error(std::move(message) + " in the row \"" + outside_text(line, 200) + "\"");
}

}  // namespace

// The views point into the caller's buffer, which must outlive them. Empty fields are kept:
// "a\t\tb" gives three, and an empty line gives one.
std::vector<std::string_view> split_tsv_row(std::string_view line) {
    std::vector<std::string_view> fields;
    while (true) {
        const size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

std::string unescape_tsv(std::string_view field) {
    std::string out;
    unescape_tsv_into(field, out);
    return out;
}

// `field` must not view `out`, which is cleared before the field is read.
void unescape_tsv_into(std::string_view field, std::string& out) {
    out.clear();
    size_t at = 0;
    while (at < field.size()) {
        const size_t backslash = field.find('\\', at);
        // With no backslash left the count is huge, and substr cuts it to the rest of the field.
        out.append(field.substr(at, backslash - at));
        // A lone backslash at the very end escapes nothing and is kept as it is.
        if (backslash == std::string_view::npos || backslash + 1 >= field.size()) {
            if (backslash != std::string_view::npos) out += '\\';
            break;
        }
        at = backslash + 1;
        out += unescape_one(field, at);
    }
}

Result<std::vector<std::string>> parse_string_array(std::string_view field) {
    std::vector<std::string> items;
    if (auto read = parse_string_array_into(field, items); !read)
        return std::unexpected(read.error());
    return items;
}

Result<size_t> parse_string_array_into(std::string_view field, std::vector<std::string>& items) {
    const auto count = read_array_items(field, [&](size_t i) -> std::string& {
        // Indexes come in order from 0, so growing by one is enough.
        if (i == items.size()) items.emplace_back();
        return items[i];
    });
    // Drops strings left from a longer earlier array. On an error the items stay partly
    // overwritten.
    if (count) items.resize(*count);
    return count;
}

Result<StoreRow> parse_store_row(std::string_view line) {
    StoreRow row;
    if (auto read = parse_store_row_into(line, row); !read) return std::unexpected(read.error());
    return row;
}

Status parse_store_row_into(std::string_view line, StoreRow& row) {
    std::array<std::string_view, ROW_FIELDS> fields;
    size_t found = 0;
    // Fields beyond the tenth are counted but not stored, so the error can tell the true number.
    for (std::string_view rest = line;; ++found) {
        const size_t tab = rest.find('\t');
        if (found < ROW_FIELDS) fields[found] = rest.substr(0, tab);
        if (tab == std::string_view::npos) break;
        rest.remove_prefix(tab + 1);
    }
    // The loop leaves before counting the last field: nine tabs leave `found` at 9, and this makes
    // it 10.
    if (++found != ROW_FIELDS) {
        return std::unexpected(row_error("expected " + std::to_string(ROW_FIELDS) +
                                             " fields, found " + std::to_string(found),
                                         line));
    }
    const auto ts = parse_number<int64_t>(fields[0]);
    const auto tiebreak = parse_number<uint64_t>(fields[1]);
    // Up to here `row` is untouched; a later error leaves it partly filled.
    if (!ts || !tiebreak)
        return std::unexpected(row_error("a timestamp that is not a number", line));
    row.ts_ns = *ts;
    row.tiebreak = *tiebreak;
    unescape_tsv_into(fields[2], row.namespace_name);
    unescape_tsv_into(fields[3], row.pod);
    unescape_tsv_into(fields[4], row.container);
    unescape_tsv_into(fields[5], row.node);
    unescape_tsv_into(fields[6], row.severity);
    unescape_tsv_into(fields[7], row.body);
    auto& labels = row.labels;
    const auto key_count = read_array_items(fields[8], [&](size_t i) -> std::string& {
        if (i == labels.size()) labels.emplace_back();
        return labels[i].first;
    });
    if (!key_count) return std::unexpected(row_error(key_count.error().to_string(), line));
    // Values may outnumber the keys, so this side must be able to grow the list too.
    const auto value_count = read_array_items(fields[9], [&](size_t i) -> std::string& {
        if (i == labels.size()) labels.emplace_back();
        return labels[i].second;
    });
    if (!value_count) return std::unexpected(row_error(value_count.error().to_string(), line));
    // Checked before the resize because a pair with only one half written could still carry the
    // other half from the previous row.
    if (*key_count != *value_count) {
        return std::unexpected(row_error("label keys and values differ in number", line));
    }
    labels.resize(*key_count);
    return {};
}

// With a cursor of skip 2, start_page sets repeats_ to 2: the next page's first two rows of that
// key are refused, and a third is accepted and raises skip to 3.
bool PageTracker::accept(const StoreRow& row) {
    const bool same_key =
        cursor_ && cursor_->ts_ns == row.ts_ns && cursor_->tiebreak == row.tiebreak;
    if (same_key && repeats_ > 0) {
        --repeats_;
        return false;
    }
    // A row of another key ends the repeats early; a count left over would wrongly refuse
    // identical rows of the new key.
    repeats_ = 0;
    if (same_key) {
        ++cursor_->skip;
    } else {
        cursor_ = PageCursor{row.ts_ns, row.tiebreak, 1};
    }
    return true;
}

}  // namespace trelvik::store
