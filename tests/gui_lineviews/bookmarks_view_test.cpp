// Bookmarks: toggling lines, the "Bookmarks" window with its hint or its table, deleting a
// bookmark from the window and the row actions it hands to the log view.
#include "workspace/bookmarks_view.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "lineviews_fixture.hpp"
#include "ui/icons.hpp"
#include "support/line_text.hpp"

namespace trelvik {
namespace {

using testing::GuiHarness;

std::vector<std::string> contents(const BookmarksView& view) {
    std::vector<std::string> out;
    for (const LogDataRef& line : view.lines()) out.emplace_back(testing::content_of(*line));
    return out;
}

TEST(Bookmarks, ToggleKeepsTheOrderSetAndTheIdsInStep) {
    const std::vector<LogDataRef> rows = testing::numbered(4);
    BookmarksView view;
    for (size_t row : {3, 0, 2}) view.toogle_bookmark(rows[row]);
    EXPECT_EQ(contents(view), (std::vector<std::string>{"line 3", "line 0", "line 2"}));

    view.toogle_bookmark(rows[0]);  // the second click on the same line removes it
    EXPECT_EQ(contents(view), (std::vector<std::string>{"line 3", "line 2"}));
    EXPECT_EQ(view.ids(), (BookmarkIds{rows[3]->id(), rows[2]->id()}));

    view.toogle_bookmark(rows[0]);  // and a third adds it again, at the end
    EXPECT_EQ(contents(view), (std::vector<std::string>{"line 3", "line 2", "line 0"}));
}

class BookmarksWindowTest : public ::testing::Test {
protected:
    void SetUp() override { view.open = true; }

    GuiHarness gui;
    BookmarksView view;
    std::vector<LogDataRef> rows = testing::numbered(5);
    std::vector<ColumnDef> columns = default_columns(true);
    std::optional<RowAction> action;
    // The log view's region hosts the window, which starts at its bottom right.
    GuiHarness::Draw draw = [this] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1600, 800));
        ImGui::Begin("log view", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
        if (auto taken = view.show_window(gui.ui(), columns)) action = taken;
        ImGui::End();
    };
};

TEST_F(BookmarksWindowTest, SameLineTwiceLeavesTheHint) {
    view.toogle_bookmark(rows[1]);
    view.toogle_bookmark(rows[1]);
    gui.frame(draw);
    const std::string texts = gui.frame_text(draw);
    EXPECT_NE(texts.find(BookmarksView::HINT), std::string::npos);
    EXPECT_FALSE(gui.find_item("##cell"));

    view.open = false;
    EXPECT_EQ(gui.frame_text(draw).find(BookmarksView::HINT), std::string::npos);
}

TEST_F(BookmarksWindowTest, DeleteButtonRemovesAndShowInLogIsHandedOver) {
    view.toogle_bookmark(rows[4]);
    view.toogle_bookmark(rows[2]);
    gui.frames(2, draw);
    EXPECT_EQ(gui.frame_text(draw).find(BookmarksView::HINT), std::string::npos);

    // The table lists the bookmarks in the order set: "Show in log" of the first row is line 4.
    const std::string show = std::string(ui::icons::CROSSHAIR_SIMPLE) + "##show_in_log";
    ASSERT_TRUE(gui.click_item(show, draw));
    ASSERT_TRUE(action);
    ASSERT_TRUE(std::holds_alternative<ShowInLog>(*action));
    EXPECT_EQ(std::get<ShowInLog>(*action).id, rows[4]->id());

    const std::string remove = std::string(ui::icons::TRASH) + "##delete_bookmark";
    ASSERT_TRUE(gui.click_item(remove, draw));
    EXPECT_EQ(contents(view), (std::vector<std::string>{"line 2"}));
    EXPECT_FALSE(view.ids().contains(rows[4]->id()));
}

}  // namespace
}  // namespace trelvik
