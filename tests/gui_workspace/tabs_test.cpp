// Log tabs in the workspace, driven through the application object's frames: adding, Ctrl+W,
// splitting by drag and drop, the close button, the context menu, long titles, hover details
// and hidden tiles.
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "workspace_fixture.hpp"

namespace trelvik::testing {
namespace {

constexpr const char* ELLIPSIS = "\xE2\x80\xA6";

TEST(WorkspaceTabs, WithoutTabsThePlaceholderShowsAndCtrlWDoesNothing) {
    WorkspaceFixture f;
    EXPECT_NE(f.frame_text().find("No logs loaded"), std::string::npos);
    EXPECT_TRUE(f.tree().empty());  // the initial empty tab group is pruned
    f.gui.press_shortcut(ui::Modifier::Ctrl, SDL_SCANCODE_W, f.draw);
    f.workspace().close_active_log(f.ctx());
    EXPECT_TRUE(f.tree().empty());
    EXPECT_TRUE(f.events->closed.empty());
}

TEST(WorkspaceTabs, CtrlWClosesTheActiveTabAndTheOtherBecomesActive) {
    WorkspaceFixture f;
    f.open("first");
    f.open("second");
    EXPECT_EQ(f.layout(), "tabs[first,*second]");
    const std::string text = f.frame_text();
    EXPECT_EQ(text.find("No logs loaded"), std::string::npos);
    EXPECT_EQ(f.events->shown["second"], 1);
    EXPECT_EQ(f.events->shown["first"], 0);  // only the shown tab draws its view
    // The view is drawn in a frame 2 points inside its pane.
    const TileRect* pane = f.last().layout.rect(f.pane("second"));
    ASSERT_TRUE(pane);
    EXPECT_FLOAT_EQ(f.events->origin["second"].x, pane->min_x + TabBehavior::PANE_MARGIN);
    EXPECT_FLOAT_EQ(f.events->origin["second"].y, pane->min_y + TabBehavior::PANE_MARGIN);

    f.gui.press_shortcut(ui::Modifier::Ctrl, SDL_SCANCODE_W, f.draw);
    EXPECT_EQ(f.layout(), "tabs[*first]");
    EXPECT_EQ(f.events->closed, (std::map<std::string, int>{{"second", 1}}));
    f.frame();
    EXPECT_GT(f.events->shown["first"], 0);

    // The last tab closes too, and the placeholder comes back; a tab opened then gets a new group.
    f.gui.press_shortcut(ui::Modifier::Ctrl, SDL_SCANCODE_W, f.draw);
    EXPECT_NE(f.frame_text().find("No logs loaded"), std::string::npos);
    EXPECT_EQ(f.events->closed["first"], 1);
    f.open("third");
    EXPECT_EQ(f.layout(), "tabs[*third]");
}

TEST(WorkspaceTabs, CloseActiveTabFollowsTheGroupTheUserWorksIn) {
    WorkspaceFixture f;
    f.open("a");
    f.open("b");
    f.open("c");
    f.frame();
    // Split "c" off to the right, then click "a" in the left group.
    const TileRect content = f.last().layout.tab_bar(*f.tree().root())->content;
    f.gui.drag_to(grip(f.tab_rect("c")), {content.max_x - 20, center(content).y}, f.draw);
    f.gui.release(f.draw);
    EXPECT_EQ(f.layout(), "h[tabs[a,*b],tabs[*c]]");
    f.frame();
    f.gui.click(grip(f.tab_rect("a")), f.draw);

    f.open_menu("File");
    f.click("Close active tab");
    EXPECT_EQ(f.events->closed, (std::map<std::string, int>{{"a", 1}}));
    f.frame();
    EXPECT_EQ(f.layout(), "h[tabs[*b],tabs[*c]]");
    // The left group stays the one Ctrl+W works in.
    f.gui.press_shortcut(ui::Modifier::Ctrl, SDL_SCANCODE_W, f.draw);
    EXPECT_EQ(f.events->closed["b"], 1);
    EXPECT_EQ(f.layout(), "tabs[*c]");
}

TEST(WorkspaceTabs, ASplitMadeByDraggingCollapsesWhenOneSideCloses) {
    WorkspaceFixture f;
    f.open("left");
    f.open("right");
    f.frame();
    const TileRect content = f.last().layout.tab_bar(*f.tree().root())->content;

    // Dropping on nothing keeps the tab where it was.
    f.gui.drag_to(grip(f.tab_rect("right")), {content.min_x + 5, 2}, f.draw);
    EXPECT_FALSE(f.last().drop_target);
    f.gui.release(f.draw);
    EXPECT_EQ(f.layout(), "tabs[left,*right]");

    // While dragging, the pointer's drop site is previewed; the split happens on release.
    f.frame();
    f.gui.drag_to(grip(f.tab_rect("right")), {content.max_x - 20, center(content).y}, f.draw);
    ASSERT_TRUE(f.last().drop_preview);
    EXPECT_GE(f.last().drop_preview->min_x, center(content).x);
    EXPECT_EQ(f.layout(), "tabs[left,*right]");
    f.gui.release(f.draw);
    EXPECT_EQ(f.layout(), "h[tabs[*left],tabs[*right]]");
    f.frame();
    EXPECT_GT(f.tab_rect("right").min_x, f.tab_rect("left").max_x);

    const auto close = f.close_button("left");
    ASSERT_TRUE(close);
    f.gui.click(close->center(), f.draw);
    f.frame();
    EXPECT_EQ(f.layout(), "tabs[*right]");
    EXPECT_EQ(f.events->closed, (std::map<std::string, int>{{"left", 1}}));
}

TEST(WorkspaceTabs, CloseButtonClosesItsOwnTabAndLogsIt) {
    WorkspaceFixture f;
    LogCapture log;
    f.open("a");
    f.open("b");
    f.frame();
    const TileId a = f.pane("a");
    // The inactive tab's button works too, without making the tab active first.
    const auto close = f.close_button("a");
    ASSERT_TRUE(close);
    f.gui.click(close->center(), f.draw);
    EXPECT_EQ(f.layout(), "tabs[*b]");
    EXPECT_EQ(f.events->closed, (std::map<std::string, int>{{"a", 1}}));
    EXPECT_EQ(log.count("[trelvik::log_pane_behavior] "), 1u);
    EXPECT_EQ(log.count("Close tab: " + std::to_string(a.value)), 1u);
}

TEST(WorkspaceTabs, ContextMenuClosesOthersInEveryGroupOrAll) {
    WorkspaceFixture f;
    for (const char* title : {"a", "b", "c"}) f.open(title);
    f.frame();
    const TileRect content = f.last().layout.tab_bar(*f.tree().root())->content;
    f.gui.drag_to(grip(f.tab_rect("c")), {center(content).x, content.max_y - 10}, f.draw);
    f.gui.release(f.draw);
    EXPECT_EQ(f.layout(), "v[tabs[a,*b],tabs[*c]]");
    f.frame();

    f.gui.click(grip(f.tab_rect("a")), f.draw, ImGuiMouseButton_Right);
    f.frame();
    f.click("Close others");
    f.frame();
    EXPECT_EQ(f.layout(), "tabs[*a]");
    EXPECT_EQ(f.events->closed, (std::map<std::string, int>{{"b", 1}, {"c", 1}}));

    f.open("d");
    f.frame();
    f.gui.click(grip(f.tab_rect("d")), f.draw, ImGuiMouseButton_Right);
    f.frame();
    f.click("Close all");
    EXPECT_NE(f.frame_text().find("No logs loaded"), std::string::npos);
    EXPECT_EQ(f.events->closed,
              (std::map<std::string, int>{{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}}));
}

TEST(WorkspaceTabs, ALongTitleEndsInAnEllipsisAndTheCloseButtonStaysInside) {
    WorkspaceFixture f;
    const std::string long_title = "/var/log/" + std::string(150, 'x') + ".log";
    f.open("short");
    f.open(long_title);
    f.frame();

    TabBehavior behavior(f.gui.ui(), f.ctx());
    TabGeometry geometry;
    std::string short_title;
    f.gui.frame([&] {  // fonts are pushed within a frame only
        f.app().update(f.gui.ui());
        geometry = behavior.tab_geometry(long_title, true);
        short_title = behavior.tab_geometry("short", true).title;
    });
    EXPECT_TRUE(geometry.title.ends_with(ELLIPSIS)) << geometry.title;
    EXPECT_LE(geometry.title_size.x, TabBehavior::MAX_TITLE_WIDTH);
    EXPECT_EQ(short_title, "short");

    const TileRect tab = f.tab_rect(long_title);
    EXPECT_NEAR(tab.width(), std::ceil(geometry.width), 1.0f);
    const auto close = f.close_button(long_title);
    ASSERT_TRUE(close);
    EXPECT_NEAR(close->max.x, tab.max_x - TabBehavior::CLOSE_BUTTON_MARGIN, 1.0f);
    EXPECT_NEAR(close->max.x - close->min.x, geometry.title_size.y / 1.3f, 0.5f);
    EXPECT_GE(close->min.x, tab.min_x + geometry.title_size.x);
    EXPECT_GE(close->min.y, tab.min_y);
    EXPECT_LE(close->max.y, tab.max_y);
    EXPECT_FALSE(close->clipped);
}

TEST(WorkspaceTabs, HoveringATabShowsItsDetails) {
    WorkspaceFixture f;
    f.open("plain");
    f.open("pods", "Namespace: shop\nPods: web-1, web-2");
    f.frame();
    f.gui.move_mouse(grip(f.tab_rect("pods")));
    f.frame();
    EXPECT_NE(f.frame_text().find("Pods: web-1, web-2"), std::string::npos);
    f.gui.move_mouse(grip(f.tab_rect("plain")));
    f.frame();
    EXPECT_EQ(f.frame_text().find("Pods: web-1"), std::string::npos);
}

TEST(WorkspaceTabs, AHiddenTileTakesNoRoom) {
    WorkspaceFixture f;
    f.open("a");
    f.open("b");
    f.frame();
    const TileRect content = f.last().layout.tab_bar(*f.tree().root())->content;
    f.gui.drag_to(grip(f.tab_rect("b")), {content.max_x - 20, center(content).y}, f.draw);
    f.gui.release(f.draw);
    f.frame();
    const TileId b_group = *f.tree().parent_of(f.pane("b"));
    f.tree().set_visible(b_group, false);
    f.frame();
    const TileRect* a_group = f.last().layout.rect(*f.tree().parent_of(f.pane("a")));
    ASSERT_TRUE(a_group);
    EXPECT_EQ(a_group->width(), f.last().area.width());
    EXPECT_FALSE(f.last().layout.rect(b_group));
    EXPECT_TRUE(f.last().layout.dividers.empty());
}

TEST(WorkspaceTabs, AddingBesideASplitOrToAPaneRoot) {
    WorkspaceFixture f;
    f.open("a");
    f.open("b");
    f.frame();
    const TileRect content = f.last().layout.tab_bar(*f.tree().root())->content;
    f.gui.drag_to(grip(f.tab_rect("b")), {content.max_x - 20, center(content).y}, f.draw);
    f.gui.release(f.draw);
    f.open("c");  // the root is a split: the new tab goes last, in a group of its own
    f.frame();
    EXPECT_EQ(f.layout(), "h[tabs[*a],tabs[*b],tabs[*c]]");

    // A root that is a bare pane takes no tabs: warned, and the new tab is dropped and closed.
    WorkspaceFixture g;
    LogCapture log;
    g.open("only");
    g.frame();
    const TileId only = g.pane("only");
    ASSERT_TRUE(g.tree().set_root(only));
    g.open("rejected");
    EXPECT_EQ(log.count("Expected root tile to be a container"), 1u);
    EXPECT_EQ(log.count("] WARN"), 1u);
    g.frame();
    EXPECT_EQ(g.events->closed, (std::map<std::string, int>{{"rejected", 1}}));
    EXPECT_EQ(g.layout(), "tabs[*only]");
}

}  // namespace
}  // namespace trelvik::testing
