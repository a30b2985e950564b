// The tile tree's simplification (removing empty and single-child containers, joining
// nested splits) and moving a tile to a drop target.
#include <algorithm>
#include <utility>

#include "ui/tile_tree.hpp"

namespace trelvik {
namespace {

// Simplification reaches a fixed point in a few passes; the bound only guards against a
// pathological option mix flipping the same tiles back and forth.
constexpr int MAX_SIMPLIFY_PASSES = 16;

}  // namespace

// --- TileStructure: simplification -----------------------------------------------------

void TileStructure::simplify(const SimplificationOptions& options) {
    // The root has no parent to update, so its removal or replacement is applied here. Another
    // pass runs only if this one changed something and a root remains.
    for (int pass = 0; pass < MAX_SIMPLIFY_PASSES && root_; ++pass) {
        bool changed = false;
        SimplifyResult result = simplify_tile(*root_, std::nullopt, options, changed);
        if (result.action == Simplified::Remove) root_.reset();
        if (result.action == Simplified::Replace) root_ = result.replacement;
        if (!changed) break;
    }
}

// Works from the leaves up. The result tells the caller, which holds the link to `id`, to drop
// that link or point it at another tile; an empty result leaves it alone.
TileStructure::SimplifyResult TileStructure::simplify_tile(TileId id,
                                                           std::optional<ContainerKind> parent_kind,
                                                           const SimplificationOptions& options,
                                                           bool& changed) {
    if (is_pane(id)) {
        // A pane outside a tab group gets a new group around it, and the caller puts that group in
        // the pane's place.
        if (!options.all_panes_must_have_tabs || parent_kind == ContainerKind::Tabs) return {};
        TileId wrapper = next_id();
        tiles_.emplace(wrapper, Tile{Container::tabs({id})});
        changed = true;
        return {Simplified::Replace, wrapper};
    }
    ContainerKind kind = container(id)->kind();
    // A copy, because the loop removes and replaces entries in the container's own list.
    std::vector<TileId> children = container(id)->children();
    for (TileId child : children) {
        SimplifyResult r = simplify_tile(child, kind, options, changed);
        if (r.action == Simplified::Remove) mutable_container(id)->remove_child(child);
        if (r.action == Simplified::Replace)
            mutable_container(id)->replace_child(child, r.replacement);
    }
    // Runs once the children are simplified and before the size checks, so those see the joined
    // list.
    if (kind == ContainerKind::Linear && options.join_nested_linear_containers) {
        changed = join_nested_linear(id) || changed;
    }
    const Container& c = *container(id);
    if (c.empty()) {
        bool prune =
            kind == ContainerKind::Tabs ? options.prune_empty_tabs : options.prune_empty_containers;
        if (!prune) return {};
        erase_tiles({id});
        changed = true;
        return {Simplified::Remove, {}};
    }
    // A hidden container stays even with one child: the hidden mark belongs to its id, and
    // collapsing it would lose the mark.
    if (c.size() != 1 || hidden_.contains(id)) return {};
    TileId only = c.children().front();
    // If every pane must have tabs, a group around a single pane stays; otherwise the next pass
    // would wrap that pane again and the two rules would undo each other.
    bool collapse = kind == ContainerKind::Tabs
                        ? options.prune_single_child_tabs &&
                              !(options.all_panes_must_have_tabs && is_pane(only))
                        : options.prune_single_child_containers;
    if (!collapse) return {};
    bool had_focus = focused_ == id;
    erase_tiles({id});
    // Focus follows only to a child that is itself a tab group.
    if (had_focus && container(only) && container(only)->kind() == ContainerKind::Tabs) {
        focused_ = only;
    }
    changed = true;
    return {Simplified::Replace, only};
}

// Replaces each nested split of the same direction by its children, in place. Hidden or empty
// nested splits are left as they are.
bool TileStructure::join_nested_linear(TileId id) {
    bool changed = false;
    for (size_t i = 0; i < container(id)->size();) {
        Container& parent = *mutable_container(id);
        TileId child = parent.children()[i];
        const Container* nested = container(child);
        if (!nested || nested->kind() != ContainerKind::Linear || nested->dir() != parent.dir() ||
            nested->empty() || hidden_.contains(child)) {
            ++i;
            continue;
        }
        // The spliced grandchildren keep the room they had: their shares are scaled to the
        // nested split's share of the parent.
        float outer = parent.share(child);
        // Only visible children count, as only they take up room. A nested split with share 2
        // whose children have shares 1 and 3 passes on 0.5 and 1.5.
        float sum = 0.0f;
        for (TileId g : nested->children()) {
            if (is_visible(g)) sum += nested->share(g);
        }
        // Children and shares are copied out before the nested split is erased.
        std::vector<TileId> grandchildren = nested->children();
        std::vector<float> shares;
        for (TileId g : grandchildren) {
            shares.push_back(sum > 0.0f ? outer * nested->share(g) / sum
                                        : outer / float(grandchildren.size()));
        }
        parent.remove_child(child);
        for (size_t k = 0; k < grandchildren.size(); ++k) {
            parent.insert_child(i + k, grandchildren[k]);
            parent.shares_[grandchildren[k]] = shares[k];
        }
        bool had_focus = focused_ == child;
        erase_tiles({child});
        if (had_focus) focused_.reset();
        // Steps over the spliced tiles: simplify_tile() has already processed them as children of
        // the nested split.
        i += grandchildren.size();
        changed = true;
    }
    return changed;
}

// --- TileStructure: moving by drag and drop --------------------------------------------

Status TileStructure::move_tile(TileId tile, const DropTarget& target) {
    if (!contains(tile)) return make_error("unknown tile " + tile_text(tile));
    if (!contains(target.tile)) return make_error("unknown drop target " + tile_text(target.tile));
    if (is_within(target.tile, tile)) {
        return make_error("tile " + tile_text(tile) + " cannot be dropped inside itself");
    }
    TileId dest = target.tile;
    // A pane shown in a tab group is joined or split as that group.
    if (!target.tab_index && is_pane(dest)) {
        auto parent = parent_of(dest);
        if (parent && container(*parent)->kind() == ContainerKind::Tabs) dest = *parent;
    }
    if (dest == tile || is_within(dest, tile)) {
        return make_error("tile " + tile_text(tile) + " cannot be dropped inside itself");
    }
    const Container* dest_container = container(dest);
    bool dest_is_tabs = dest_container && dest_container->kind() == ContainerKind::Tabs;

    if (target.tab_index) {
        if (!dest_is_tabs) return make_error("tile " + tile_text(dest) + " is not a tab group");
        size_t index = *target.tab_index;
        // Detaching a tab from the same group shifts the later ones left. Moving A to index 2 in
        // A, B, C therefore inserts at 1 and gives B, A, C.
        if (auto old = dest_container->index_of(tile); old && *old < index) --index;
        detach(tile);
        mutable_container(dest)->insert_child(index, tile);
        mutable_container(dest)->active_ = tile;
        focused_ = dest;
        return {};
    }

    if (target.zone == DropZone::Center) {
        detach(tile);
        if (dest_is_tabs) {
            // The size is read after detach(), so the tile goes last even if it came from this
            // group.
            mutable_container(dest)->insert_child(dest_container->size(), tile);
            mutable_container(dest)->active_ = tile;
            focused_ = dest;
            return {};
        }
        TileId group = next_id();
        tiles_.emplace(group, Tile{Container::tabs()});
        // The new group takes over the target's place first, while the target is still linked to
        // its old parent; only then does the target become the first tab and the dropped tile the
        // active second.
        replace_in_place(dest, group);
        Container& tabs = *mutable_container(group);
        tabs.children_ = {dest, tile};
        tabs.active_ = tile;
        focused_ = group;
        return {};
    }

    LinearDir dir = target.zone == DropZone::Left || target.zone == DropZone::Right
                        ? LinearDir::Horizontal
                        : LinearDir::Vertical;
    bool after = target.zone == DropZone::Right || target.zone == DropZone::Bottom;
    detach(tile);
    // Looked up after detach(), so the share and index used below belong to the split without the
    // dragged tile.
    auto parent = parent_of(dest);
    Container* p = parent ? mutable_container(*parent) : nullptr;
    if (p && p->kind() == ContainerKind::Linear && p->dir() == dir) {
        // Splitting within a split of the same direction: the dropped tile takes half of the
        // target's room instead of nesting another split.
        float half = p->share(dest) * 0.5f;
        // A target with share 2 leaves 1 for itself and 1 for the dropped tile, and the other
        // children keep their shares.
        p->insert_child(*p->index_of(dest) + (after ? 1 : 0), tile);
        p->shares_[dest] = half;
        p->shares_[tile] = half;
        return {};
    }
    // No split of this direction surrounds the target, so a new one takes its place and holds both
    // tiles, with the dropped one first for Left and Top.
    TileId split = next_id();
    tiles_.emplace(split, Tile{Container::linear(dir)});
    replace_in_place(dest, split);
    mutable_container(split)->children_ = after ? std::vector{dest, tile} : std::vector{tile, dest};
    return {};
}

}  // namespace trelvik
