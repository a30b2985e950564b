/*
 * Exercises three steps in the life of custom columns: reading them out of an expression and a
 * test text, renaming a named group inside the expression, and upgrading a version 0 column set.
 * Extraction compiles the expression first and then returns the seven default columns, followed by
 * one column for each named group that took part in the match. The editing test chains the steps,
 * feeding the columns of the first extraction into a second one made with the renamed expression.
 * The upgrade test builds its configs by hand and compares column order and version.
 */
#include <gtest/gtest.h>

#include "processing/extract_custom_columns.hpp"

namespace trelvik {
namespace {

// Callers pass patterns that compile; a pattern that does not is printed with the failed check.
Regex compile(std::string_view pattern) {
    auto regex = Regex::compile(pattern);
    EXPECT_TRUE(regex) << pattern;
    return *regex;
}

// (name, sample) of the custom columns after the seven default ones.
std::vector<std::pair<std::string, std::string>> found_columns(const ExtractedColumns& extracted) {
    std::vector<std::pair<std::string, std::string>> out;
    // With just the defaults present the loop is not entered, so the no-match cases compare with
    // an empty list.
    for (size_t i = 7; i < extracted.column_data.size(); ++i)
        out.emplace_back(extracted.column_data[i].name, extracted.column_data[i].sample);
    return out;
}

TEST(CustomColumnsTest, ColumnsFromExpressionAndTestText) {
    struct Case {
        const char* name;
        const char* regex;
        const char* text;
        std::vector<std::pair<std::string, std::string>> columns;
        bool reserved;
    };
    // In "abc def" the optional part needs digits after the blank, so the match ends at "abc" and
    // b gets no column instead of an empty one. The reserved flag depends on the names in the
    // expression, not on a match: CONTAINER sets it although "none" has no digits, and pod sets it
    // but still gets its column.
    const std::vector<Case> cases = {
        {"three groups", R"(^(?<date>\S+) (?<level>\w+) (?<msg>.*)$)", "2024-05-01 INFO started",
         {{"date", "2024-05-01"}, {"level", "INFO"}, {"msg", "started"}}, false},
        {"no match: defaults only", R"(^(?<date>\S+) (?<level>\w+) (?<msg>.*)$)", "word", {}, false},
        {"optional group that did not take part", R"(^(?<a>\w+)(?: (?<b>\d+))?)", "abc def",
         {{"a", "abc"}}, false},
        {"unnamed groups and the P form", R"((\w+)=(?P<value>\S+))", "k=v\u00e9",
         {{"value", "v\u00e9"}}, false},
        {"reserved name in lower case", R"((?<pod>\S+) (?<x>.*))", "a b", {{"pod", "a"}, {"x", "b"}},
         true},
        {"reserved name in upper case, no match", R"((?<CONTAINER>\d+))", "none", {}, true},
    };
    for (const auto& c : cases) {
        const auto extracted = extract_columns({}, compile(c.regex), c.text);
        // Has to stop the test on a wrong size, because column 6 is read by index below.
        ASSERT_EQ(extracted.column_data.size(), 7 + c.columns.size()) << c.name;
        EXPECT_EQ(found_columns(extracted), c.columns) << c.name;
        EXPECT_EQ(extracted.reserved_used, c.reserved) << c.name;
        const auto& content = extracted.column_data[6];
        EXPECT_EQ(content.ty, LogColumn::content()) << c.name;
        EXPECT_FALSE(content.visible) << c.name;
    }
}

// Editing the expression keeps what the user set on columns whose group stays; a group renamed
// in the expression becomes a new column.
TEST(CustomColumnsTest, EditingKeepsColumnsOfUnchangedGroups) {
    const std::string text = "2024-05-01 INFO started";
    // The groups follow the defaults in expression order: date is column 7, level 8 and msg 9.
    auto first = extract_columns({}, compile(R"(^(?<date>\S+) (?<level>\w+) (?<msg>.*)$)"), text);
    // A reference into first, so the edits reach the columns handed to the second extraction. It
    // is compared again at the end, so first must not be resized in between.
    auto& level = first.column_data[8];
    level.visible = true;
    level.facet = true;
    first.column_data[9].is_default = true;

    // The level group is now written in the P form. That is still the same name, so its column has
    // to keep visible and facet.
    const auto renamed = rename_capture_group(R"(^(?<date>\S+) (?P<level>\w+) (?<msg>.*)$)", "msg",
                                              "message");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(*renamed, R"(^(?<date>\S+) (?P<level>\w+) (?<message>.*)$)");
    const auto second = extract_columns(first.column_data, compile(*renamed), text);
    ASSERT_EQ(second.column_data.size(), 10u);
    EXPECT_EQ(second.column_data[7], first.column_data[7]);
    EXPECT_EQ(second.column_data[8], level);
    const auto& message = second.column_data[9];
    EXPECT_EQ(message.name, "message");
    // The renamed group stands at the same position 9, but the new id and the unset is_default
    // show that nothing was carried over by position.
    EXPECT_NE(message.id, first.column_data[9].id);
    EXPECT_FALSE(message.is_default);
    EXPECT_FALSE(message.visible);
    EXPECT_FALSE(message.facet.has_value());
}

TEST(CustomColumnsTest, RenameReplacesEveryFormOfTheGroupOnly) {
    struct Case {
        const char* regex;
        const char* old_name;
        const char* new_name;
        const char* expected;
    };
    // In the first case the P form comes out as the plain form too. In the second, ab stays,
    // because the whole name has to match and not its first letter.
    const std::vector<Case> cases = {
        {R"((?<a>x)|(?P<a>y))", "a", "b", R"((?<b>x)|(?<b>y))"},
        {R"((?<ab>x)(?<a>y))", "a", "c", R"((?<ab>x)(?<c>y))"},
        {R"((?<a>x))", "a", R"(n$1\)", R"((?<n$1\>x))"},  // the new name goes in literally
    };
    for (const auto& c : cases) EXPECT_EQ(rename_capture_group(c.regex, c.old_name, c.new_name), c.expected);
}

TEST(CustomColumnsTest, VersionZeroUpgrade) {
    const auto set_of = [](uint16_t version, std::vector<LogColumn> columns) {
        CustomColumnConfig config{"s", "(?<a>.*)", version, {}};
        for (auto& column : columns) {
            CustomColumnData data;
            data.ty = column;
            config.column_data.push_back(data);
        }
        return config;
    };
    const auto kinds = [](const CustomColumnConfig& config) {
        std::vector<std::string> out;
        for (const auto& c : config.column_data)
            out.push_back(c.ty.is_custom() ? c.ty.name() : c.ty.variant_name());
        return out;
    };
    const LogColumn a = LogColumn::custom("a");
    struct Case {
        const char* name;
        CustomColumnConfig config;
        std::vector<std::string> expected;
        uint16_t version;
    };
    // The three columns go in when the version is 0 and there is no Timestamp yet. With five
    // columns they land at index 3, before Content; with one they follow it. A set left alone
    // keeps its version, so the third case still ends at 0.
    const std::vector<Case> cases = {
        {"inserted at position 3 in order Timestamp, Pod, Container",
         set_of(0, {LogColumn::actions(), LogColumn::line(), LogColumn::matches(),
                    LogColumn::content(), a}),
         {"Actions", "Line", "Matches", "Timestamp", "Pod", "Container", "Content", "a"}, 1},
        {"fewer than three columns: appended",
         set_of(0, {LogColumn::content()}), {"Content", "Timestamp", "Pod", "Container"}, 1},
        {"version 0 with a Timestamp stays", set_of(0, {LogColumn::timestamp(), a}),
         {"Timestamp", "a"}, 0},
        {"version 1 stays", set_of(1, {a}), {"a"}, 1},
    };
    // A copy, since the upgrade changes the config in place and the cases are const.
    for (auto c : cases) {
        upgrade_column_set(c.config);
        EXPECT_EQ(kinds(c.config), c.expected) << c.name;
        EXPECT_EQ(c.config.version, c.version) << c.name;
    }
    // One column is fewer than three, so Timestamp is appended at index 1 and Pod at index 2.
    auto upgraded = set_of(0, {LogColumn::content()});
    upgrade_column_set(upgraded);
    EXPECT_FALSE(upgraded.column_data[1].visible) << "the inserted Timestamp is hidden";
    EXPECT_EQ(upgraded.column_data[2].log_type, LogType::Pods);
}

}  // namespace
}  // namespace trelvik
