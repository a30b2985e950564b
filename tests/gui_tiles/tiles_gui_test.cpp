// The tile layout driven through real ImGui frames: clicking tabs, dragging them into splits
// and other bars, dropping on nothing, resizing splits, truncated titles, context menus,
// hidden panes and tab bar scrolling.
#include <gtest/gtest.h>

#include <map>

#include "gui_harness.hpp"
#include "tree_text.hpp"

namespace trelvik::testing {
namespace {

// Shows each pane's name; records what it drew. Optionally truncates titles and offers a
// "Close others" context menu, as the workspace's log tabs do.
class TestBehavior : public TileBehavior<std::string> {
public:
    // Every option is on, so bare panes are given tab groups when shown; a test that wants them
    // bare assigns {}.
    SimplificationOptions options{true, true, true, true, true, true};
    std::optional<float> max_title_width;
    bool context_menu = false;
    std::vector<std::string> drawn_panes;
    // Not cleared between frames, unlike drawn_panes: an entry is overwritten when its tab is
    // drawn again, so a tab that has gone keeps its last title here.
    std::map<TileId, std::string> drawn_titles;
    std::map<TileId, float> drawn_title_widths;

    std::string tab_title(TileId, std::string& pane) override { return pane; }

    PaneResponse pane_ui(TileId, std::string& pane) override {
        drawn_panes.push_back(pane);
        ImGui::TextUnformatted(pane.c_str());
        return {};
    }

    SimplificationOptions simplification_options() override { return options; }
    bool is_tab_closable(TileId, std::string*) override { return true; }

    // Shortens the title the same way tab_ui does. The width reserved for a tab and the text drawn
    // in it must agree, or the tab would be sized for a title that is not shown.
    float tab_width(const TabState& tab, std::string*) override {
        std::string title = fitted(tab.title);
        TabState fitted_tab = tab;
        fitted_tab.title = title;
        return default_tab_width(fitted_tab);
    }

    TabResponse tab_ui(const TabState& tab, std::string* pane) override {
        std::string title = fitted(tab.title);
        drawn_titles[tab.tile] = title;
        drawn_title_widths[tab.tile] = ImGui::CalcTextSize(title.c_str()).x;
        TabState fitted_tab = tab;
        fitted_tab.title = title;
        // The qualified call runs the base drawing with the shortened title and does not dispatch
        // back into this override.
        return TileBehavior::tab_ui(fitted_tab, pane);
    }

    bool has_tab_context_menu(TileId, std::string*) override { return context_menu; }

    void tab_context_menu(const TabState& tab, std::string*, const TileStructure& tree,
                          TileResponse& response) override {
        if (!ImGui::MenuItem("Close others")) return;
        // Walks the panes of the whole tree, not just those in the same group, and only records
        // requests; the tree stays as it is until the owner acts on the response.
        for (TileId id : tree.pane_ids()) {
            if (id != tab.tile) response.request_close(id);
        }
    }

private:
    std::string fitted(std::string_view title) const {
        return max_title_width ? fit_text_with_ellipsis(title, *max_title_width)
                               : std::string(title);
    }
};

ImVec2 center(const TileRect& r) { return {(r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2}; }

// A point on a tab's title, clear of its close button.
ImVec2 grip(const TileRect& tab) { return {tab.min_x + 10, center(tab).y}; }

class TilesGui : public ::testing::Test {
protected:
    void use(std::string_view text) { tree = build_tree(text, "logs"); }

    const TileFrame& last() const { return tree.last_frame(); }

    void frame() { gui.frame(draw); }

    // Reads the last frame, so one must have been drawn since the tree changed. EXPECT does not
    // stop the test, and the fallback rectangle keeps a missing tab from turning into a null
    // dereference.
    TileRect tab_rect(std::string_view pane) {
        const TabSlot* slot = last().tab(pane_named(tree, pane));
        EXPECT_TRUE(slot) << "no tab for " << pane;
        return slot ? slot->rect : TileRect{};
    }

    TileRect content_of_group_of(std::string_view pane) {
        const TabBarLayout* bar = last().layout.tab_bar(parent_of_pane(tree, pane));
        EXPECT_TRUE(bar);
        return bar ? bar->content : TileRect{};
    }

    GuiHarness gui;
    TestBehavior behavior;
    NamedTree tree{"logs"};
    TileResponse response;
    // One frame of the host window, passed to the gui helpers that click, drag and release. It
    // renews drawn_panes and response, so after an action spanning several frames they describe
    // only the last one.
    GuiHarness::Draw draw = [this] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({800, 600});
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        behavior.drawn_panes.clear();
        response = tree.show(behavior);
        ImGui::End();
    };
};

TEST_F(TilesGui, ClickingATabShowsItsPane) {
    use("tabs[a,*b]");
    frame();
    EXPECT_EQ(behavior.drawn_panes, std::vector<std::string>{"b"});

    gui.click(grip(tab_rect("a")), draw);
    EXPECT_EQ(text_of(tree), "tabs[*a,b]");
    EXPECT_EQ(behavior.drawn_panes, std::vector<std::string>{"a"});
    EXPECT_EQ(tree.focused_tabs(), parent_of_pane(tree, "a"));

    // A press that comes in the same frame as the move onto the tab (an event-driven loop
    // may batch them) counts too, whatever was hovered the frame before.
    gui.move_mouse(grip(tab_rect("a")));
    frame();
    gui.move_mouse(grip(tab_rect("b")));
    gui.mouse_down();
    frame();
    gui.mouse_up();
    frame();
    EXPECT_EQ(text_of(tree), "tabs[a,*b]");
}

TEST_F(TilesGui, DraggingATabToAPaneEdgePreviewsThenSplits) {
    use("tabs[*a,b]");
    frame();
    TileRect content = content_of_group_of("a");
    TileId group = parent_of_pane(tree, "a");
    // drag_to leaves the button down, so the state during the drag can be inspected before
    // release() drops the tab. The end point lies 20 units inside the right edge.
    gui.drag_to(grip(tab_rect("b")), {content.max_x - 20, center(content).y}, draw);

    EXPECT_EQ(last().dragged, pane_named(tree, "b"));
    EXPECT_EQ(last().drop_target, DropTarget::onto(group, DropZone::Right));
    EXPECT_EQ(last().drop_preview, drop_preview_rect(content, DropZone::Right));
    // Only the star has moved: pressing a tab to drag it also activates it.
    EXPECT_EQ(text_of(tree), "tabs[a,*b]");  // nothing moves before the release

    gui.release(draw);
    EXPECT_EQ(text_of(tree), "h[tabs[*a],tabs[*b]]");
    EXPECT_TRUE(response.layout_changed);
    EXPECT_EQ(tree.focused_tabs(), parent_of_pane(tree, "b"));
    EXPECT_FALSE(last().dragged);
    // Lays out and draws the new split, since the checks below read the last frame.
    frame();
    EXPECT_EQ(behavior.drawn_panes, (std::vector<std::string>{"a", "b"}));
    EXPECT_GT(last().layout.rect(pane_named(tree, "b"))->min_x, center(content).x);
}

TEST_F(TilesGui, DraggingATabOntoAnotherBarOrAlongItsOwnMovesIt) {
    use("h[tabs[*a,b],tabs[*c]]");
    frame();
    TileRect c_tab = tab_rect("c");
    // The end point is just inside the left end of c's tab, so the insertion point is index 0, in
    // front of c.
    gui.drag_to(grip(tab_rect("b")), {c_tab.min_x + 3, center(c_tab).y}, draw);
    EXPECT_EQ(last().drop_target, DropTarget::tab_bar(parent_of_pane(tree, "c"), 0));
    gui.release(draw);
    EXPECT_EQ(text_of(tree), "h[tabs[*a],tabs[*b,c]]");

    frame();
    gui.drag_to(grip(tab_rect("b")), {tab_rect("c").max_x + 30, grip(tab_rect("c")).y}, draw);
    gui.release(draw);
    EXPECT_EQ(text_of(tree), "h[tabs[*a],tabs[c,*b]]");
}

TEST_F(TilesGui, DroppingOnNoTargetOrCancellingKeepsTheTab) {
    use("tabs[*a,b]");
    frame();
    // Outside the tree, over its own group's centre, and Escape over a valid edge.
    for (ImVec2 to : {ImVec2{1200, 700}, center(content_of_group_of("a"))}) {
        gui.drag_to(grip(tab_rect("b")), to, draw);
        EXPECT_EQ(last().dragged, pane_named(tree, "b"));
        EXPECT_FALSE(last().drop_target);
        EXPECT_FALSE(last().drop_preview);
        gui.release(draw);
        EXPECT_EQ(text_of(tree), "tabs[a,*b]");
    }
    TileRect content = content_of_group_of("a");
    gui.drag_to(grip(tab_rect("b")), {content.max_x - 20, center(content).y}, draw);
    ASSERT_TRUE(last().drop_target);
    // The mouse button is still down when Escape ends the drag, so the movement and release that
    // follow must count neither as a new drag nor as a drop.
    gui.key_down(SDL_SCANCODE_ESCAPE);
    frame();
    gui.key_up(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(last().dragged);
    gui.move_mouse({content.max_x - 10, center(content).y});  // still held: no new drag
    frame();
    EXPECT_FALSE(last().dragged);
    gui.release(draw);
    EXPECT_EQ(text_of(tree), "tabs[a,*b]");
    EXPECT_EQ(tree.pane_ids().size(), 2u);
}

TEST_F(TilesGui, DraggingADividerResizesTheNeighbours) {
    use("h[tabs[*a],tabs[*b]]");
    frame();
    ASSERT_EQ(last().layout.dividers.size(), 1u);
    // A copy, because the frames below replace the layout it came from; its rectangle stays the
    // starting point of the drag.
    DividerLayout divider = last().layout.dividers[0];
    float left_before = last().layout.rect(parent_of_pane(tree, "a"))->width();

    gui.move_mouse(center(divider.rect));
    frame();
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_ResizeEW);
    gui.drag_to(center(divider.rect), {center(divider.rect).x + 100, center(divider.rect).y}, draw);
    gui.release(draw);
    frame();
    const Container* split = tree.container(*tree.root());
    EXPECT_GT(split->share(parent_of_pane(tree, "a")), split->share(parent_of_pane(tree, "b")));
    EXPECT_NEAR(last().layout.rect(parent_of_pane(tree, "a"))->width(), left_before + 100, 1.0f);
    // Only the prefix is compared, since the changed shares are now printed with the children.
    EXPECT_EQ(text_of(tree).substr(0, 2), "h[");  // resizing moves no tile
}

TEST_F(TilesGui, ALongTitleIsTruncatedAndItsCloseButtonStaysInTheTab) {
    std::string long_title(120, 'x');
    use("tabs[*a,b]");
    *tree.pane(pane_named(tree, "b")) = long_title;
    behavior.max_title_width = 200.0f;
    frame();

    TileId b = pane_named(tree, long_title);
    const std::string& drawn = behavior.drawn_titles.at(b);
    EXPECT_TRUE(drawn.ends_with("\xE2\x80\xA6")) << drawn;
    EXPECT_LE(behavior.drawn_title_widths.at(b), 200.0f);
    // Counts bytes: the ellipsis takes three, so the title must lose more than three x to become
    // shorter than 120.
    EXPECT_LT(drawn.size(), long_title.size());
    EXPECT_EQ(behavior.drawn_titles.at(pane_named(tree, "a")), "a");  // short titles stay

    TileRect tab = last().tab(b)->rect;
    // Close buttons carry the same label in both tabs, so the one for b is picked by lying within
    // its tab horizontally.
    std::optional<ItemInfo> close;
    for (const ItemInfo& item : gui.items()) {
        if (item.label == "close_button" && item.min.x > tab.min_x && item.max.x <= tab.max_x) {
            close = item;
        }
    }
    ASSERT_TRUE(close);
    EXPECT_GE(close->min.y, tab.min_y);
    EXPECT_LE(close->max.y, tab.max_y);

    // Closing an inactive tab asks to close it without making it active first.
    gui.click(close->center(), draw);
    EXPECT_EQ(response.close_requests, std::vector<TileId>{b});
    EXPECT_EQ(tree.container(*tree.root())->active(), pane_named(tree, "a"));
}

TEST_F(TilesGui, TheContextMenuHandsItsRequestsToTheOwner) {
    use("h[tabs[*a,b],tabs[*c]]");
    behavior.context_menu = true;
    frame();
    gui.click(grip(tab_rect("b")), draw, ImGuiMouseButton_Right);
    // The popup opens on the click; a further frame puts its menu item in the item list.
    frame();
    // ImGui 1.86 menu items hash their label with PushID, so the item is found by its window.
    std::optional<ItemInfo> item;
    for (const ItemInfo& i : gui.items()) {
        if (i.window.starts_with("##Popup")) item = i;
    }
    ASSERT_TRUE(item);
    gui.click(item->center(), draw);
    std::vector<TileId> expected{pane_named(tree, "a"), pane_named(tree, "c")};
    EXPECT_EQ(response.close_requests, expected);

    // The test acts as the owner here. Removing a and c leaves the right group empty, and
    // simplification in the next frame prunes it and the split, leaving tabs[*b].
    for (TileId id : response.close_requests) tree.remove(id);
    frame();
    EXPECT_EQ(text_of(tree), "tabs[*b]");
}

TEST_F(TilesGui, HiddenPanesAreNotDrawnAndStrayTilesAreCleanedUp) {
    use("h[a,!b]");
    // The default options add no tab group around a pane, so a gets the full width without a bar;
    // with b hidden there is no divider to subtract either.
    behavior.options = {};
    TileId stray = tree.insert_pane("stray");
    frame();
    EXPECT_FALSE(tree.contains(stray));
    EXPECT_EQ(behavior.drawn_panes, std::vector<std::string>{"a"});
    EXPECT_EQ(last().layout.rect(pane_named(tree, "a"))->width(), last().area.width());

    tree.set_visible(pane_named(tree, "b"), true);
    frame();
    EXPECT_EQ(behavior.drawn_panes, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(last().layout.dividers.size(), 1u);
}

TEST_F(TilesGui, ABarTooNarrowForItsTabsScrollsToTheActiveOne) {
    use("tabs[*t0]");
    TileId group = *tree.root();
    // Makes 30 tabs and activates each in turn, so the newest ends up active, far beyond the right
    // end of an 800 wide window.
    for (int i = 1; i < 30; ++i) {
        TileId pane = tree.insert_pane("tab number " + std::to_string(i));
        ASSERT_TRUE(tree.append_child(group, pane));
        ASSERT_TRUE(tree.set_active(group, pane));
    }
    frame();
    const TabSlot* newest = last().tab(pane_named(tree, "tab number 29"));
    ASSERT_TRUE(newest);
    // rect is the full place of a tab in the scrolled bar and shown the part that is visible:
    // equal means not clipped, width 0 means scrolled out of view.
    EXPECT_EQ(newest->shown, newest->rect);
    EXPECT_EQ(last().tab(pane_named(tree, "t0"))->shown.width(), 0.0f);

    gui.move_mouse(center(last().layout.tab_bars[0].bar));
    for (int i = 0; i < 100; ++i) {
        // ImGui clears the wheel value at the end of a frame, so it is set anew each time. One
        // hundred steps go well past the start of the bar; scrolling must stop there, or the first
        // tab would not be shown in full.
        ImGui::GetIO().MouseWheel = 1.0f;
        frame();
    }
    const TabSlot* first = last().tab(pane_named(tree, "t0"));
    EXPECT_EQ(first->shown, first->rect);
    gui.click(grip(first->rect), draw);
    EXPECT_EQ(tree.container(group)->active(), pane_named(tree, "t0"));
}

}  // namespace
}  // namespace trelvik::testing
