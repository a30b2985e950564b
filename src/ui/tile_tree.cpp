// The tile tree's structure: containers, queries, building and removal, and the text form.
// Simplification and moves live in tile_simplify.cpp, geometry in tile_layout.cpp.
#include "ui/tile_tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace trelvik {

// --- Container ---------------------------------------------------------------------------

Container Container::tabs(std::vector<TileId> children) {
    Container c;
    c.kind_ = ContainerKind::Tabs;
    c.children_ = std::move(children);
    // A non-empty tab group starts on its first tab; an empty one has no active tab until
    // insert_child() gives it one.
    if (!c.children_.empty()) c.active_ = c.children_.front();
    return c;
}

Container Container::linear(LinearDir dir, std::vector<TileId> children) {
    Container c;
    c.kind_ = ContainerKind::Linear;
    c.dir_ = dir;
    c.children_ = std::move(children);
    return c;
}

Container Container::grid(std::vector<TileId> children, size_t columns) {
    Container c;
    c.kind_ = ContainerKind::Grid;
    c.children_ = std::move(children);
    c.columns_ = columns;
    return c;
}

std::optional<size_t> Container::index_of(TileId child) const {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) return std::nullopt;
    return size_t(it - children_.begin());
}

float Container::share(TileId child) const {
    auto it = shares_.find(child);
    return it == shares_.end() ? DEFAULT_SHARE : it->second;
}

float Container::column_share(size_t column) const {
    return column < column_shares_.size() ? column_shares_[column] : DEFAULT_SHARE;
}

float Container::row_share(size_t row) const {
    return row < row_shares_.size() ? row_shares_[row] : DEFAULT_SHARE;
}

void Container::insert_child(size_t index, TileId child) {
    // An index past the end appends: with 3 children, index 9 becomes 3.
    index = std::min(index, children_.size());
    children_.insert(children_.begin() + std::ptrdiff_t(index), child);
    if (kind_ == ContainerKind::Tabs && !active_) active_ = child;
}

// Removes the child with its share, so that a tile added again later starts from DEFAULT_SHARE. If
// it was the active tab, the tab that slides into its position takes over, or the last one when
// there is none to the right: in [A,B,C], removing active B activates C, and removing active C
// activates B. An id that is not a child changes nothing.
void Container::remove_child(TileId child) {
    auto index = index_of(child);
    if (!index) return;
    children_.erase(children_.begin() + std::ptrdiff_t(*index));
    shares_.erase(child);
    if (active_ != child) return;
    active_.reset();
    if (*index < children_.size()) {
        active_ = children_[*index];
    } else if (!children_.empty()) {
        active_ = children_.back();
    }
}

// Puts `fresh` where `old` was, keeping the position, the share and the active mark, so the layout
// around it does not shift as it would with a removal followed by an insertion.
void Container::replace_child(TileId old, TileId fresh) {
    auto index = index_of(old);
    if (!index) return;
    children_[*index] = fresh;
    if (auto it = shares_.find(old); it != shares_.end()) {
        float share = it->second;
        shares_.erase(it);
        shares_[fresh] = share;
    }
    if (active_ == old) active_ = fresh;
}

// --- TileStructure: queries ------------------------------------------------------------

TileStructure::TileStructure(std::string id_text) : id_text_(std::move(id_text)) {}

// A tile without a container is a pane. An unknown id is neither, so false here does not prove
// that the tile is a container.
bool TileStructure::is_pane(TileId id) const {
    auto it = tiles_.find(id);
    return it != tiles_.end() && !it->second.container;
}

const Container* TileStructure::container(TileId id) const {
    auto it = tiles_.find(id);
    if (it == tiles_.end() || !it->second.container) return nullptr;
    return &*it->second.container;
}

Container* TileStructure::mutable_container(TileId id) {
    // Reuses the const lookup; casting const away is valid because this method runs on a non-const
    // object.
    return const_cast<Container*>(std::as_const(*this).container(id));
}

std::vector<TileId> TileStructure::pane_ids() const {
    std::vector<TileId> out;
    for (const auto& [id, tile] : tiles_) {
        if (!tile.container) out.push_back(id);
    }
    return out;
}

// Tiles hold no link to their parent: the child lists are the one record of the structure, and
// each call searches them all. The root and detached tiles give nullopt.
std::optional<TileId> TileStructure::parent_of(TileId id) const {
    for (const auto& [parent, tile] : tiles_) {
        if (tile.container && tile.container->has_child(id)) return parent;
    }
    return std::nullopt;
}

// Climbs from `id` towards the top. A tile counts as within itself, which insert_child() relies on
// to refuse putting a container into itself.
bool TileStructure::is_within(TileId id, TileId ancestor) const {
    std::optional<TileId> current = id;
    // A well-formed tree has no cycles; the step bound keeps a broken one from hanging.
    for (size_t steps = 0; current && steps <= tiles_.size(); ++steps) {
        if (*current == ancestor) return true;
        current = parent_of(*current);
    }
    return false;
}

bool TileStructure::is_attached(TileId id) const {
    return contains(id) && root_ && is_within(id, *root_);
}

// Falls back to the first visible child when the active tab is hidden. The stored active tab is
// left alone, so it is shown again once it becomes visible.
std::optional<TileId> TileStructure::shown_child(const Container& c) const {
    if (c.active() && is_visible(*c.active())) return c.active();
    for (TileId child : c.children()) {
        if (is_visible(child)) return child;
    }
    return std::nullopt;
}

std::vector<TileId> TileStructure::active_path() const {
    std::vector<TileId> path;
    if (!root_ || !is_visible(*root_)) return path;
    TileId current = *root_;
    // The same kind of bound as in is_within(): a path longer than the number of tiles would mean
    // a cycle.
    while (path.size() <= tiles_.size()) {
        path.push_back(current);
        const Container* c = container(current);
        if (!c) break;
        std::optional<TileId> next;
        if (c->kind() == ContainerKind::Tabs) {
            next = shown_child(*c);
        } else {
            // In a split or grid, the path follows the visible child that holds the focused tile.
            // Without such a child the loop runs to its end and `next` is the last visible one:
            // for h[A,B,C], focus inside B gives B, and no focus gives C.
            for (TileId child : c->children()) {
                if (!is_visible(child)) continue;
                next = child;
                if (focused_ && is_within(*focused_, child)) break;
            }
        }
        if (!next) break;
        current = *next;
    }
    return path;
}

void TileStructure::set_visible(TileId id, bool visible) {
    if (!contains(id)) return;
    if (visible) {
        hidden_.erase(id);
    } else {
        hidden_.insert(id);
    }
}

// --- TileStructure: building -----------------------------------------------------------

TileId TileStructure::next_id() { return TileId{++last_id_}; }

TileId TileStructure::add_pane_slot() {
    TileId id = next_id();
    // A tile without a container is a pane. It belongs to no parent yet, and erase_unattached()
    // would drop it until it is placed in the tree.
    tiles_.emplace(id, Tile{});
    return id;
}

Status TileStructure::set_root(std::optional<TileId> root) {
    if (root && !contains(*root)) return make_error("unknown tile " + tile_text(*root));
    // Takes the new root out of its former parent, so that it is not both root and child. The
    // previous root stays in tiles_ unattached until erase_unattached() removes it.
    if (root) detach(*root);
    root_ = root;
    return {};
}

Result<TileId> TileStructure::add_container(Container container) {
    // All children are checked before the first one is detached, so an error leaves the tree as it
    // was. A repeated child is refused because a tile may have just one place.
    std::set<TileId> seen;
    for (TileId child : container.children()) {
        if (!contains(child)) return make_error("unknown tile " + tile_text(child));
        if (!seen.insert(child).second)
            return make_error("tile " + tile_text(child) + " given twice");
    }
    // If one of the children is the root, this clears root_. To wrap the root in a new container,
    // the caller must pass the returned id to set_root() afterwards.
    for (TileId child : container.children()) detach(child);
    if (container.kind() == ContainerKind::Tabs && !container.active() && !container.empty()) {
        container.active_ = container.children().front();
    }
    TileId id = next_id();
    tiles_.emplace(id, Tile{std::move(container)});
    return id;
}

Result<TileId> TileStructure::add_tabs(std::vector<TileId> children) {
    return add_container(Container::tabs(std::move(children)));
}

Result<TileId> TileStructure::add_linear(LinearDir dir, std::vector<TileId> children) {
    return add_container(Container::linear(dir, std::move(children)));
}

Result<TileId> TileStructure::add_grid(std::vector<TileId> children, size_t columns) {
    return add_container(Container::grid(std::move(children), columns));
}

Status TileStructure::append_child(TileId container_id, TileId child) {
    const Container* c = container(container_id);
    size_t end = c ? c->size() : 0;
    // insert_child() detaches the child first, so the end moves down by one if the child is
    // already here: for [A,B,C], appending A uses index 2 and gives [B,C,A]. An unknown container
    // gets index 0 and is reported by insert_child().
    if (c && c->has_child(child)) --end;
    return insert_child(container_id, end, child);
}

Status TileStructure::insert_child(TileId container_id, size_t index, TileId child) {
    if (!container(container_id))
        return make_error("tile " + tile_text(container_id) + " is not a container");
    if (!contains(child)) return make_error("unknown tile " + tile_text(child));
    // Checked before detaching: putting a tile below itself would form a cycle cut off from the
    // root.
    if (is_within(container_id, child)) {
        return make_error("tile " + tile_text(child) + " cannot be put inside itself");
    }
    // From here `index` counts the children without `child`: moving A to index 1 in [A,B,C] first
    // leaves [B,C], then gives [B,A,C].
    detach(child);
    mutable_container(container_id)->insert_child(index, child);
    return {};
}

Status TileStructure::set_active(TileId tabs, TileId child) {
    Container* c = mutable_container(tabs);
    if (!c || c->kind() != ContainerKind::Tabs) {
        return make_error("tile " + tile_text(tabs) + " is not a tab group");
    }
    if (!c->has_child(child)) {
        return make_error("tile " + tile_text(child) + " is not a tab of " + tile_text(tabs));
    }
    // Selects the tab without moving focused_; make_active() does both.
    c->active_ = child;
    return {};
}

Status TileStructure::make_active(TileId tile) {
    if (!contains(tile)) return make_error("unknown tile " + tile_text(tile));
    std::optional<TileId> innermost;
    if (const Container* c = container(tile); c && c->kind() == ContainerKind::Tabs)
        innermost = tile;
    TileId child = tile;
    // Climbs to the top and selects the branch in each tab group on the way, so that outer groups
    // show it as well. For pane P in tabs T2, inside split S, inside tabs T1: T2 selects P, S is
    // skipped, T1 selects S, and the focus goes to T2, the innermost group. With no tab group on
    // the way, focused_ keeps its value.
    for (auto parent = parent_of(child); parent; child = *parent, parent = parent_of(child)) {
        Container* c = mutable_container(*parent);
        if (c->kind() != ContainerKind::Tabs) continue;
        c->active_ = child;
        if (!innermost) innermost = *parent;
    }
    if (innermost) focused_ = innermost;
    return {};
}

Status TileStructure::set_share(TileId linear, TileId child, float share) {
    Container* c = mutable_container(linear);
    if (!c || c->kind() != ContainerKind::Linear) {
        return make_error("tile " + tile_text(linear) + " is not a linear split");
    }
    if (!c->has_child(child))
        return make_error("tile " + tile_text(child) + " is not in " + tile_text(linear));
    // Written as a negated comparison so that NaN, for which every ordering test is false, is
    // rejected together with zero and negative values.
    if (!(share > 0.0f) || !std::isfinite(share)) {
        return make_error("share must be a positive number, got " + fmt::format("{}", share));
    }
    c->shares_[child] = share;
    return {};
}

// Unlinks a tile but keeps it and its subtree in tiles_, ready to be inserted elsewhere. The root
// has no parent to remove it from, so clearing root_ is enough.
void TileStructure::detach(TileId id) {
    if (root_ == id) {
        root_.reset();
        return;
    }
    if (auto parent = parent_of(id)) mutable_container(*parent)->remove_child(id);
}

// `old` stays in tiles_ without a place, and `fresh` is not taken out of any earlier parent here;
// the caller has to see to both.
void TileStructure::replace_in_place(TileId old, TileId fresh) {
    if (root_ == old) {
        root_ = fresh;
        return;
    }
    if (auto parent = parent_of(old)) mutable_container(*parent)->replace_child(old, fresh);
}

// --- TileStructure: removal ------------------------------------------------------------

void TileStructure::collect_subtree(TileId id, std::vector<TileId>& out) const {
    // Parents come before their children, and hidden tiles are included. The recursion has no step
    // bound, so it depends on the tree being free of cycles.
    out.push_back(id);
    if (const Container* c = container(id)) {
        for (TileId child : c->children()) collect_subtree(child, out);
    }
}

// Also drops the hidden, focus and root entries of the tiles, so that none refers to an erased id.
// Child lists are not touched: callers must unlink the tiles first or erase their parents with
// them.
void TileStructure::erase_tiles(const std::vector<TileId>& ids) {
    for (TileId id : ids) {
        tiles_.erase(id);
        hidden_.erase(id);
        if (focused_ == id) focused_.reset();
        if (root_ == id) root_.reset();
    }
}

std::vector<TileId> TileStructure::erase_subtree(TileId id) {
    if (!contains(id)) return {};
    std::vector<TileId> subtree;
    collect_subtree(id, subtree);
    detach(id);
    std::vector<TileId> panes;
    for (TileId t : subtree) {
        // Sorted out before erase_tiles(), since is_pane() is false for an id no longer in tiles_.
        // The panes are returned so that the caller learns which ones went.
        if (is_pane(t)) panes.push_back(t);
    }
    erase_tiles(subtree);
    return panes;
}

std::vector<TileId> TileStructure::erase_unattached() {
    std::vector<TileId> reachable;
    if (root_) collect_subtree(*root_, reachable);
    std::set<TileId> keep(reachable.begin(), reachable.end());
    std::vector<TileId> doomed;
    std::vector<TileId> panes;
    // Collects first and erases after the loop, because erasing entries of tiles_ while iterating
    // over it would invalidate the iterator. Without a root, `keep` is empty and every tile goes.
    for (const auto& [id, tile] : tiles_) {
        if (keep.contains(id)) continue;
        doomed.push_back(id);
        if (!tile.container) panes.push_back(id);
    }
    erase_tiles(doomed);
    return panes;
}

// --- TileStructure: text form ----------------------------------------------------------

std::string TileStructure::describe(const std::function<std::string(TileId)>& pane_label) const {
    std::string out;
    if (root_) describe_tile(*root_, pane_label, out);
    return out;
}

// Writes a tile and its subtree depth first. A split holding a tab group with share 2 (not the
// default) and a hidden pane c reads h[tabs[*a,b]:2,!c]: `*` marks the active tab, `!` a hidden
// tile, `:2` the share. An active tab that is hidden gets `*!`, as the star is added before the
// recursive call. Column counts and shares of grids are not written.
void TileStructure::describe_tile(TileId id, const std::function<std::string(TileId)>& pane_label,
                                  std::string& out) const {
    if (hidden_.contains(id)) out += '!';
    const Container* c = container(id);
    if (!c) {
        out += pane_label(id);
        return;
    }
    switch (c->kind()) {
        case ContainerKind::Tabs: out += "tabs["; break;
        case ContainerKind::Linear: out += c->dir() == LinearDir::Horizontal ? "h[" : "v["; break;
        case ContainerKind::Grid: out += "grid["; break;
    }
    for (size_t i = 0; i < c->size(); ++i) {
        TileId child = c->children()[i];
        if (i > 0) out += ',';
        if (c->kind() == ContainerKind::Tabs && c->active() == child) out += '*';
        describe_tile(child, pane_label, out);
        if (c->kind() == ContainerKind::Linear && c->share(child) != DEFAULT_SHARE) {
            out += fmt::format(":{:g}", c->share(child));
        }
    }
    out += ']';
}

}  // namespace trelvik
