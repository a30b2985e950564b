// The tile tree without drawing: simplification, removal, moves, active path, layout geometry
// and the clean-up of unattached tiles.
#include <gtest/gtest.h>

#include "tree_text.hpp"

namespace trelvik::testing {
namespace {

// Spelled out because an empty SimplificationOptions{} does not mean off: the cascade case below
// passes one and expects pruning down to a single pane.
SimplificationOptions none() { return {false, false, false, false, false, false}; }

// What a tabbed workspace asks for: every option on.
SimplificationOptions tabbed() { return {true, true, true, true, true, true}; }

// Round trip of the notation the other tests rely on: brackets hold children, * marks the active
// tab, ! a hidden tile and :n a share. A share of 1 is not printed, so h[a,b] stands for two equal
// shares and expected texts must omit it.
TEST(TileTreeText, BuildsAndDescribesTheSameTree) {
    for (const char* text : {"a", "tabs[a,*b]", "h[a:2.5,!b,v[c,d]]", "grid[a,b,c]",
                             "tabs[*h[a,b],c]", "v[!tabs[*a],b:0.5]"}) {
        EXPECT_EQ(text_of(build_tree(text)), text);
    }
}

struct SimplifyCase {
    const char* name;
    SimplificationOptions options;
    const char* before;
    const char* after;
};

SimplificationOptions only(bool SimplificationOptions::*flag) {
    SimplificationOptions o = none();
    o.*flag = true;
    return o;
}

TEST(TileTreeSimplify, EachOptionDoesItsPartAndNothingElse) {
    using O = SimplificationOptions;
    // In the join case the inner split holds a share of 1 and its children add up to 1 + 3 = 4, so
    // b gets 1/4 = 0.25 and c 3/4 = 0.75. In the cascade, pruning the empty tab group empties v,
    // which goes too; the group around a unwraps, and h, left with one child, collapses to a. With
    // all_panes_must_have_tabs on, a group around a lone pane stays, yet one around a split still
    // unwraps.
    const SimplifyCase cases[] = {
        {"nothing enabled", none(), "h[tabs[],v[],tabs[*a],v[b]]", "h[tabs[],v[],tabs[*a],v[b]]"},
        {"empty tabs", only(&O::prune_empty_tabs), "h[tabs[],v[],a]", "h[v[],a]"},
        {"empty containers", only(&O::prune_empty_containers), "h[tabs[],v[],a]", "h[tabs[],a]"},
        {"single-child tabs", only(&O::prune_single_child_tabs), "h[tabs[*a],v[b]]", "h[a,v[b]]"},
        {"single-child containers", only(&O::prune_single_child_containers), "h[tabs[*a],v[b]]",
         "h[tabs[*a],b]"},
        {"single-child root", only(&O::prune_single_child_containers), "v[a]", "a"},
        {"pane gets a tab group", only(&O::all_panes_must_have_tabs), "h[a,tabs[*b]]",
         "h[tabs[*a],tabs[*b]]"},
        {"root pane gets a tab group", only(&O::all_panes_must_have_tabs), "a", "tabs[*a]"},
        {"nested split joined, room kept", only(&O::join_nested_linear_containers),
         "h[a:2,h[b,c:3]]", "h[a:2,b:0.25,c:0.75]"},
        {"splits across directions stay", only(&O::join_nested_linear_containers), "h[a,v[b,c]]",
         "h[a,v[b,c]]"},
        {"collapse keeps the active tab", only(&O::prune_single_child_containers), "tabs[a,*v[b]]",
         "tabs[a,*b]"},
        {"cascade up to the root", SimplificationOptions{}, "h[v[tabs[]],tabs[*a]]", "a"},
        {"tabbed: a lone pane keeps its group", tabbed(), "tabs[*a]", "tabs[*a]"},
        {"tabbed: emptied split collapses", tabbed(), "h[tabs[*a],tabs[]]", "tabs[*a]"},
        {"tabbed: last tab gone empties the tree", tabbed(), "tabs[]", ""},
        {"tabbed: group of a split unwraps", tabbed(), "tabs[*h[a,b]]", "h[tabs[*a],tabs[*b]]"},
        {"hidden tiles are never pruned", SimplificationOptions{}, "h[a,!b]", "h[a,!b]"},
        {"hidden container keeps its single child", SimplificationOptions{}, "h[!v[a],b]",
         "h[!v[a],b]"},
    };
    for (const auto& c : cases) {
        NamedTree tree = build_tree(c.before);
        tree.simplify(c.options);
        EXPECT_EQ(text_of(tree), c.after) << c.name;
        // Simplification reaches a fixed point and never loses a pane.
        std::string once = text_of(tree);
        tree.simplify(c.options);
        EXPECT_EQ(text_of(tree), once) << c.name;
        // The expected count comes from a freshly built tree because this one has already been
        // simplified.
        EXPECT_EQ(tree.pane_ids().size(), build_tree(c.before).pane_ids().size()) << c.name;
    }
}

TEST(TileTreeRemove, RemovesSubtreesAndHandsBackTheirPanes) {
    struct Case {
        const char* before;
        const char* remove;  // a pane's name, or "^x" for the parent of pane x
        std::vector<std::string> removed;
        const char* after;  // after simplifying with the tabbed options
    } cases[] = {
        {"tabs[a,*b,c]", "b", {"b"}, "tabs[a,*c]"},        // the right neighbour shows next
        {"tabs[a,b,*c]", "c", {"c"}, "tabs[a,*b]"},        // else the left one
        {"tabs[*a,b]", "b", {"b"}, "tabs[*a]"},            // an inactive tab leaves the choice
        {"h[tabs[*a],tabs[*b]]", "b", {"b"}, "tabs[*a]"},  // the split collapses
        {"h[tabs[a,*b],tabs[*c]]", "^a", {"a", "b"}, "tabs[*c]"},
        {"tabs[*a]", "^a", {"a"}, ""},
    };
    for (const auto& c : cases) {
        NamedTree tree = build_tree(c.before);
        std::string target = c.remove;
        // The ^ form reaches containers, which have no name to look up: "^a" on
        // h[tabs[a,*b],tabs[*c]] removes the whole left group and so hands back a and b.
        TileId id = target.starts_with('^') ? parent_of_pane(tree, target.substr(1))
                                            : pane_named(tree, target);
        std::vector<std::string> removed;
        for (auto& [tile, pane] : tree.remove(id)) {
            EXPECT_FALSE(tree.contains(tile));
            removed.push_back(pane);
        }
        EXPECT_EQ(removed, c.removed) << c.before;
        // The expected text covers removal and simplification together: taking b from
        // h[tabs[*a],tabs[*b]] leaves the right group without tabs, and pruning it leaves h with
        // one child, so tabs[*a] becomes the root.
        tree.simplify(tabbed());
        EXPECT_EQ(text_of(tree), c.after) << c.before;
    }
    NamedTree tree = build_tree("tabs[*a]");
    EXPECT_TRUE(tree.remove(TileId{999}).empty());
}

TEST(TileTreeActivePath, FollowsActiveTabsAndTheFocusedGroup) {
    NamedTree tree = build_tree("h[tabs[*a,b],tabs[c,*d]]");
    // Writes + for a container and the name for a pane, so "++d" reads as split, tab group, pane
    // d, from the root downwards.
    auto names = [&] {
        std::string out;
        for (TileId id : tree.active_path()) out += tree.is_pane(id) ? *tree.pane(id) : "+";
        return out;
    };
    EXPECT_EQ(names(), "++d");  // no focus yet: the last group
    // make_active has two effects that the next lines check: it shows b in its own group and makes
    // that group the focused one, so the path turns from the right group to the left.
    ASSERT_TRUE(tree.make_active(pane_named(tree, "b")));
    EXPECT_EQ(names(), "++b");
    EXPECT_EQ(tree.focused_tabs(), parent_of_pane(tree, "b"));
    EXPECT_EQ(tree.container(parent_of_pane(tree, "b"))->active(), pane_named(tree, "b"));

    tree.set_visible(pane_named(tree, "b"), false);  // a hidden active tab yields to a shown one
    EXPECT_EQ(names(), "++a");
    tree.set_visible(*tree.root(), false);
    EXPECT_TRUE(tree.active_path().empty());

    NamedTree empty_group = build_tree("tabs[]");
    EXPECT_EQ(empty_group.active_path().size(), 1u);  // the group itself, nothing below
    EXPECT_TRUE(build_tree("").active_path().empty());
}

TEST(TileTreeBuild, RejectsMisuseAndKeepsOneParentPerTile) {
    NamedTree tree("t");
    TileId a = tree.insert_pane("a");
    TileId b = tree.insert_pane("b");
    TileId left = *tree.add_tabs({a});
    TileId right = *tree.add_tabs({b});
    TileId split = *tree.add_linear(LinearDir::Horizontal, {left, right});
    ASSERT_TRUE(tree.set_root(split));

    // The left group stays behind as an empty tabs[] because nothing has simplified the tree, and
    // b remains the active tab on the right.
    ASSERT_TRUE(tree.append_child(right, a));  // moves, not copies
    EXPECT_EQ(text_of(tree), "h[tabs[],tabs[*b,a]]");
    EXPECT_EQ(tree.parent_of(a), right);

    EXPECT_FALSE(tree.append_child(a, b));         // a pane is no container
    // split already contains left, so accepting this would close a loop in the tree.
    EXPECT_FALSE(tree.append_child(left, split));  // a container inside itself
    EXPECT_FALSE(tree.set_active(left, b));        // not its tab
    EXPECT_FALSE(tree.set_share(split, left, 0.0f));
    EXPECT_FALSE(tree.set_root(TileId{999}));
    EXPECT_FALSE(tree.add_tabs({a, a}));
    auto error = tree.append_child(TileId{999}, a);
    // The result is tested before error() is read, since there is an error to read only when the
    // call failed.
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().to_string(), "tile 999 is not a container");
    EXPECT_EQ(text_of(tree), "h[tabs[],tabs[*b,a]]");
}

TEST(TileTreeCleanUp, RemovesWhatTheRootDoesNotReach) {
    // A pane inserted while the root is itself a pane cannot be attached and is dropped.
    NamedTree tree = build_tree("a");
    TileId stray = tree.insert_pane("stray");
    TileId orphan_group = *tree.add_tabs({tree.insert_pane("orphan")});
    EXPECT_FALSE(tree.is_attached(stray));
    EXPECT_FALSE(tree.is_attached(orphan_group));

    std::vector<std::string> removed;
    for (auto& [id, pane] : tree.remove_unattached()) removed.push_back(pane);
    // Only panes are handed back; the group that held orphan disappears without an entry, hence
    // the separate contains check.
    EXPECT_EQ(removed, (std::vector<std::string>{"stray", "orphan"}));
    EXPECT_FALSE(tree.contains(orphan_group));
    EXPECT_EQ(text_of(tree), "a");
    EXPECT_EQ(tree.tile_count(), 1u);

    NamedTree rootless = build_tree("tabs[*a,b]");
    // Without a root nothing is reachable, so both panes and their group go.
    ASSERT_TRUE(rootless.set_root(std::nullopt));
    EXPECT_EQ(rootless.remove_unattached().size(), 2u);
    EXPECT_TRUE(rootless.empty());
}

TEST(TileTreeLayout, HiddenTilesTakeNoRoomAndSharesSplitTheRest) {
    // As the expected rectangles show, 20 is the height of a tab bar and 4 the gap between
    // neighbours. A width of 204 thus leaves 200 to share, 100 for each of two equal tiles.
    const LayoutMetrics metrics{20.0f, 4.0f, 32.0f};
    const TileRect area{0, 0, 204, 100};
    {
        NamedTree tree = build_tree("h[a,!b,c]");
        TileLayout layout = tree.compute_layout(area, metrics);
        EXPECT_EQ(*layout.rect(pane_named(tree, "a")), (TileRect{0, 0, 100, 100}));
        // A hidden tile has no rectangle at all rather than an empty one, so callers must test for
        // null. It also costs no gap, which is why there is one divider and not two.
        EXPECT_EQ(layout.rect(pane_named(tree, "b")), nullptr);
        EXPECT_EQ(*layout.rect(pane_named(tree, "c")), (TileRect{104, 0, 204, 100}));
        ASSERT_EQ(layout.dividers.size(), 1u);
        EXPECT_EQ(layout.dividers[0].rect, (TileRect{100, 0, 104, 100}));
    }
    {
        // 404 less one gap of 4 is 400; a takes 3 of 4 shares, 300, and b starts after the gap at
        // 304.
        NamedTree tree = build_tree("v[a:3,b]");
        TileLayout layout = tree.compute_layout({0, 0, 100, 404}, metrics);
        EXPECT_EQ(*layout.rect(pane_named(tree, "a")), (TileRect{0, 0, 100, 300}));
        EXPECT_EQ(*layout.rect(pane_named(tree, "b")), (TileRect{0, 304, 100, 404}));
    }
    {
        // A tab group: the bar on top, only the shown tab laid out below it.
        NamedTree tree = build_tree("tabs[a,*b]");
        TileLayout layout = tree.compute_layout(area, metrics);
        ASSERT_EQ(layout.tab_bars.size(), 1u);
        EXPECT_EQ(layout.tab_bars[0].bar, (TileRect{0, 0, 204, 20}));
        EXPECT_EQ(layout.rect(pane_named(tree, "a")), nullptr);
        EXPECT_EQ(*layout.rect(pane_named(tree, "b")), (TileRect{0, 20, 204, 100}));
    }
    {
        NamedTree tree = build_tree("grid[a,b,c]");
        // Three children fill a grid of two columns and two rows, each cell (204 - 4) / 2 = 100
        // wide and high; c starts the second row and the last cell stays empty.
        TileLayout layout = tree.compute_layout({0, 0, 204, 204}, metrics);
        EXPECT_EQ(*layout.rect(pane_named(tree, "a")), (TileRect{0, 0, 100, 100}));
        EXPECT_EQ(*layout.rect(pane_named(tree, "b")), (TileRect{104, 0, 204, 100}));
        EXPECT_EQ(*layout.rect(pane_named(tree, "c")), (TileRect{0, 104, 100, 204}));
        EXPECT_EQ(layout.dividers.size(), 2u);  // one between columns, one between rows
    }
    NamedTree hidden_root = build_tree("!h[a,b]");
    EXPECT_TRUE(hidden_root.compute_layout(area, metrics).rects.empty());
}

TEST(TileTreeLayout, DividerDragMovesRoomBetweenNeighboursWithinLimits) {
    const LayoutMetrics metrics{20.0f, 4.0f, 32.0f};
    // The two sides share 200 units and start at 100 each: +50 gives 150 and -30 gives 70. A drag
    // of 500 stops at 168, where the right side still has the minimum of 32, and -500 stops with
    // 32 on the left.
    struct Case {
        float delta;
        float left_width;
    } cases[] = {{50, 150}, {-30, 70}, {500, 200 - 32}, {-500, 32}};
    for (const auto& c : cases) {
        NamedTree tree = build_tree("h[a,b]");
        TileLayout start = tree.compute_layout({0, 0, 204, 100}, metrics);
        ASSERT_TRUE(tree.drag_divider(start.dividers.at(0), c.delta, metrics.min_size));
        // Dragging changes the shares in the tree, not the layout taken before it, so the widths
        // need a new layout. At 150 of 200 the shares become 1.5 and 0.5.
        TileLayout after = tree.compute_layout({0, 0, 204, 100}, metrics);
        EXPECT_FLOAT_EQ(after.rect(pane_named(tree, "a"))->width(), c.left_width) << c.delta;
        const Container* split = tree.container(*tree.root());
        // The pair keeps its combined share, so other neighbours are not disturbed.
        EXPECT_FLOAT_EQ(split->share(pane_named(tree, "a")) + split->share(pane_named(tree, "b")),
                        2.0f);
    }
}

TEST(TileTreeMove, DropsLandWhereTheTargetSays) {
    struct Case {
        const char* before;
        const char* moved;
        const char* onto;  // pane name; its tab group when it is in one
        // Counts positions as they are before the moved tab is taken out: in tabs[a,b,c] moving a
        // to 3 means past c, while 1 means just before b, where a already is. When empty, the zone
        // decides.
        std::optional<size_t> tab_index;
        DropZone zone;
        const char* after;
    } cases[] = {
        {"tabs[*a,b,c]", "a", "a", 3, DropZone::Center, "tabs[b,c,*a]"},
        {"tabs[*a,b,c]", "c", "a", 0, DropZone::Center, "tabs[*c,a,b]"},
        {"tabs[*a,b,c]", "a", "a", 1, DropZone::Center, "tabs[*a,b,c]"},
        {"h[tabs[*a,b],tabs[*c]]", "b", "c", 0, DropZone::Center, "h[tabs[*a],tabs[*b,c]]"},
        {"tabs[*a,b]", "b", "a", std::nullopt, DropZone::Right, "h[tabs[*a],tabs[*b]]"},
        {"tabs[*a,b]", "b", "a", std::nullopt, DropZone::Left, "h[tabs[*b],tabs[*a]]"},
        {"tabs[*a,b]", "b", "a", std::nullopt, DropZone::Bottom, "v[tabs[*a],tabs[*b]]"},
        {"tabs[*a,b]", "b", "a", std::nullopt, DropZone::Top, "v[tabs[*b],tabs[*a]]"},
        // Splitting inside a split of the same direction halves the target's room.
        {"h[tabs[*a,b],tabs[*c]]", "b", "a", std::nullopt, DropZone::Right,
         "h[tabs[*a]:0.5,tabs[*b]:0.5,tabs[*c]]"},
        {"h[tabs[*a],tabs[*b,c]]", "c", "a", std::nullopt, DropZone::Center,
         "h[tabs[a,*c],tabs[*b]]"},
    };
    for (const auto& c : cases) {
        NamedTree tree = build_tree(c.before);
        TileId moved = pane_named(tree, c.moved);
        TileId onto = parent_of_pane(tree, c.onto);
        DropTarget target =
            c.tab_index ? DropTarget::tab_bar(onto, *c.tab_index) : DropTarget::onto(onto, c.zone);
        ASSERT_TRUE(tree.move_tile(moved, target)) << c.before;
        // The tabbed options see to it that a pane split off on its own ends up in a tab group. In
        // the halving case b takes 0.5 of the left group's share of 1, so the right group keeps
        // half of the total width.
        tree.simplify(tabbed());
        EXPECT_EQ(text_of(tree), c.after) << c.before << " moving " << c.moved;
    }
}

// Bare panes are drop targets as well. The default options used here add no tab groups, so the
// tabs in the last result come from the move itself: an edge drop on b makes a split, a centre
// drop a group with the moved pane last and active.
TEST(TileTreeMove, PanesOutsideTabsSplitAndJoinToo) {
    NamedTree tree = build_tree("h[a,b]");
    ASSERT_TRUE(tree.move_tile(pane_named(tree, "a"),
                               DropTarget::onto(pane_named(tree, "b"), DropZone::Bottom)));
    tree.simplify({});
    EXPECT_EQ(text_of(tree), "v[b,a]");
    ASSERT_TRUE(tree.move_tile(pane_named(tree, "a"),
                               DropTarget::onto(pane_named(tree, "b"), DropZone::Center)));
    tree.simplify({});
    EXPECT_EQ(text_of(tree), "tabs[b,*a]");
}

TEST(TileTreeMove, RefusesDropsIntoItselfAndChangesNothing) {
    NamedTree tree = build_tree("tabs[*h[a,b],c]");
    // The split is a tab of the root group, so it can be moved like a pane. Pane a lies inside it,
    // and dropping the split there would cut it off from the root.
    TileId split = *tree.container(*tree.root())->active();
    EXPECT_FALSE(tree.move_tile(split, DropTarget::onto(pane_named(tree, "a"), DropZone::Left)));
    EXPECT_FALSE(tree.move_tile(split, DropTarget::onto(split, DropZone::Center)));
    EXPECT_FALSE(tree.move_tile(pane_named(tree, "c"),
                                DropTarget::tab_bar(pane_named(tree, "a"), 0)));  // not a bar
    EXPECT_FALSE(tree.move_tile(TileId{999}, DropTarget::onto(split, DropZone::Left)));
    EXPECT_EQ(text_of(tree), "tabs[*h[a,b],c]");
}

TEST(TileTreeDropZones, EdgeQuartersSplitAndTheCentreJoins) {
    const LayoutMetrics metrics{20.0f, 4.0f, 32.0f};
    NamedTree tree = build_tree("h[tabs[*a,b],tabs[*c]]");
    // Each group is (804 - 4) / 2 = 400 wide, and 420 less the bar of 20 leaves 400 for content.
    // The edge points lie 10 to 16 units inside their edge, for example 420 - 404 = 16, while the
    // centre point is 196 from the left.
    TileLayout layout = tree.compute_layout({0, 0, 804, 420}, metrics);
    // b shares its group with a, so an edge drop on that group can split it, while a centre drop
    // would only put b back where it is.
    TileId dragged = pane_named(tree, "b");
    TileId left = parent_of_pane(tree, "a");
    TileId right = parent_of_pane(tree, "c");
    // The right group's content is x 404..804, y 20..420.
    struct Case {
        float x, y;
        std::optional<DropTarget> target;
    } cases[] = {
        {420, 220, DropTarget::onto(right, DropZone::Left)},
        {790, 220, DropTarget::onto(right, DropZone::Right)},
        {600, 30, DropTarget::onto(right, DropZone::Top)},
        {600, 410, DropTarget::onto(right, DropZone::Bottom)},
        {600, 220, DropTarget::onto(right, DropZone::Center)},
        {10, 220, DropTarget::onto(left, DropZone::Left)},  // own group, edge: splits it
        {200, 220, std::nullopt},                           // own group, centre: no change
        {600, 10, std::nullopt},                            // the bar is no drop site
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tree.zone_target(layout, c.x, c.y, dragged), c.target) << c.x << "," << c.y;
    }
    // A group whose only tab is the dragged one offers no target at all.
    EXPECT_EQ(tree.zone_target(layout, 420, 220, pane_named(tree, "c")), std::nullopt);
    // The preview covers half of the content on the chosen side: the width is 400, so Right starts
    // at 404 + 200 = 604.
    EXPECT_EQ(drop_preview_rect({404, 20, 804, 420}, DropZone::Right),
              (TileRect{604, 20, 804, 420}));
    EXPECT_EQ(drop_preview_rect({404, 20, 804, 420}, DropZone::Top), (TileRect{404, 20, 804, 220}));
}

}  // namespace
}  // namespace trelvik::testing
