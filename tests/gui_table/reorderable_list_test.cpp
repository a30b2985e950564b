// The reorderable list: dragging a handle over another row reports the move.
#include "ui/reorderable_list.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "gui_harness.hpp"

namespace trelvik::ui {
namespace {

using trelvik::testing::GuiHarness;

// A move is reported only by the frame that releases the button over another row. The test
// therefore checks for no move at three points: after a plain click, while dragging, and, by its
// absence until then, before the release.
TEST(ReorderableList, DraggingAHandleOverAnotherRowReportsTheMove) {
    GuiHarness gui;
    std::vector<std::string> names = {"a", "b", "c", "d"};
    std::optional<ListMove> moved;
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 300));
        ImGui::Begin("L");
        auto move = reorderable_list("colcfg", names.size(), [&](size_t i) {
            ImGui::Button(names[i].c_str());
        });
        // A gesture runs several frames and draw is called in each, so a result is kept only when
        // there is one; plain assignment would let a later frame erase it.
        if (move) moved = move;
        ImGui::End();
    };
    gui.frames(2, draw);
    std::vector<testing::ItemInfo> handles;
    // The handles share one label, so find_item would return only the first. Submission order is
    // row order, which makes handles[i] the handle of row i.
    for (const auto& item : gui.items())
        if (item.label == "##handle") handles.push_back(item);
    ASSERT_EQ(handles.size(), 4u);

    // Press without moving: no move.
    gui.click(handles[1].center(), draw);
    EXPECT_FALSE(moved);

    // Row 0 dropped on row 2.
    const ImVec2 row_2(handles[2].center().x + 40, handles[2].center().y);
    // The button stays down after drag, and the extra frame hovers the target without releasing.
    gui.drag(handles[0].center(), {row_2}, draw);
    gui.frame(draw);
    EXPECT_FALSE(moved);
    gui.release(draw);
    ASSERT_TRUE(moved);
    // The target is the index the element has afterwards: "a" is taken out of a, b, c, d and put
    // back at index 2, giving b, c, a, d.
    EXPECT_EQ(*moved, (ListMove{0, 2}));
    apply_move(names, *moved);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "c", "a", "d"}));
}

TEST(ApplyMove, MovesOneElementAndIgnoresInvalidMoves) {
    struct Case {
        ListMove move;
        std::vector<int> expected;
    };
    // With four elements the valid indices are 0 to 3, so 4 as source or target leaves the list
    // unchanged, as does moving an element onto itself.
    const Case cases[] = {
        {{0, 2}, {2, 3, 1, 4}}, {{3, 0}, {4, 1, 2, 3}}, {{1, 1}, {1, 2, 3, 4}},
        {{4, 0}, {1, 2, 3, 4}}, {{0, 4}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        std::vector<int> items = {1, 2, 3, 4};
        apply_move(items, c.move);
        EXPECT_EQ(items, c.expected) << c.move.from << "->" << c.move.to;
    }
}

}  // namespace
}  // namespace trelvik::ui
