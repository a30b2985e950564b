/*
 * Checks how a line of the server's tab-separated output becomes a StoreRow. The tests go from the
 * inside out: first the escapes of one field, then a quoted array, then whole rows of ten fields,
 * and last the reuse of one row object for many lines. Malformed arrays and rows must be reported
 * as failures, while odd escapes are tolerated.
 */
#include <tuple>

#include <gtest/gtest.h>

#include "sources/store/store_row.hpp"

namespace trelvik::store {
namespace {

TEST(StoreRowTest, FieldsAreUnescaped) {
    struct Case {
        const char* name;
        std::string field;
        std::string value;
    };
    // Length 6 is given for the control characters because the value begins with a NUL, at which a
    // plain literal would end and compare as empty.
    const std::vector<Case> cases = {
        {"plain", "hello", "hello"},
        {"tab, newline, backslash", "a\\tb\\nc\\\\d", "a\tb\nc\\d"},
        {"quote as the server writes it", "it\\'s", "it's"},
        {"NUL and others", "\\0\\b\\f\\r\\a\\v", std::string("\0\b\f\r\a\v", 6)},
        {"hex byte", "\\x1b[0m", "\x1b[0m"},
        {"unknown escape keeps the character", "\\q", "q"},
        {"a lone backslash at the end stays", "x\\", "x\\"},
        {"UTF-8 stays", "Grüße 世界", "Grüße 世界"},
    };
    for (const auto& c : cases) EXPECT_EQ(unescape_tsv(c.field), c.value) << c.name;
}

TEST(StoreRowTest, StringArrays) {
    struct Case {
        const char* name;
        std::string field;
        std::optional<std::vector<std::string>> items;
    };
    // An empty array is a valid value and differs from std::nullopt, which means the field is no
    // array. Brackets and commas inside quotes belong to the item, so the text cannot simply be
    // split at commas.
    const std::vector<Case> cases = {
        {"empty", "[]", std::vector<std::string>{}},
        {"two", "['app','tier']", std::vector<std::string>{"app", "tier"}},
        {"escapes and separators inside", "['k\\'q','tab\\tx','back\\\\',']x[','v,1']",
         std::vector<std::string>{"k'q", "tab\tx", "back\\", "]x[", "v,1"}},
        {"not an array", "app", std::nullopt},
        {"unquoted item", "[app]", std::nullopt},
        {"unterminated string", "['app]", std::nullopt},
        {"missing separator", "['a''b']", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto items = parse_string_array(c.field);
        ASSERT_EQ(items.has_value(), c.items.has_value()) << c.name;
        if (items) {
            EXPECT_EQ(*items, *c.items) << c.name;
        }
    }
}

TEST(StoreRowTest, LineRows) {
    // A real tab separates fields, while a tab inside the body arrives as a backslash and a t.
    // Splitting must therefore come before unescaping, or the body would fall apart into extra
    // fields.
    const auto row = parse_store_row(
        "1799083755000000007\t18446744073709551615\tshop\tcart-7d9f\tapp\tnode-a\tERROR\t"
        "{\"msg\":\"it\\'s\\tdown\"}\\n\\tat Main.run(Main.java:3)\t['app']\t['cart']");
    ASSERT_TRUE(row) << row.error().to_string();
    EXPECT_EQ(row->ts_ns, 1799083755000000007);
    // The largest 64-bit unsigned value: a key read as a signed number would overflow here.
    EXPECT_EQ(row->tiebreak, 18446744073709551615u);
    EXPECT_EQ(row->namespace_name, "shop");
    EXPECT_EQ(row->pod, "cart-7d9f");
    EXPECT_EQ(row->container, "app");
    EXPECT_EQ(row->node, "node-a");
    EXPECT_EQ(row->severity, "ERROR");
    EXPECT_EQ(row->body, "{\"msg\":\"it's\tdown\"}\n\tat Main.run(Main.java:3)");
    ASSERT_EQ(row->labels.size(), 1u);
    EXPECT_EQ(row->labels[0], std::make_pair(std::string("app"), std::string("cart")));

    // Each line breaks one rule of an otherwise acceptable row. Label keys and values are paired
    // by position, so arrays of different lengths have no sensible reading.
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"too few fields", "1\t2\tshop"},
        {"too many fields", "1\t2\ts\tp\tc\tn\tI\tb\t[]\t[]\textra"},
        {"timestamp not a number", "x\t2\ts\tp\tc\tn\tI\tb\t[]\t[]"},
        {"label arrays of different lengths", "1\t2\ts\tp\tc\tn\tI\tb\t['a']\t[]"},
        {"labels not arrays", "1\t2\ts\tp\tc\tn\tI\tb\ta\tb"},
    };
    for (const auto& [name, line] : bad) EXPECT_FALSE(parse_store_row(line)) << name;
}

// A reader parses every row into the same StoreRow: nothing of a row may stay behind in the
// next, whatever their fields and labels.
TEST(StoreRowTest, RowsParsedIntoOneRowLeaveNothingBehind) {
    // The order matters: a long body with three labels comes first, then shorter fields, then
    // empty ones, then two labels. Text or labels that were appended to or not cleared would show
    // up in a later row.
    const std::vector<std::string> lines = {
        "1799083755000000007\t3\tshop\tcart-7d9f\tapp\tnode-a\tERROR\t" + std::string(1500, 'x') +
            "\\n\\tat Main.run(Main.java:3)\t['app','tier','zone']\t['cart','back\\'end','eu']",
        "1799083755000000008\t0\tk\\tube\tdns-5c\tcoredns\t\t\tBestellung bestätigt für Jürgen ✓"
        "\t['app']\t['dns']",
        "1799083755000000009\t1\t\t\t\t\t\t\t[]\t[]",
        "1799083755000000010\t2\tshop\tcart-7d9f\tapp\tnode-b\tINFO\t{\"msg\":\"ok\"}"
        "\t['a','b']\t['1','2']",
    };
    StoreRow row;
    for (const auto& line : lines) {
        ASSERT_TRUE(parse_store_row_into(line, row)) << line;
        // A row parsed into a new object serves as the reference, so what remains in the reused
        // one shows up as a difference.
        const auto fresh = parse_store_row(line);
        ASSERT_TRUE(fresh) << line;
        EXPECT_EQ(row.ts_ns, fresh->ts_ns);
        EXPECT_EQ(row.tiebreak, fresh->tiebreak);
        EXPECT_EQ(std::tie(row.namespace_name, row.pod, row.container, row.node, row.severity,
                           row.body, row.labels),
                  std::tie(fresh->namespace_name, fresh->pod, fresh->container, fresh->node,
                           fresh->severity, fresh->body, fresh->labels))
            << line;
    }
    EXPECT_EQ(row.labels.size(), 2u);
    // Two keys against one value must fail in a reused row as well, even though that row still
    // holds two labels from the line before.
    EXPECT_FALSE(parse_store_row_into("1\t2\ts\tp\tc\tn\tI\tb\t['a','b']\t['1']", row));
}

}  // namespace
}  // namespace trelvik::store
