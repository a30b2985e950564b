#include "ui/tile_tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace trelvik {
namespace {

// Simplification reaches a fixed point in a few passes; the bound only guards against a
// pathological option mix flipping the same tiles back and forth.
constexpr int MAX_SIMPLIFY_PASSES = 16;
constexpr float EDGE_FRACTION = 0.25f;

std::string tile_text(TileId id) { return std::to_string(id.value); }

// Cumulative boundaries of `shares` over `room` points, rounded so the parts add up exactly.
std::vector<float> boundaries(const std::vector<float>& shares, float room) {
    float total = 0.0f;
    for (float s : shares) total += std::max(s, 0.0f);
    std::vector<float> out{0.0f};
    float sum = 0.0f;
    for (float s : shares) {
        sum += std::max(s, 0.0f);
        float fraction = total > 0.0f ? sum / total : float(out.size()) / float(shares.size());
        out.push_back(std::round(room * fraction));
    }
    return out;
}

}  // namespace

// --- Container ---------------------------------------------------------------------------

Container Container::tabs(std::vector<TileId> children) {
    Container c;
    c.kind_ = ContainerKind::Tabs;
    c.children_ = std::move(children);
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
    index = std::min(index, children_.size());
    children_.insert(children_.begin() + std::ptrdiff_t(index), child);
    if (kind_ == ContainerKind::Tabs && !active_) active_ = child;
}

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

// --- Layout helpers --------------------------------------------------------------------

const TileRect* TileLayout::rect(TileId id) const {
    auto it = rects.find(id);
    return it == rects.end() ? nullptr : &it->second;
}

const TabBarLayout* TileLayout::tab_bar(TileId tabs) const {
    for (const auto& bar : tab_bars) {
        if (bar.tabs == tabs) return &bar;
    }
    return nullptr;
}

TileRect drop_preview_rect(const TileRect& site, DropZone zone) {
    TileRect r = site;
    float mid_x = std::round((site.min_x + site.max_x) * 0.5f);
    float mid_y = std::round((site.min_y + site.max_y) * 0.5f);
    switch (zone) {
        case DropZone::Left: r.max_x = mid_x; break;
        case DropZone::Right: r.min_x = mid_x; break;
        case DropZone::Top: r.max_y = mid_y; break;
        case DropZone::Bottom: r.min_y = mid_y; break;
        case DropZone::Center: break;
    }
    return r;
}

// --- TileStructure: queries ------------------------------------------------------------

TileStructure::TileStructure(std::string id_text) : id_text_(std::move(id_text)) {}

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
    return const_cast<Container*>(std::as_const(*this).container(id));
}

std::vector<TileId> TileStructure::tile_ids() const {
    std::vector<TileId> out;
    for (const auto& [id, tile] : tiles_) out.push_back(id);
    return out;
}

std::vector<TileId> TileStructure::pane_ids() const {
    std::vector<TileId> out;
    for (const auto& [id, tile] : tiles_) {
        if (!tile.container) out.push_back(id);
    }
    return out;
}

std::optional<TileId> TileStructure::parent_of(TileId id) const {
    for (const auto& [parent, tile] : tiles_) {
        if (tile.container && tile.container->has_child(id)) return parent;
    }
    return std::nullopt;
}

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
    while (path.size() <= tiles_.size()) {
        path.push_back(current);
        const Container* c = container(current);
        if (!c) break;
        std::optional<TileId> next;
        if (c->kind() == ContainerKind::Tabs) {
            next = shown_child(*c);
        } else {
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
    tiles_.emplace(id, Tile{});
    return id;
}

Status TileStructure::set_root(std::optional<TileId> root) {
    if (root && !contains(*root)) return make_error("unknown tile " + tile_text(*root));
    if (root) detach(*root);
    root_ = root;
    return {};
}

Result<TileId> TileStructure::add_container(Container container) {
    std::set<TileId> seen;
    for (TileId child : container.children()) {
        if (!contains(child)) return make_error("unknown tile " + tile_text(child));
        if (!seen.insert(child).second)
            return make_error("tile " + tile_text(child) + " given twice");
    }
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
    if (c && c->has_child(child)) --end;
    return insert_child(container_id, end, child);
}

Status TileStructure::insert_child(TileId container_id, size_t index, TileId child) {
    if (!container(container_id))
        return make_error("tile " + tile_text(container_id) + " is not a container");
    if (!contains(child)) return make_error("unknown tile " + tile_text(child));
    if (is_within(container_id, child)) {
        return make_error("tile " + tile_text(child) + " cannot be put inside itself");
    }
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
    c->active_ = child;
    return {};
}

Status TileStructure::make_active(TileId tile) {
    if (!contains(tile)) return make_error("unknown tile " + tile_text(tile));
    std::optional<TileId> innermost;
    if (const Container* c = container(tile); c && c->kind() == ContainerKind::Tabs)
        innermost = tile;
    TileId child = tile;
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
    if (!(share > 0.0f) || !std::isfinite(share)) {
        return make_error("share must be a positive number, got " + fmt::format("{}", share));
    }
    c->shares_[child] = share;
    return {};
}

Status TileStructure::set_grid_columns(TileId grid, size_t columns) {
    Container* c = mutable_container(grid);
    if (!c || c->kind() != ContainerKind::Grid)
        return make_error("tile " + tile_text(grid) + " is not a grid");
    c->columns_ = columns;
    return {};
}

void TileStructure::detach(TileId id) {
    if (root_ == id) {
        root_.reset();
        return;
    }
    if (auto parent = parent_of(id)) mutable_container(*parent)->remove_child(id);
}

void TileStructure::replace_in_place(TileId old, TileId fresh) {
    if (root_ == old) {
        root_ = fresh;
        return;
    }
    if (auto parent = parent_of(old)) mutable_container(*parent)->replace_child(old, fresh);
}

// --- TileStructure: removal ------------------------------------------------------------

void TileStructure::collect_subtree(TileId id, std::vector<TileId>& out) const {
    out.push_back(id);
    if (const Container* c = container(id)) {
        for (TileId child : c->children()) collect_subtree(child, out);
    }
}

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
    for (const auto& [id, tile] : tiles_) {
        if (keep.contains(id)) continue;
        doomed.push_back(id);
        if (!tile.container) panes.push_back(id);
    }
    erase_tiles(doomed);
    return panes;
}

// --- TileStructure: simplification -----------------------------------------------------

void TileStructure::simplify(const SimplificationOptions& options) {
    for (int pass = 0; pass < MAX_SIMPLIFY_PASSES && root_; ++pass) {
        bool changed = false;
        SimplifyResult result = simplify_tile(*root_, std::nullopt, options, changed);
        if (result.action == Simplified::Remove) root_.reset();
        if (result.action == Simplified::Replace) root_ = result.replacement;
        if (!changed) break;
    }
}

TileStructure::SimplifyResult TileStructure::simplify_tile(TileId id,
                                                           std::optional<ContainerKind> parent_kind,
                                                           const SimplificationOptions& options,
                                                           bool& changed) {
    if (is_pane(id)) {
        if (!options.all_panes_must_have_tabs || parent_kind == ContainerKind::Tabs) return {};
        TileId wrapper = next_id();
        tiles_.emplace(wrapper, Tile{Container::tabs({id})});
        changed = true;
        return {Simplified::Replace, wrapper};
    }
    ContainerKind kind = container(id)->kind();
    std::vector<TileId> children = container(id)->children();
    for (TileId child : children) {
        SimplifyResult r = simplify_tile(child, kind, options, changed);
        if (r.action == Simplified::Remove) mutable_container(id)->remove_child(child);
        if (r.action == Simplified::Replace)
            mutable_container(id)->replace_child(child, r.replacement);
    }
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
    if (c.size() != 1 || hidden_.contains(id)) return {};
    TileId only = c.children().front();
    bool collapse = kind == ContainerKind::Tabs
                        ? options.prune_single_child_tabs &&
                              !(options.all_panes_must_have_tabs && is_pane(only))
                        : options.prune_single_child_containers;
    if (!collapse) return {};
    bool had_focus = focused_ == id;
    erase_tiles({id});
    if (had_focus && container(only) && container(only)->kind() == ContainerKind::Tabs) {
        focused_ = only;
    }
    changed = true;
    return {Simplified::Replace, only};
}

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
        float sum = 0.0f;
        for (TileId g : nested->children()) {
            if (is_visible(g)) sum += nested->share(g);
        }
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
            mutable_container(dest)->insert_child(dest_container->size(), tile);
            mutable_container(dest)->active_ = tile;
            focused_ = dest;
            return {};
        }
        TileId group = next_id();
        tiles_.emplace(group, Tile{Container::tabs()});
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
    auto parent = parent_of(dest);
    Container* p = parent ? mutable_container(*parent) : nullptr;
    if (p && p->kind() == ContainerKind::Linear && p->dir() == dir) {
        // Splitting within a split of the same direction: the dropped tile takes half of the
        // target's room instead of nesting another split.
        float half = p->share(dest) * 0.5f;
        p->insert_child(*p->index_of(dest) + (after ? 1 : 0), tile);
        p->shares_[dest] = half;
        p->shares_[tile] = half;
        return {};
    }
    TileId split = next_id();
    tiles_.emplace(split, Tile{Container::linear(dir)});
    replace_in_place(dest, split);
    mutable_container(split)->children_ = after ? std::vector{dest, tile} : std::vector{tile, dest};
    return {};
}

// --- TileStructure: geometry -----------------------------------------------------------

TileLayout TileStructure::compute_layout(const TileRect& area, const LayoutMetrics& metrics) const {
    TileLayout out;
    if (root_ && is_visible(*root_)) layout_tile(*root_, area, 0, false, metrics, out);
    return out;
}

void TileStructure::layout_tile(TileId id, const TileRect& rect, int depth, bool in_tabs,
                                const LayoutMetrics& metrics, TileLayout& out) const {
    if (out.rects.contains(id)) return;  // a malformed tree must not loop
    out.rects[id] = rect;
    out.order.push_back(id);
    const Container* c = container(id);
    if (!c) {
        if (!in_tabs) out.drop_sites.push_back({id, rect, depth});
        return;
    }
    switch (c->kind()) {
        case ContainerKind::Tabs: {
            float bar_height = std::min(metrics.tab_bar_height, rect.height());
            TileRect bar{rect.min_x, rect.min_y, rect.max_x, rect.min_y + bar_height};
            TileRect content{rect.min_x, bar.max_y, rect.max_x, rect.max_y};
            out.tab_bars.push_back({id, bar, content});
            out.drop_sites.push_back({id, content, depth});
            if (auto shown = shown_child(*c))
                layout_tile(*shown, content, depth + 1, true, metrics, out);
            return;
        }
        case ContainerKind::Linear: layout_linear(id, *c, rect, depth, metrics, out); return;
        case ContainerKind::Grid: layout_grid(id, *c, rect, depth, metrics, out); return;
    }
}

void TileStructure::layout_linear(TileId id, const Container& c, const TileRect& rect, int depth,
                                  const LayoutMetrics& metrics, TileLayout& out) const {
    std::vector<TileId> shown;
    std::vector<float> shares;
    for (TileId child : c.children()) {
        if (!is_visible(child)) continue;
        shown.push_back(child);
        shares.push_back(c.share(child));
    }
    if (shown.empty()) return;
    bool horizontal = c.dir() == LinearDir::Horizontal;
    float extent = horizontal ? rect.width() : rect.height();
    float gaps = metrics.gap * float(shown.size() - 1);
    std::vector<float> edges = boundaries(shares, std::max(0.0f, extent - gaps));
    float origin = horizontal ? rect.min_x : rect.min_y;
    std::vector<TileRect> rects;
    for (size_t i = 0; i < shown.size(); ++i) {
        float from = origin + edges[i] + metrics.gap * float(i);
        float to = origin + edges[i + 1] + metrics.gap * float(i);
        rects.push_back(horizontal ? TileRect{from, rect.min_y, to, rect.max_y}
                                   : TileRect{rect.min_x, from, rect.max_x, to});
    }
    for (size_t i = 0; i + 1 < shown.size(); ++i) {
        DividerLayout d;
        d.container = id;
        d.vertical = horizontal;
        d.index = *c.index_of(shown[i]);
        d.before = shown[i];
        d.after = shown[i + 1];
        d.rect = horizontal ? TileRect{rects[i].max_x, rect.min_y, rects[i + 1].min_x, rect.max_y}
                            : TileRect{rect.min_x, rects[i].max_y, rect.max_x, rects[i + 1].min_y};
        d.before_size = horizontal ? rects[i].width() : rects[i].height();
        d.after_size = horizontal ? rects[i + 1].width() : rects[i + 1].height();
        d.before_share = shares[i];
        d.after_share = shares[i + 1];
        out.dividers.push_back(d);
    }
    for (size_t i = 0; i < shown.size(); ++i) {
        layout_tile(shown[i], rects[i], depth + 1, false, metrics, out);
    }
}

void TileStructure::layout_grid(TileId id, const Container& c, const TileRect& rect, int depth,
                                const LayoutMetrics& metrics, TileLayout& out) const {
    std::vector<TileId> shown;
    for (TileId child : c.children()) {
        if (is_visible(child)) shown.push_back(child);
    }
    if (shown.empty()) return;
    size_t n = shown.size();
    size_t columns =
        c.columns() > 0 ? std::min(c.columns(), n) : size_t(std::ceil(std::sqrt(double(n))));
    size_t rows = (n + columns - 1) / columns;
    std::vector<float> column_shares;
    std::vector<float> row_shares;
    for (size_t k = 0; k < columns; ++k) column_shares.push_back(c.column_share(k));
    for (size_t k = 0; k < rows; ++k) row_shares.push_back(c.row_share(k));
    std::vector<float> xs =
        boundaries(column_shares, std::max(0.0f, rect.width() - metrics.gap * float(columns - 1)));
    std::vector<float> ys =
        boundaries(row_shares, std::max(0.0f, rect.height() - metrics.gap * float(rows - 1)));
    auto x_at = [&](size_t k, size_t edge) {
        return rect.min_x + xs[edge] + metrics.gap * float(k);
    };
    auto y_at = [&](size_t k, size_t edge) {
        return rect.min_y + ys[edge] + metrics.gap * float(k);
    };

    for (size_t k = 0; k + 1 < columns; ++k) {
        DividerLayout d;
        d.container = id;
        d.vertical = true;
        d.index = k;
        d.rect = {x_at(k, k + 1), rect.min_y, x_at(k + 1, k + 1), rect.max_y};
        d.before_size = xs[k + 1] - xs[k];
        d.after_size = xs[k + 2] - xs[k + 1];
        d.before_share = column_shares[k];
        d.after_share = column_shares[k + 1];
        out.dividers.push_back(d);
    }
    for (size_t k = 0; k + 1 < rows; ++k) {
        DividerLayout d;
        d.container = id;
        d.vertical = false;
        d.index = k;
        d.rect = {rect.min_x, y_at(k, k + 1), rect.max_x, y_at(k + 1, k + 1)};
        d.before_size = ys[k + 1] - ys[k];
        d.after_size = ys[k + 2] - ys[k + 1];
        d.before_share = row_shares[k];
        d.after_share = row_shares[k + 1];
        out.dividers.push_back(d);
    }
    for (size_t i = 0; i < n; ++i) {
        size_t col = i % columns;
        size_t row = i / columns;
        TileRect cell{x_at(col, col), y_at(row, row), x_at(col, col + 1), y_at(row, row + 1)};
        layout_tile(shown[i], cell, depth + 1, false, metrics, out);
    }
}

std::optional<DropTarget> TileStructure::zone_target(const TileLayout& layout, float x, float y,
                                                     TileId dragged) const {
    const DropSite* best = nullptr;
    for (const DropSite& site : layout.drop_sites) {
        if (!site.rect.contains(x, y) || is_within(site.tile, dragged)) continue;
        if (!best || site.depth > best->depth) best = &site;
    }
    if (!best || best->rect.width() <= 0.0f || best->rect.height() <= 0.0f) return std::nullopt;

    float fx = (x - best->rect.min_x) / best->rect.width();
    float fy = (y - best->rect.min_y) / best->rect.height();
    std::pair<float, DropZone> edges[] = {{fx, DropZone::Left},
                                          {1.0f - fx, DropZone::Right},
                                          {fy, DropZone::Top},
                                          {1.0f - fy, DropZone::Bottom}};
    auto nearest =
        *std::min_element(std::begin(edges), std::end(edges),
                          [](const auto& a, const auto& b) { return a.first < b.first; });
    DropZone zone = nearest.first < EDGE_FRACTION ? nearest.second : DropZone::Center;

    const Container* site = container(best->tile);
    if (site && site->kind() == ContainerKind::Tabs && site->has_child(dragged)) {
        if (zone == DropZone::Center || site->size() == 1) return std::nullopt;
    }
    return DropTarget::onto(best->tile, zone);
}

Status TileStructure::drag_divider(const DividerLayout& start, float delta, float min_size) {
    Container* c = mutable_container(start.container);
    if (!c) return make_error("tile " + tile_text(start.container) + " is not a container");
    float total_size = start.before_size + start.after_size;
    if (total_size <= 0.0f) return {};
    float low = std::min(min_size, total_size * 0.5f);
    float before = std::clamp(start.before_size + delta, low, total_size - low);
    float total_share = start.before_share + start.after_share;
    float before_share = total_share * before / total_size;
    float after_share = total_share - before_share;

    if (c->kind() == ContainerKind::Linear) {
        if (!c->has_child(start.before) || !c->has_child(start.after)) {
            return make_error("the divider's neighbours have moved");
        }
        c->shares_[start.before] = before_share;
        c->shares_[start.after] = after_share;
        return {};
    }
    if (c->kind() != ContainerKind::Grid) return make_error("tab groups have no dividers");
    std::vector<float>& shares = start.vertical ? c->column_shares_ : c->row_shares_;
    if (shares.size() < start.index + 2) shares.resize(start.index + 2, DEFAULT_SHARE);
    shares[start.index] = before_share;
    shares[start.index + 1] = after_share;
    return {};
}

// --- TileStructure: text form ----------------------------------------------------------

std::string TileStructure::describe(const std::function<std::string(TileId)>& pane_label) const {
    std::string out;
    if (root_) describe_tile(*root_, pane_label, out);
    return out;
}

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
