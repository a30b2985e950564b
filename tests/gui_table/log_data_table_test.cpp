// The log table drawn headless over real records: rows laid out, scrolling, flashing,
// stick-to-bottom and the clicks it reports to its owner.
#include "workspace/components/log_data_table.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "app/style.hpp"
#include "base/log.hpp"
#include "config/config.hpp"
#include "support/log_capture.hpp"
#include "table_fixture.hpp"

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using testing::GuiHarness;
using testing::ItemInfo;
using testing::make_lines;

class TableTest : public ::testing::Test {
protected:
    void draw() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width, height));
        ImGui::Begin("T", nullptr, ImGuiWindowFlags_NoDecoration);
        TableResponse response = table.show(gui.ui(), {.rows = rows,
                                                       .columns = columns,
                                                       .hidden = hidden,
                                                       .bookmarks = &bookmarks,
                                                       .follow = follow,
                                                       .highlight_matches = highlight,
                                                       .wrap = wrap,
                                                       .now = now});
        ImGui::End();
        first_row = response.first_visible_row;
        last_row = response.last_visible_row;
        // A click takes a few frames of the harness: keep what any of them reported.
        if (response.selected_row) clicked.selected_row = response.selected_row;
        if (response.row_action) clicked.row_action = std::move(response.row_action);
        if (response.bookmark_request) clicked.bookmark_request = response.bookmark_request;
        if (response.context_menu_action)
            clicked.context_menu_action = std::move(response.context_menu_action);
    }
    void frames(int n) { gui.frames(n, draw_fn); }
    // The items of the last frame with this label, in submission (row) order.
    std::vector<ItemInfo> items(std::string_view label) const {
        std::vector<ItemInfo> found;
        for (const ItemInfo& item : gui.items())
            if (item.label == label && !item.clipped) found.push_back(item);
        return found;
    }

    GuiHarness gui;
    GuiHarness::Draw draw_fn = [this] { draw(); };
    LogDataTable table;
    TableResponse clicked;  // what the table's frames reported
    std::optional<size_t> first_row;  // the rows laid out in the last frame
    size_t last_row = 0;
    bool follow = false;
    bool highlight = false;
    bool wrap = false;
    float width = 1000;     // of the window the table fills
    float height = 400;
    std::vector<LogDataRef> rows;
    std::vector<ColumnDef> columns = default_columns(true);
    const LogColumnSet* hidden = nullptr;
    BookmarkIds bookmarks;
    TableClock::time_point now = TableClock::time_point() + 1h;
};

TEST_F(TableTest, EmptyListDrawsTheHeaderOnlyAndNoColumnsDrawNothing) {
    frames(2);
    EXPECT_TRUE(gui.find_item("Content"));
    EXPECT_TRUE(gui.find_item("Line"));
    EXPECT_TRUE(items("##cell").empty());
    EXPECT_FALSE(first_row);
    EXPECT_EQ(last_row, 0u);

    // Every column hidden: ImGui cannot draw a table without columns, so nothing is drawn.
    const LogColumnSet all = {LogColumn::actions(), LogColumn::line(), LogColumn::matches(),
                              LogColumn::content()};
    hidden = &all;
    rows = make_lines(3);
    frames(2);
    EXPECT_FALSE(gui.find_item("Content"));
    EXPECT_FALSE(first_row);
}

TEST_F(TableTest, LaysOutOnlyTheRowsInSight) {
    rows = make_lines(100'000);
    frames(2);
    ASSERT_TRUE(first_row);
    EXPECT_EQ(*first_row, 0u);
    EXPECT_GT(last_row, 5u);
    EXPECT_LT(last_row, 30u);
    const auto cells = items("##cell");
    ASSERT_EQ(cells.size(), last_row + 1);
    // Rows are 18 points plus the item spacing apart, so scroll offsets map to rows exactly.
    EXPECT_FLOAT_EQ(cells[1].min.y - cells[0].min.y, 18 + ImGui::GetStyle().ItemSpacing.y);
}

TEST_F(TableTest, FixedColumnsGrowToTheirContent) {
    rows = make_lines(100'000);
    columns = {ColumnDef::line(true), ColumnDef::content(true)};
    table = LogDataTable({.bookmark_on_line_click = true});
    frames(3);
    ASSERT_TRUE(gui.find_item("1##line"));
    follow = true;  // jumps to the last row
    frames(4);
    const auto number = gui.find_item("100000##line");
    ASSERT_TRUE(number);
    const auto cells = items("##cell");
    ASSERT_FALSE(cells.empty());
    EXPECT_LE(number->max.x, cells.back().min.x);
}

// The log view stops following when it asks for a scroll; a request while following also wins.
TEST_F(TableTest, FollowShowsNewRowsUntilAScrollRequest) {
    for (const bool follow_during_request : {false, true}) {
        SCOPED_TRACE(follow_during_request);
        table = LogDataTable();
        follow = true;
        rows = make_lines(1000);
        frames(3);
        EXPECT_EQ(last_row, 999u);

        const auto more = make_lines(100, 1000);
        rows.insert(rows.end(), more.begin(), more.end());
        frames(2);
        EXPECT_EQ(last_row, 1099u);

        table.scroll_to(10, false);
        follow = follow_during_request;
        frames(3);
        EXPECT_EQ(first_row, 10u);
        rows.push_back(testing::make_line("late"));
        frames(2);
        EXPECT_EQ(first_row, 10u);  // the request was carried out once
    }
}

TEST_F(TableTest, FollowKeepsTheLastRowInSightWhenTheViewShrinks) {
    follow = true;
    rows = make_lines(1000);
    frames(3);
    ASSERT_EQ(last_row, 999u);
    height = 200;  // a chart opened above the table
    frames(3);
    EXPECT_EQ(last_row, 999u);
}

// Turning follow on jumps to the last row once; turned off, the view stays where it is and can
// be scrolled away.
TEST_F(TableTest, TurningFollowOnJumpsToTheLastRowOnce) {
    rows = make_lines(1000);
    frames(2);
    ASSERT_EQ(first_row, 0u);
    follow = true;
    frames(3);
    EXPECT_EQ(last_row, 999u);
    follow = false;
    table.scroll_to(100, false);
    frames(3);
    EXPECT_EQ(first_row, 100u);
    frames(2);
    EXPECT_EQ(first_row, 100u);
}

TEST_F(TableTest, FlashRequestForARowInSightFlashesWithoutMovingForSixSeconds) {
    rows = make_lines(1000);
    frames(2);
    ASSERT_EQ(first_row, 0u);

    table.scroll_to(5, true);
    frames(1);
    frames(2);
    EXPECT_EQ(first_row, 0u);
    EXPECT_EQ(table.flashing_row(), 5u);

    // On a quiet log the flash schedules the frame that ends it.
    now += 5s;
    const ui::FrameRequests asked = gui.frame(draw_fn);
    ASSERT_TRUE(asked.repaint_after);
    EXPECT_NEAR(*asked.repaint_after, 1.0, 1e-6);
    now += 999ms;
    frames(1);
    EXPECT_EQ(table.flashing_row(), 5u);
    now += 1ms;
    EXPECT_FALSE(gui.frame(draw_fn).repaint_after);
    EXPECT_FALSE(table.flashing_row());
}

// The run loop draws one frame per batch of new rows, and after that only while a frame asks
// for another: the last rows of every batch must come into view that way, and a settled table
// must ask for nothing.
TEST_F(TableTest, FollowingShowsEachBatchWithoutInputAndThenIdles) {
    const auto settle = [&] {
        int frames_drawn = 1;
        while (gui.frame(draw_fn).repaint) ASSERT_LT(++frames_drawn, 10);
    };
    follow = true;
    for (size_t batch = 0; batch < 4; ++batch) {
        const auto more = make_lines(batch == 0 ? 1000 : 37, rows.size());
        rows.insert(rows.end(), more.begin(), more.end());
        settle();
        EXPECT_EQ(last_row, rows.size() - 1) << "batch " << batch;
    }
    const ui::FrameRequests idle = gui.frame(draw_fn);
    EXPECT_FALSE(idle.repaint);
    EXPECT_FALSE(idle.repaint_after);
}

TEST_F(TableTest, ScrollRequestsPutTheRowAtTheTop) {
    logging::set_level(spdlog::level::debug);
    testing::LogCapture log;
    rows = make_lines(1000);
    frames(2);
    const size_t last_in_sight = last_row;
    struct Case {
        size_t target;
        bool flash;
    };
    // Without flash even a row in sight moves to the top; with flash a row out of sight does.
    for (const Case c : {Case{5, false}, Case{500, true}, Case{20, false}}) {
        SCOPED_TRACE(c.target);
        table.scroll_to(c.target, c.flash);
        frames(1);
        frames(2);
        EXPECT_EQ(first_row, c.target);
        EXPECT_EQ(table.flashing_row() == c.target, c.flash);
    }
    const std::string range = "0-" + std::to_string(last_in_sight);
    EXPECT_EQ(log.count("Scroll to row: 5. Current range: " + range + "."), 1u);
    logging::set_level(spdlog::level::info);
}

TEST_F(TableTest, LineNumbersArePositionsInTheShownListAndToggleBookmarks) {
    const auto all = make_lines(10);
    rows = {all[3], all[7]};
    table = LogDataTable({.bookmark_on_line_click = true});
    bookmarks = {all[7]->id()};
    frames(2);
    EXPECT_TRUE(gui.find_item("1##line"));
    EXPECT_FALSE(gui.find_item("4##line"));
    ASSERT_TRUE(gui.find_item("2 \uE0EA##line"));

    ASSERT_TRUE(gui.click_item("2 \uE0EA##line", draw_fn));
    ASSERT_TRUE(clicked.bookmark_request);
    EXPECT_EQ(*clicked.bookmark_request, all[7]);
    EXPECT_FALSE(clicked.row_action);

    // A later record of a line too long for one carries an elbow arrow, also when bookmarked.
    rows.push_back(LogData::create("more of the line", std::nullopt, std::nullopt, {}, nullptr,
                                   nullptr, true));
    bookmarks.insert(rows.back()->id());
    frames(2);
    EXPECT_TRUE(gui.find_item("3 \uE0EA \uE046##line"));
}

TEST_F(TableTest, ClickOnATextCellSelectsTheRow) {
    rows = make_lines(5);
    frames(2);
    const auto cells = items("##cell");
    ASSERT_EQ(cells.size(), 5u);
    gui.click(cells[2].center(), draw_fn);
    EXPECT_EQ(clicked.selected_row, 2u);
    ASSERT_TRUE(clicked.row_action);
    const auto* select = std::get_if<Select>(&*clicked.row_action);
    ASSERT_TRUE(select);
    EXPECT_EQ(select->id, rows[2]->id());
    EXPECT_FALSE(clicked.bookmark_request);
}

TEST_F(TableTest, ContextMenuAsksToConfigureCustomColumnsWithTheRow) {
    rows = make_lines(3);
    frames(2);
    const auto cells = items("##cell");
    ASSERT_EQ(cells.size(), 3u);
    gui.click(cells[1].center(), draw_fn, ImGuiMouseButton_Right);
    frames(1);
    ASSERT_TRUE(gui.click_item("Configure custom columns", draw_fn));
    ASSERT_TRUE(clicked.context_menu_action);
    EXPECT_EQ(std::get<ConfigureCustomColumns>(*clicked.context_menu_action).line, rows[1]);
    EXPECT_FALSE(clicked.selected_row);
}

// A right click on the empty part of a row, right of its text or between cells, opens the menu
// on that row's line too; below the last row it opens nothing.
TEST_F(TableTest, RightClickBesideTheTextOpensTheRowMenuOnThatLine) {
    rows = make_lines(3);
    frames(2);
    const auto cells = items("##cell");
    ASSERT_EQ(cells.size(), 3u);
    struct Case {
        const char* where;
        ImVec2 at;
        std::optional<size_t> row;  // the row whose line the menu acts on
    };
    const std::vector<Case> cases = {
        {"right of the text", ImVec2(cells[1].max.x + 200, cells[1].center().y), 1},
        {"left of the text", ImVec2(cells[2].min.x - 3, cells[2].center().y), 2},
        {"below the rows", ImVec2(cells[2].center().x, cells[2].max.y + 60), std::nullopt},
    };
    for (const auto& c : cases) {
        gui.click(c.at, draw_fn, ImGuiMouseButton_Right);
        frames(1);
        if (!c.row) {
            EXPECT_FALSE(gui.find_item("Configure custom columns")) << c.where;
            continue;
        }
        ASSERT_TRUE(gui.click_item("Configure custom columns", draw_fn)) << c.where;
        ASSERT_TRUE(clicked.context_menu_action) << c.where;
        EXPECT_EQ(std::get<ConfigureCustomColumns>(*clicked.context_menu_action).line,
                  rows[*c.row])
            << c.where;
        frames(1);
    }
}

// Lines arriving in a followed log scroll the clicked row out of sight (and an earlier line
// sorted in moves it down): the menu stays open and acts on the line that was clicked.
TEST_F(TableTest, RowMenuStaysOnItsLineWhileRowsScrollAway) {
    rows = make_lines(30, 1000);
    follow = true;
    frames(3);
    const auto cells = items("##cell");
    ASSERT_FALSE(cells.empty());
    const LogDataRef clicked_line = rows[last_row];
    gui.click(cells.back().center(), draw_fn, ImGuiMouseButton_Right);
    frames(1);
    ASSERT_TRUE(gui.find_item("Configure custom columns"));
    EXPECT_EQ(table.menu_line(), clicked_line);

    const auto more = make_lines(200, 2000);
    rows.insert(rows.end(), more.begin(), more.end());
    rows.insert(rows.begin(), make_lines(1, 0).front());
    frames(3);
    ASSERT_GT(*first_row, 31u);  // the clicked row is out of sight
    ASSERT_TRUE(gui.click_item("Configure custom columns", draw_fn));
    ASSERT_TRUE(clicked.context_menu_action);
    EXPECT_EQ(std::get<ConfigureCustomColumns>(*clicked.context_menu_action).line, clicked_line);
    frames(1);
    EXPECT_FALSE(gui.find_item("Configure custom columns"));
    EXPECT_FALSE(table.menu_line());
}

// A click beside the menu dismisses it without an action; the table forgets the line.
TEST_F(TableTest, DismissedRowMenuAsksForNothing) {
    rows = make_lines(3);
    frames(2);
    gui.click(items("##cell")[0].center(), draw_fn, ImGuiMouseButton_Right);
    frames(1);
    ASSERT_TRUE(table.menu_line());
    gui.click(ImVec2(900, 390), draw_fn);  // below the rows
    frames(1);
    EXPECT_FALSE(gui.find_item("Configure custom columns"));
    EXPECT_FALSE(table.menu_line());
    EXPECT_FALSE(clicked.context_menu_action);
}

// Beside wide fixed columns the content column keeps its 200 points: the table grows wider
// than its view (which scrolls sideways), and fits the view again when there is room.
TEST_F(TableTest, ContentColumnKeepsItsMinimumWidth) {
    columns = {ColumnDef::line(true), ColumnDef::matches(true), ColumnDef::timestamp(true),
               ColumnDef::content(true)};
    rows = make_lines(5);
    const auto content_width = [&] {
        const auto header = gui.find_item("Content");
        return header ? header->max.x - header->min.x : 0.0f;
    };
    width = 320;
    frames(4);
    EXPECT_GE(content_width(), 200);
    width = 1000;
    frames(4);
    const auto header = gui.find_item("Content");
    ASSERT_TRUE(header);
    EXPECT_LE(header->max.x, width);
    EXPECT_GT(content_width(), 400);
}

// The fallback column of a set of JSON field columns keeps Content's minimum beside the set's
// other columns, however narrow the view.
TEST_F(TableTest, AColumnSetsFallbackColumnKeepsTheContentMinimum) {
    const auto custom = [](const char* name, bool is_default) {
        CustomColumnData data;
        data.ty = LogColumn::custom(name);
        data.name = name;
        data.visible = true;
        data.is_default = is_default;
        return from_custom_column(data);
    };
    columns = {ColumnDef::line(true), custom("method", false), custom("status", false),
               custom("msg", true)};
    rows = make_lines(5);
    width = 320;
    frames(4);
    const auto header = gui.find_item("msg");
    ASSERT_TRUE(header);
    EXPECT_GE(header->max.x - header->min.x, 200);
}

// A hovered cell (text, line number, action button) gets the table's thin hover outline.
TEST_F(TableTest, HoveredCellsAreOutlined) {
    rows = make_lines(2);
    table = LogDataTable({.bookmark_on_line_click = true});
    frames(2);
    // The outline's colour: gray 150 at 40 % opacity in the light theme the harness starts in.
    const ImU32 outline = IM_COL32(150, 150, 150, 102);
    const auto outlined = [&](const ItemInfo& item) {
        const ImDrawData* data = ImGui::GetDrawData();
        for (int n = 0; n < data->CmdListsCount; ++n)
            for (const ImDrawVert& v : data->CmdLists[n]->VtxBuffer)
                if (v.col == outline && v.pos.x >= item.min.x - 2 && v.pos.x <= item.max.x + 2 &&
                    v.pos.y >= item.min.y - 2 && v.pos.y <= item.max.y + 2)
                    return true;
        return false;
    };
    for (const char* label : {"##cell", "1##line", "\uE1D8##show_in_log"}) {
        SCOPED_TRACE(label);
        const std::optional<ItemInfo> item = gui.find_item(label);
        ASSERT_TRUE(item);
        gui.move_mouse(ImVec2(0, 0));
        gui.frame(draw_fn);
        EXPECT_FALSE(outlined(*item));
        gui.move_mouse(item->center());
        gui.frames(2, draw_fn);
        EXPECT_TRUE(outlined(*item));
    }
}

TEST_F(TableTest, ActionButtonsShowInLogAndDeleteBookmarks) {
    rows = make_lines(2);
    table = LogDataTable({.show_delete_bookmark = true});
    frames(2);
    ASSERT_TRUE(gui.click_item("\uE1D8##show_in_log", draw_fn));
    ASSERT_TRUE(clicked.row_action);
    const auto* show = std::get_if<ShowInLog>(&*clicked.row_action);
    ASSERT_TRUE(show);
    EXPECT_EQ(show->id, rows[0]->id());

    ASSERT_TRUE(gui.click_item("\uE4A6##delete_bookmark", draw_fn));
    ASSERT_TRUE(clicked.bookmark_request);
    EXPECT_EQ(*clicked.bookmark_request, rows[0]);

    // The log view hides the Actions column.
    const LogColumnSet log_view_hidden = hidden_columns();
    hidden = &log_view_hidden;
    frames(1);
    EXPECT_FALSE(gui.find_item("\uE1D8##show_in_log"));
    EXPECT_TRUE(gui.find_item("Content"));
}

// A column the user widened keeps its width until the columns are reset (a new column choice).
TEST_F(TableTest, ResetColumnsForgetsTheWidthsTheUserSet) {
    rows = make_lines(3);
    columns = {ColumnDef::matches(true), ColumnDef::content(true)};
    frames(3);
    const auto matches_width = [&] {
        const auto header = gui.find_item("Matches");
        return header ? header->max.x - header->min.x : 0.0f;
    };
    const float initial = matches_width();
    const auto header = gui.find_item("Matches");
    const auto next = gui.find_item("Content");
    ASSERT_TRUE(header && next);
    const ImVec2 border((header->max.x + next->min.x) / 2, header->center().y);
    gui.drag_to(border, ImVec2(border.x + 120, border.y), draw_fn);
    gui.release(draw_fn);
    frames(2);
    ASSERT_GT(matches_width(), initial + 60);

    frames(2);
    EXPECT_GT(matches_width(), initial + 60);  // kept across frames
    table.reset_columns();
    frames(2);
    EXPECT_NEAR(matches_width(), initial, 1);
    EXPECT_EQ(items("##cell").size(), 3u);
}

// ---------------------------------------------------------------------------------------------
// Wrapped rows

// A log of short lines with a long one (up to about eight lines at the harness's width) every
// third row, of lengths that vary from row to row.
std::vector<LogDataRef> mixed_lines(size_t count, size_t first = 0) {
    std::vector<LogDataRef> lines;
    for (size_t i = first; i < first + count; ++i) {
        std::string text = "line " + std::to_string(i);
        if (i % 3 == 1) {
            text += " {\"level\":\"error\",\"msg\":\"request failed\",\"trace\":\"";
            for (size_t word = 0; word < 10 + i % 7 * 5; ++word)
                text += "at svc.handler(Main.java) ";
            text += "\"}";
        }
        lines.push_back(testing::make_line(text, DateTime{int64_t(1'700'000'000 + i), 0}));
    }
    return lines;
}

class WrappedTableTest : public TableTest {
protected:
    WrappedTableTest() {
        wrap = true;
        columns = {ColumnDef::line(true), ColumnDef::content(true)};
    }
    // The screen top of the first text cell laid out: where the table's first row starts.
    float top_cell_y() const {
        const auto cells = items("##cell");
        return cells.empty() ? -1 : cells.front().min.y;
    }
    // Where the text of a row ending the view ends: the window's bottom, less its padding and
    // the cell's.
    float rows_bottom() const {
        const ImGuiStyle& style = ImGui::GetStyle();
        return height - style.WindowPadding.y - style.ItemSpacing.y / 2;
    }
};

TEST_F(WrappedTableTest, RowsAreAsHighAsTheirWrappedText) {
    rows = mixed_lines(3);
    rows.push_back(testing::make_line("\u00fcber-long " + std::string(2000, 'x')));
    frames(3);
    const auto cells = items("##cell");
    ASSERT_EQ(cells.size(), 4u);
    const auto header = gui.find_item("Content");
    ASSERT_TRUE(header);
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    EXPECT_FLOAT_EQ(cells[0].max.y - cells[0].min.y, TABLE_ROW_HEIGHT);  // a short line
    for (size_t n = 0; n < cells.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_LE(cells[n].max.x, header->max.x);  // wrapped within the column
        if (n > 0) {
            EXPECT_FLOAT_EQ(cells[n].min.y, cells[n - 1].max.y + spacing);
        }
    }
    // A long line takes the lines its width needs at the column's width (one more at most,
    // where a word moves down whole).
    const float room = header->max.x - header->min.x - 2 * ImGui::GetStyle().CellPadding.x;
    ImFont* font = gui.ui().font(ui::TextStyle::Monospace);
    ASSERT_TRUE(font);
    for (const size_t n : {1, 3}) {
        SCOPED_TRACE(n);
        const LogText text = rows[n]->text();
        const std::string_view view = text;
        const float text_width =
            font->CalcTextSizeA(ui::point_size(ui::TextStyle::Monospace), FLT_MAX, 0,
                                view.data(), view.data() + view.size()).x;
        const float needed = std::ceil(text_width / room);
        ASSERT_GT(needed, 2);
        const float lines = (cells[n].max.y - cells[n].min.y - TABLE_ROW_HEIGHT) /
                                ui::point_size(ui::TextStyle::Monospace) + 1;
        EXPECT_GE(lines, needed);
        EXPECT_LE(lines, needed + 1);
    }

    wrap = false;  // one line each again
    frames(2);
    for (const ItemInfo& cell : items("##cell"))
        EXPECT_FLOAT_EQ(cell.max.y - cell.min.y, TABLE_ROW_HEIGHT);
}

// The rows above the target have heights no estimate knows: the target still starts the view,
// from the first frame on, and stays there while the estimate changes.
TEST_F(WrappedTableTest, ScrollToPutsTheRowAtTheTopBelowWrappedRows) {
    rows = mixed_lines(3000);
    frames(2);
    const float top = top_cell_y();
    ASSERT_EQ(first_row, 0u);
    struct Case {
        size_t target;
        bool flash;
    };
    for (const Case c : {Case{2000, false}, Case{1201, true}, Case{40, false}, Case{2900, false}}) {
        SCOPED_TRACE(c.target);
        table.scroll_to(c.target, c.flash);
        for (int frame = 0; frame < 3; ++frame) {
            gui.frame(draw_fn);
            EXPECT_EQ(first_row, c.target);
            EXPECT_FLOAT_EQ(top_cell_y(), top);
            EXPECT_GT(last_row, c.target);
        }
    }
    // The last row cannot start the view: the view ends with it.
    table.scroll_to(2999, false);
    frames(3);
    EXPECT_LT(*first_row, 2999u);
    EXPECT_EQ(last_row, 2999u);
    EXPECT_FLOAT_EQ(items("##cell").back().max.y, rows_bottom());
}

// A wheel step lands on a row's start; as many steps back return to the first row.
TEST_F(WrappedTableTest, WheelLandsOnRowStarts) {
    rows = mixed_lines(3000);
    frames(2);
    const float top = top_cell_y();
    gui.move_mouse(ImVec2(500, 200));
    frames(1);
    const auto wheel = [&](float notches) {
        ImGui::GetIO().MouseWheel = notches;
        gui.frame(draw_fn);
        frames(1);
    };
    std::vector<size_t> tops;
    for (int step = 0; step < 6; ++step) {
        wheel(-1);
        ASSERT_TRUE(first_row);
        tops.push_back(*first_row);
        EXPECT_FLOAT_EQ(top_cell_y(), top) << "step " << step;
    }
    EXPECT_TRUE(std::is_sorted(tops.begin(), tops.end()));
    EXPECT_GT(tops.back(), 5u);
    for (int step = 0; step < 12 && first_row > 0u; ++step) {
        const size_t before = *first_row;
        wheel(1);
        EXPECT_LT(*first_row, before);
        EXPECT_FLOAT_EQ(top_cell_y(), top) << "up " << step;
    }
    EXPECT_EQ(first_row, 0u);
}

// Lines arriving while following: every batch ends the view with its last row, whole.
TEST_F(WrappedTableTest, FollowKeepsTheLastRowInViewWhileWrappedRowsArrive) {
    follow = true;
    for (size_t batch = 0; batch < 5; ++batch) {
        const auto more = mixed_lines(batch == 0 ? 500 : 7, rows.size());
        rows.insert(rows.end(), more.begin(), more.end());
        int frames_drawn = 1;
        while (gui.frame(draw_fn).repaint) ASSERT_LT(++frames_drawn, 10);
        SCOPED_TRACE(batch);
        EXPECT_EQ(last_row, rows.size() - 1);
        const auto cells = items("##cell");
        ASSERT_FALSE(cells.empty());
        EXPECT_FLOAT_EQ(cells.back().max.y, rows_bottom());
    }
    const ui::FrameRequests idle = gui.frame(draw_fn);
    EXPECT_FALSE(idle.repaint);
}

TEST_F(WrappedTableTest, TogglingWrapKeepsTheTopRow) {
    rows = mixed_lines(3000);
    wrap = false;
    frames(2);
    const float top = top_cell_y();
    table.scroll_to(1000, false);
    frames(2);
    ASSERT_EQ(first_row, 1000u);
    for (const bool on : {true, false, true}) {
        SCOPED_TRACE(on);
        wrap = on;
        frames(2);
        EXPECT_EQ(first_row, 1000u);
        EXPECT_FLOAT_EQ(top_cell_y(), top);
    }
}

// A match that covers the whole line keeps its background on every wrapped line, from the
// row's top to its bottom, with no gap at the wrap points.
TEST_F(WrappedTableTest, HighlightIsDrawnAcrossWrapPoints) {
    const Color32 color = Color32::rgb(200, 40, 40);
    const auto search = testing::make_search("needle.*", color);
    std::string text = "hay ";
    for (int i = 0; i < 60; ++i) text += "needle\u00e9 ";
    rows = {testing::make_line(text, std::nullopt, {search})};
    highlight = true;
    frames(2);
    const auto cells = items("##cell");
    ASSERT_EQ(cells.size(), 1u);
    std::vector<float> ys;
    const ImU32 background = style::to_u32(color);
    const ImDrawData* data = ImGui::GetDrawData();
    for (int n = 0; n < data->CmdListsCount; ++n)
        for (const ImDrawVert& v : data->CmdLists[n]->VtxBuffer)
            if (v.col == background) ys.push_back(v.pos.y);
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    ASSERT_GE(ys.size(), 4u);  // three lines or more, each band starting where one ends
    EXPECT_FLOAT_EQ(ys.front(), cells[0].min.y);
    EXPECT_FLOAT_EQ(ys.back(), cells[0].max.y);
}

}  // namespace
}  // namespace trelvik
