/*
 * Drives the column-set editor two ways: through headless frames with clicks and typed keys, and
 * by direct calls on the editor object where no drawing is needed. A set is opened from a log line
 * or from the stored ones, an expression's named groups become columns, and applying writes the
 * set into the config held by the fixture's context. Both ways share one editor state, so a test
 * can type in a box and then read or change the result through config(). Items are looked up only
 * after frames have drawn them, which is why clicks follow a few frames.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "gui_support/gui_harness.hpp"
#include "ui/fonts.hpp"
#include "workspace/column_editor_view.hpp"

namespace trelvik {
namespace {

using testing::GuiHarness;

// Each fixture starts with its own default config and no stored sets, so sets applied in one test
// or case cannot show up in another.
struct EditorFixture {
    GuiHarness gui;
    AppCtx ctx{std::make_shared<AppConfig>(AppConfig::defaults()), nullptr};
    ColumnEditorView editor;
    ColumnEditorResponse last;
    GuiHarness::Draw draw = [this] {
        // A click spans several frames and the editor reports an apply in just one of them.
        // Keeping only responses that carry one stops later, empty responses from overwriting it.
        ColumnEditorResponse response = editor.show_window(gui.ui(), ctx, "test");
        if (response.apply) last = response;
    };

    std::vector<std::string> custom_names() const {
        std::vector<std::string> out;
        // Pod and Container also count as custom columns, so they are left out by name. What
        // remains are the columns that came from the expression or from JSON fields, in set order.
        for (const auto& c : editor.config().column_data)
            if (c.ty.is_custom() && c.ty.name() != "Pod" && c.ty.name() != "Container")
                out.push_back(c.name);
        return out;
    }
};

// A new set starts from the columns the table shows: a file's Timestamp and a Pod column the
// user ticked stay visible, a hidden Matches column stays hidden.
TEST(ColumnEditorTest, NewSetStartsFromTheColumnsShown) {
    EditorFixture f;
    std::vector<ColumnDef> shown = default_columns(true);
    // Visibility is set explicitly for the columns under test, so the outcome does not rest on
    // what default_columns chooses for them.
    for (ColumnDef& def : shown) {
        if (def.column == LogColumn::timestamp() || def.column == ColumnDef::pod().column)
            def.visible = true;
        if (def.column == LogColumn::matches()) def.visible = false;
    }
    f.editor.open_new("2024-05-01 INFO started", {}, shown);
    // Looks a column up by its identity, not its display name. A column absent from the set counts
    // as not visible.
    const auto visible = [&](const LogColumn& column) {
        const auto& data = f.editor.config().column_data;
        const auto it = std::ranges::find(data, column, &CustomColumnData::ty);
        return it != data.end() && it->visible;
    };
    EXPECT_TRUE(visible(LogColumn::timestamp()));
    EXPECT_TRUE(visible(ColumnDef::pod().column));
    EXPECT_FALSE(visible(LogColumn::matches()));
    EXPECT_TRUE(visible(LogColumn::content()));
}

TEST(ColumnEditorTest, TypedExpressionListsColumnsAndApplyStoresTheSet) {
    EditorFixture f;
    f.editor.open_new("2024-05-01 INFO started");
    f.gui.frames(2, f.draw);
    EXPECT_EQ(f.editor.test_data(), "2024-05-01 INFO started");
    ASSERT_TRUE(f.gui.find_item("##test_data"));
    ASSERT_TRUE(f.gui.click_item("##regex", f.draw));
    f.gui.type_text(R"(^(?<date>\S+) (?<level>\w+) (?<msg>.*)$)");
    f.gui.frames(2, f.draw);
    EXPECT_EQ(f.custom_names(), (std::vector<std::string>{"date", "level", "msg"}));
    const auto& columns = f.editor.config().column_data;
    // Seven columns precede the three groups, so date, level and msg sit at indices 7, 8 and 9.
    // Samples come from matching the test line: \S+ takes "2024-05-01", \w+ takes "INFO" and .*
    // takes the remaining "started".
    ASSERT_EQ(columns.size(), 10u);
    EXPECT_EQ(columns[7].sample, "2024-05-01");
    EXPECT_EQ(columns[9].sample, "started");
    const std::string text = f.gui.frame_text(f.draw);
    EXPECT_NE(text.find("started"), std::string::npos) << text;

    // Apply waits for a content column and a name.
    EXPECT_TRUE(f.editor.apply_blocker());
    // Marking msg as the content column removes one obstacle only; the set still has no name, so
    // the blocker stays until the name is filled in below.
    f.editor.config().column_data[9].is_default = true;
    EXPECT_TRUE(f.editor.apply_blocker());
    f.editor.config().name = "plain";
    EXPECT_FALSE(f.editor.apply_blocker());
    f.gui.frames(2, f.draw);
    ASSERT_TRUE(f.gui.click_item("Apply", f.draw));
    ASSERT_TRUE(f.last.apply);
    EXPECT_FALSE(f.editor.open);
    ASSERT_TRUE(f.ctx.config->custom_column_config);
    ASSERT_EQ(f.ctx.config->custom_column_config->size(), 1u);
    // The binding copies the map entry. The key is still needed after the next apply has rewritten
    // that entry, and the copy does not depend on it.
    const auto [key, stored] = *f.ctx.config->custom_column_config->begin();
    EXPECT_EQ(stored.regex, R"(^(?<date>\S+) (?<level>\w+) (?<msg>.*)$)");

    // A stored set: no test text box, no generation; applying keeps its key; Delete removes it.
    f.editor.open_stored(key, stored);
    // Changes only the editor's working set; the config sees the new name once Apply is clicked. A
    // size still at 1 shows that the entry was replaced under its key, not added beside it.
    f.editor.config().name = "renamed";
    f.gui.frames(2, f.draw);
    EXPECT_FALSE(f.gui.find_item("##test_data"));
    ASSERT_TRUE(f.gui.click_item("Apply", f.draw));
    ASSERT_EQ(f.ctx.config->custom_column_config->size(), 1u);
    EXPECT_EQ(f.ctx.config->custom_column_config->at(key).name, "renamed");
    f.editor.open_stored(key, f.ctx.config->custom_column_config->at(key));
    f.gui.frames(2, f.draw);
    ASSERT_TRUE(f.gui.click_item("Delete", f.draw));
    EXPECT_TRUE(f.ctx.config->custom_column_config->empty());
    EXPECT_FALSE(f.editor.open);
}

TEST(ColumnEditorTest, ReservedNameAndBrokenExpressionDisableApply) {
    struct Case {
        const char* regex;
        const char* blocker_part;
    };
    // The first expression is valid but names a group Pod, which clashes with a reserved column.
    // The second lacks its closing parenthesis.
    const std::vector<Case> cases = {
        {R"((?<Pod>\S+) (?<msg>.*))", "The columns Pod, Container are reserved and cannot be used."},
        {R"((?<msg>.*)", "The regex does not compile"},
    };
    for (const auto& c : cases) {
        EditorFixture f;
        f.editor.open_new("web-1 started");
        f.editor.set_regex(c.regex);
        // With a name given and msg marked wherever it exists, a missing name cannot be the reason
        // reported, and the expression's own problem has to surface.
        f.editor.config().name = "n";
        for (auto& column : f.editor.config().column_data) column.is_default = column.name == "msg";
        const auto blocker = f.editor.apply_blocker();
        ASSERT_TRUE(blocker) << c.regex;
        EXPECT_NE(blocker->find(c.blocker_part), std::string::npos) << *blocker;
        // Calls apply directly, past the button, to show that it refuses by itself and leaves the
        // config without any stored set.
        EXPECT_FALSE(f.editor.apply(*f.ctx.config)) << c.regex;
        EXPECT_FALSE(f.ctx.config->custom_column_config) << c.regex;
    }
    EditorFixture f;
    f.editor.open_new("web-1 started");
    f.editor.set_regex(R"((?<Pod>\S+) (?<msg>.*))");
    // The texts of two frames are joined because the message may appear in either one.
    const std::string text = f.gui.frame_text(f.draw) + f.gui.frame_text(f.draw);
    EXPECT_NE(text.find("The columns Pod, Container are reserved and cannot be used."),
              std::string::npos);
}

TEST(ColumnEditorTest, RenameRules) {
    struct Case {
        const char* column;
        const char* new_name;
        bool accepted;
        std::string regex;      // the expression afterwards
        std::string toast;      // the notification, if any
    };
    const std::string regex = R"(^(?<date>\S+) (?<level>\w+) (?<msg>.*)$)";
    // An accepted rename rewrites the group inside the expression; a refused one leaves it
    // untouched and raises a toast. "MSG" collides with msg, so names are compared without regard
    // to case, and "é" is refused although it is a letter.
    const std::vector<Case> cases = {
        {"msg", "message", true, R"(^(?<date>\S+) (?<level>\w+) (?<message>.*)$)", ""},
        {"msg", "message!", false, regex, "Only alphanummeric values are valid."},
        {"level", "MSG", false, regex, "Column with name MSG already exists"},
        {"msg", "m\u00e9", false, regex, "Only alphanummeric values are valid."},
    };
    for (const auto& c : cases) {
        EditorFixture f;
        f.editor.open_new("2024-05-01 INFO started");
        f.editor.set_regex(regex);
        auto& columns = f.editor.config().column_data;
        // The search has no end check, so every case must name a column the expression yields.
        size_t index = 0;
        while (columns[index].name != c.column) ++index;
        // Marked beforehand so that an accepted rename has a content mark to lose.
        columns[index].is_default = true;
        EXPECT_EQ(f.editor.rename_column(index, c.new_name, f.ctx.toasts), c.accepted) << c.new_name;
        EXPECT_EQ(f.editor.config().regex, c.regex) << c.new_name;
        const auto& toasts = f.ctx.toasts.items();
        EXPECT_EQ(toasts.empty() ? "" : toasts.back().text, c.toast) << c.new_name;
        if (c.accepted) {
            // The renamed group is a new column: not the content column any more.
            EXPECT_EQ(f.editor.config().column_data[index].name, c.new_name);
            EXPECT_FALSE(f.editor.config().column_data[index].is_default);
            EXPECT_TRUE(f.editor.apply_blocker());
        }
    }
}

// The blocks' headings are drawn in the heading style; the test text box of a set opened from an
// empty line shows its hint until text is typed into it.
TEST(ColumnEditorTest, HeadingsAndTestDataHint) {
    EditorFixture f;
    f.editor.open_new("");
    f.gui.frames(2, f.draw);
    for (const char* heading : {"Name", "Test data", "Regex", "Columns"}) {
        const auto painted = f.gui.find_painted(heading);
        ASSERT_TRUE(painted) << heading;
        EXPECT_FLOAT_EQ(painted->font_size, ui::point_size(ui::TextStyle::Heading)) << heading;
    }
    EXPECT_TRUE(f.gui.find_painted(ColumnEditorView::TEST_DATA_HINT));

    // Quotes, braces and a two-byte "ü" must all reach the test data unchanged.
    const std::string line =
        R"({"ts":"2024-05-01T10:00:00Z","level":"warn","msg":"Zeitüberschreitung bei db-1"})";
    ASSERT_TRUE(f.gui.click_item("##test_data", f.draw));
    f.gui.type_text(line);
    f.gui.frame(f.draw);
    EXPECT_EQ(f.editor.test_data(), line);
    f.gui.frame(f.draw);  // the box shows the text it took from the next frame on
    EXPECT_FALSE(f.gui.find_painted(ColumnEditorView::TEST_DATA_HINT));
}

// A new group name typed key by key into a column's name box: each key renames the group, and
// the box keeps the focus for the next one.
TEST(ColumnEditorTest, NameBoxKeepsTheFocusWhileANameIsTyped) {
    EditorFixture f;
    f.editor.open_new("2024-05-01 INFO started");
    f.editor.set_regex(R"(^(?<date>\S+) (?<level>\w+) (?<msg>.*)$)");
    f.gui.frames(2, f.draw);
    std::vector<testing::ItemInfo> boxes;
    // The boxes are collected in drawing order, one per column, so a column's index also picks its
    // box. The size check below guards that pairing.
    for (const auto& item : f.gui.items())
        if (item.label == "##name") boxes.push_back(item);
    const auto& columns = f.editor.config().column_data;
    ASSERT_EQ(boxes.size(), columns.size());
    // If no column is called level, the distance equals the size, and the assertion after it stops
    // the test before boxes is indexed out of range.
    const size_t level = size_t(std::ranges::find(columns, "level", &CustomColumnData::name) -
                                columns.begin());
    ASSERT_LT(level, columns.size());

    f.gui.click(boxes[level].center(), f.draw);
    // With the old name selected, the first key replaces it instead of extending it. The group
    // then goes from level to "s", "se", "sev" and so on up to "severity"; none of these steps
    // equals date or msg, which would be refused as a duplicate.
    f.gui.press_shortcut(ui::Modifier::Ctrl, SDL_SCANCODE_A, f.draw);  // select "level"
    for (char key : std::string("severity")) {
        f.gui.type_text(std::string(1, key));
        // The expression box, drawn above the list, shows the new name from the next frame on.
        EXPECT_TRUE(f.gui.frame(f.draw).repaint) << key;
    }
    EXPECT_EQ(f.custom_names(), (std::vector<std::string>{"date", "severity", "msg"}));
    EXPECT_EQ(f.editor.config().regex, R"(^(?<date>\S+) (?<severity>\w+) (?<msg>.*)$)");
    // The selection is held by column name, so it has to follow every rename for the box to keep
    // the focus.
    EXPECT_EQ(f.editor.selected_column, "severity") << "the name box lost the focus";
}

TEST(ColumnEditorTest, GenerateAndJsonColumns) {
    EditorFixture f;
    f.editor.open_new("2024-05-01 10:00:00 WARN [main] disk almost full");
    // Builds the expression from the test line itself: date, time, level and bracketed part each
    // get a column, and the words after them are split between the last two.
    f.editor.generate();
    EXPECT_EQ(f.custom_names(), (std::vector<std::string>{"Date", "Time", "Level", "Brackets",
                                                          "String", "Message"}));
    EXPECT_FALSE(f.editor.offers_json());

    // One plain line among four JSON ones does not prevent the JSON offer. The nested status
    // becomes "http.status". Values of level and http.status repeat across lines, while each msg
    // is different.
    const std::vector<std::string> lines = {
        R"({"level":"info","msg":"started","http":{"status":200}})",
        R"({"level":"warn","msg":"slow","http":{"status":200}})",
        "plain text in between",
        R"({"level":"info","msg":"done","http":{"status":500}})",
        R"({"level":"info","msg":"bye","http":{"status":200}})",
    };
    f.editor.open_new(lines[0], lines);
    EXPECT_TRUE(f.editor.offers_json());
    f.gui.frames(2, f.draw);
    ASSERT_TRUE(f.gui.click_item(ColumnEditorView::JSON_BUTTON, f.draw));
    EXPECT_EQ(f.editor.config().kind, ColumnSetKind::Json);
    EXPECT_EQ(f.custom_names(), (std::vector<std::string>{"level", "msg", "http.status"}));
    f.editor.config().name = "json";
    // Only the name was added by hand, so the content column must already have been picked. The
    // blocker is dereferenced only when the expectation fails, which is when it holds a value.
    EXPECT_FALSE(f.editor.apply_blocker()) << *f.editor.apply_blocker();
    const auto applied = f.editor.apply(*f.ctx.config);
    ASSERT_TRUE(applied);
    for (const auto& c : applied->column_data) {
        // facet is optional, and unset counts as no. Columns other than the three named below are
        // not checked.
        const bool facet = c.facet.value_or(false);
        if (c.name == "level") {
            EXPECT_TRUE(facet && c.visible);
        } else if (c.name == "msg") {
            EXPECT_TRUE(c.is_default && c.visible);
        } else if (c.name == "http.status") {
            EXPECT_TRUE(facet);
        }
    }
}

}  // namespace
}  // namespace trelvik
