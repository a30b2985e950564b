#pragma once
// The data side of the tile layout: a tree of tiles (panes and containers), the operations that
// build, rearrange and simplify it, and the geometry of a layout (tile rectangles, split
// dividers, drop sites). Nothing here draws; ui/tiles.hpp adds pane values and drawing.
// GUI thread only, like the tree that owns it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace trelvik {

// Identity of a tile: unique within its tree and never reused, so it stays valid as the tile
// moves between containers.
struct TileId {
    uint64_t value = 0;
    friend constexpr auto operator<=>(TileId, TileId) = default;
};

// The id as text, for error messages and the tree's text form.
inline std::string tile_text(TileId id) { return std::to_string(id.value); }

enum class ContainerKind { Tabs, Linear, Grid };

// Horizontal: children side by side, left to right. Vertical: stacked, top to bottom.
enum class LinearDir { Horizontal, Vertical };

inline constexpr float DEFAULT_SHARE = 1.0f;

// What `simplify` may do to the tree. The defaults suit a tree without tab bars (panes laid out
// in splits); a tabbed workspace usually also sets `all_panes_must_have_tabs`.
struct SimplificationOptions {
    bool prune_empty_tabs = true;               // remove tab groups without children
    bool prune_empty_containers = true;         // remove splits and grids without children
    bool prune_single_child_tabs = true;        // replace a one-child tab group by the child
    bool prune_single_child_containers = true;  // replace a one-child split or grid by the child
    bool all_panes_must_have_tabs = false;      // wrap every pane not in a tab group in one
    bool join_nested_linear_containers = true;  // splice a split into its parent of equal direction
};

// Axis-aligned rectangle in screen points; max is exclusive.
struct TileRect {
    float min_x = 0.0f;
    float min_y = 0.0f;
    float max_x = 0.0f;
    float max_y = 0.0f;

    float width() const { return max_x - min_x; }
    float height() const { return max_y - min_y; }
    bool contains(float x, float y) const {
        return x >= min_x && x < max_x && y >= min_y && y < max_y;
    }
    friend bool operator==(const TileRect&, const TileRect&) = default;
};

// A tab group, a linear split or a grid. Read it through `TileStructure::container`; change it
// through the structure's operations, which keep every tile in at most one parent.
class Container {
public:
    // The first child (if any) becomes the active tab.
    static Container tabs(std::vector<TileId> children = {});
    static Container linear(LinearDir dir, std::vector<TileId> children = {});
    // `columns` = 0 picks about as many columns as rows.
    static Container grid(std::vector<TileId> children = {}, size_t columns = 0);

    ContainerKind kind() const { return kind_; }
    const std::vector<TileId>& children() const { return children_; }
    bool empty() const { return children_.empty(); }
    size_t size() const { return children_.size(); }
    bool has_child(TileId child) const { return index_of(child).has_value(); }
    std::optional<size_t> index_of(TileId child) const;

    // Tab groups: the chosen tab (absent only when empty).
    std::optional<TileId> active() const { return active_; }
    // Linear splits: direction and each child's share of the room (default 1.0).
    LinearDir dir() const { return dir_; }
    float share(TileId child) const;
    // Grids: fixed column count (0 = automatic) and the share of each column and row.
    size_t columns() const { return columns_; }
    float column_share(size_t column) const;
    float row_share(size_t row) const;

private:
    friend class TileStructure;

    void insert_child(size_t index, TileId child);
    // Removes the child with its share; a removed active tab passes the choice to the tab on
    // its right, or else on its left.
    void remove_child(TileId child);
    // Puts `fresh` where `old` was, keeping position, share and active state.
    void replace_child(TileId old, TileId fresh);

    ContainerKind kind_ = ContainerKind::Tabs;
    std::vector<TileId> children_;
    std::optional<TileId> active_;
    LinearDir dir_ = LinearDir::Horizontal;
    std::map<TileId, float> shares_;
    size_t columns_ = 0;
    std::vector<float> column_shares_;
    std::vector<float> row_shares_;
};

// Where a dragged tile lands: into a tab bar at an index, or onto a tile's centre (join it in a
// tab group) or one of its edges (split beside it).
enum class DropZone { Center, Left, Right, Top, Bottom };

struct DropTarget {
    TileId tile;                      // the tab group of the bar, or the tile dropped onto
    std::optional<size_t> tab_index;  // set: insert into the tab bar before this child index
    DropZone zone = DropZone::Center;

    static DropTarget tab_bar(TileId tabs, size_t index) { return {tabs, index, DropZone::Center}; }
    static DropTarget onto(TileId tile, DropZone zone) { return {tile, std::nullopt, zone}; }
    friend bool operator==(const DropTarget&, const DropTarget&) = default;
};

struct LayoutMetrics {
    float tab_bar_height = 24.0f;
    float gap = 4.0f;        // room between the children of a split or grid (the divider)
    float min_size = 32.0f;  // a divider drag leaves at least this much to either neighbour
};

// The geometry of one tab group: its bar on top and the content area below.
struct TabBarLayout {
    TileId tabs;
    TileRect bar;
    TileRect content;
};

// The gap between two neighbours of a split or grid, which resizes them when dragged.
struct DividerLayout {
    TileId container;
    bool vertical = true;  // a vertical bar between side-by-side tiles; dragging moves it along x
    size_t index = 0;      // linear: index in `children` of the tile before it; grid: column/row
    TileId before;         // linear only: the visible neighbours
    TileId after;
    TileRect rect;
    float before_size = 0.0f;  // extents along the drag axis when laid out
    float after_size = 0.0f;
    float before_share = DEFAULT_SHARE;
    float after_share = DEFAULT_SHARE;
};

// A place a dragged tile can be dropped onto: a tab group's content or a pane outside tabs.
struct DropSite {
    TileId tile;
    TileRect rect;
    int depth = 0;  // distance from the root; the deepest site under the pointer wins
};

// The result of laying a tree out in a rectangle. Only shown tiles appear: hidden tiles, their
// subtrees and the inactive tabs of tab groups take no room.
struct TileLayout {
    std::map<TileId, TileRect> rects;  // every shown tile
    std::vector<TileId> order;         // shown tiles, parents before children
    std::vector<TabBarLayout> tab_bars;
    std::vector<DividerLayout> dividers;
    std::vector<DropSite> drop_sites;

    const TileRect* rect(TileId id) const;
    const TabBarLayout* tab_bar(TileId tabs) const;
};

// The part of a drop site's rectangle a drop onto `zone` would give the dragged tile.
TileRect drop_preview_rect(const TileRect& site, DropZone zone);

// The tree's structure without pane values: tiles by id, the optional root, the set of hidden
// tiles and the focused tab group. Every tile has at most one parent; tiles that no path from
// the root reaches are "unattached" and are removed by the owning tree's clean-up.
class TileStructure {
public:
    // `id_text` names the tree; the drawing layer uses it as the ImGui id scope.
    explicit TileStructure(std::string id_text);

    const std::string& id_text() const { return id_text_; }

    // --- Queries -------------------------------------------------------------------------
    std::optional<TileId> root() const { return root_; }
    bool contains(TileId id) const { return tiles_.contains(id); }
    bool is_pane(TileId id) const;
    // The container with this id, or null for panes and unknown ids.
    const Container* container(TileId id) const;
    size_t tile_count() const { return tiles_.size(); }
    bool empty() const { return tiles_.empty(); }
    std::vector<TileId> pane_ids() const;  // ascending
    std::optional<TileId> parent_of(TileId id) const;
    // True when `id` is `ancestor` or lies below it.
    bool is_within(TileId id, TileId ancestor) const;
    bool is_attached(TileId id) const;
    // The tab group the user last worked in (clicked, dropped into, activated a tab of).
    std::optional<TileId> focused_tabs() const { return focused_; }
    // From the root down: each tab group's shown child; at a split or grid, the child holding
    // the focused tab group, or else the last shown child. Ends at a pane or at a container
    // without shown children; empty when there is no root or the root is hidden.
    std::vector<TileId> active_path() const;
    // A container's shown child: a tab group's active tab, else its last visible child.
    std::optional<TileId> shown_child(const Container& c) const;

    // --- Visibility: a hidden tile and its subtree are skipped by layout and drawing. --------
    bool is_visible(TileId id) const { return contains(id) && !hidden_.contains(id); }
    void set_visible(TileId id, bool visible);

    // --- Building and changing -----------------------------------------------------------
    // Makes `root` (which must exist) the root; nullopt leaves the tree without root.
    Status set_root(std::optional<TileId> root);
    // Adds a container holding `children`, which must exist; a child that had a parent (or
    // was the root) is moved out of it first. The container itself starts unattached.
    Result<TileId> add_container(Container container);
    Result<TileId> add_tabs(std::vector<TileId> children);
    Result<TileId> add_linear(LinearDir dir, std::vector<TileId> children);
    Result<TileId> add_grid(std::vector<TileId> children, size_t columns = 0);
    // Appends (or inserts at `index`, clamped) `child` to `container`, moving it out of its
    // old place. Fails for unknown ids, non-containers, and a container inside `child`.
    Status append_child(TileId container, TileId child);
    Status insert_child(TileId container, size_t index, TileId child);
    // Chooses the shown tab of a tab group.
    Status set_active(TileId tabs, TileId child);
    // Shows `tile`: every tab group between the root and it gets the path's child as active
    // tab, and the innermost of them takes the focus.
    Status make_active(TileId tile);
    Status set_share(TileId linear, TileId child, float share);

    // Applies the options bottom-up until nothing changes. Panes are never removed; hidden
    // containers are not replaced by their child.
    void simplify(const SimplificationOptions& options);

    // Moves `tile` (with its subtree) to the drop target; the caller simplifies afterwards.
    // Fails without changing anything when the target is unknown, lies inside `tile`, or is
    // not a tab group for a tab-bar target.
    Status move_tile(TileId tile, const DropTarget& target);

    // --- Geometry ------------------------------------------------------------------------
    TileLayout compute_layout(const TileRect& area, const LayoutMetrics& metrics) const;
    // The drop site target under a point while `dragged` is dragged: the deepest site, not
    // inside `dragged`; the zone is the edge quarter nearest to the point, else the centre.
    // Targets that would leave everything as it was (the centre of the tile's own tab group,
    // or its own group when it is the only tab there) are not offered.
    std::optional<DropTarget> zone_target(const TileLayout& layout, float x, float y,
                                          TileId dragged) const;
    // Resizes the two neighbours of a divider as laid out in `start` by `delta` points,
    // keeping their combined share and `min_size` for each.
    Status drag_divider(const DividerLayout& start, float delta, float min_size);

    // A text form of the tree for tests and debug logs, e.g. "tabs[a,*b]", "h[a:2.5,b]",
    // "v[...]", "grid[...]"; hidden tiles carry a leading '!', the active tab a '*'.
    std::string describe(const std::function<std::string(TileId)>& pane_label) const;

protected:
    TileId add_pane_slot();
    // Detaches `id` and erases it with its subtree; returns the erased panes in tree order.
    std::vector<TileId> erase_subtree(TileId id);
    // Erases every tile the root does not reach; returns the erased panes.
    std::vector<TileId> erase_unattached();

private:
    struct Tile {
        std::optional<Container> container;  // absent for panes
    };

    Container* mutable_container(TileId id);
    TileId next_id();
    // Takes `id` out of its parent, or clears the root if it is the root.
    void detach(TileId id);
    // Puts unattached `fresh` where `old` is (root or within its parent); `old` is left unattached.
    void replace_in_place(TileId old, TileId fresh);
    void collect_subtree(TileId id, std::vector<TileId>& out) const;
    void erase_tiles(const std::vector<TileId>& ids);

    enum class Simplified { Keep, Remove, Replace };
    struct SimplifyResult {
        Simplified action = Simplified::Keep;
        TileId replacement;
    };
    SimplifyResult simplify_tile(TileId id, std::optional<ContainerKind> parent_kind,
                                 const SimplificationOptions& options, bool& changed);
    bool join_nested_linear(TileId id);

    void describe_tile(TileId id, const std::function<std::string(TileId)>& pane_label,
                       std::string& out) const;

    std::string id_text_;
    std::map<TileId, Tile> tiles_;
    std::optional<TileId> root_;
    std::set<TileId> hidden_;
    std::optional<TileId> focused_;
    uint64_t last_id_ = 0;
};

}  // namespace trelvik

template <>
struct std::hash<trelvik::TileId> {
    size_t operator()(trelvik::TileId id) const noexcept { return std::hash<uint64_t>{}(id.value); }
};
