// The tile tree's geometry: laying a tree out in a rectangle, the drop target under the
// pointer, and resizing by a divider.
#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/tile_tree.hpp"

namespace trelvik {
namespace {

// How close to an edge the pointer must be, as a fraction of the site's width or height, for a
// drop to split there instead of landing in the center.
constexpr float EDGE_FRACTION = 0.25f;

// Cumulative boundaries of `shares` over `room` points, rounded so the parts add up exactly.
std::vector<float> boundaries(const std::vector<float>& shares, float room) {
    // The result has one more entry than `shares` and starts at 0; part i runs from entry i to
    // entry i + 1. Rounding the running total instead of each part keeps errors from adding up:
    // shares 1, 1, 1 over 100 give 0, 33, 67, 100. Negative shares count as zero.
    float total = 0.0f;
    for (float s : shares) total += std::max(s, 0.0f);
    std::vector<float> out{0.0f};
    float sum = 0.0f;
    for (float s : shares) {
        sum += std::max(s, 0.0f);
        // Without a positive share the parts are equal. `out` already holds the leading 0, so its
        // size is the number of the part being closed: 1/3, 2/3, 3/3 for three shares.
        float fraction = total > 0.0f ? sum / total : float(out.size()) / float(shares.size());
        out.push_back(std::round(room * fraction));
    }
    return out;
}

// Lays out one tree: every shown tile gets its rectangle, tab groups their bars, splits and
// grids their dividers, and drop targets their sites. Reads the structure only through its
// queries.
class TileLayoutBuilder {
public:
    TileLayoutBuilder(const TileStructure& tree, const LayoutMetrics& metrics)
        : tree_(tree), metrics_(metrics) {}

    // Callable only on a temporary, because it moves the result out of the builder. With no root,
    // or a hidden one, nothing is laid out.
    TileLayout build(const TileRect& area) && {
        auto root = tree_.root();
        if (root && tree_.is_visible(*root)) layout_tile(*root, area, 0, false);
        return std::move(out_);
    }

private:
    void layout_tile(TileId id, const TileRect& rect, int depth, bool in_tabs);
    void layout_linear(TileId id, const Container& c, const TileRect& rect, int depth);
    void layout_grid(TileId id, const Container& c, const TileRect& rect, int depth);

    const TileStructure& tree_;
    const LayoutMetrics& metrics_;
    TileLayout out_;
};

// Records a tile before its children, so `order` has parents first. `depth` grows by one per level
// and lets zone_target() prefer the innermost drop site.
void TileLayoutBuilder::layout_tile(TileId id, const TileRect& rect, int depth, bool in_tabs) {
    if (out_.rects.contains(id)) return;  // a malformed tree must not loop
    out_.rects[id] = rect;
    out_.order.push_back(id);
    const Container* c = tree_.container(id);
    if (!c) {
        // A pane shown in a tab group adds no site of its own, since the group's content area
        // already covers the same rectangle.
        if (!in_tabs) out_.drop_sites.push_back({id, rect, depth});
        return;
    }
    switch (c->kind()) {
        case ContainerKind::Tabs: {
            // If the rectangle is lower than a bar, the bar takes all of it and the content gets
            // zero height, not a negative one.
            float bar_height = std::min(metrics_.tab_bar_height, rect.height());
            TileRect bar{rect.min_x, rect.min_y, rect.max_x, rect.min_y + bar_height};
            TileRect content{rect.min_x, bar.max_y, rect.max_x, rect.max_y};
            out_.tab_bars.push_back({id, bar, content});
            out_.drop_sites.push_back({id, content, depth});
            if (auto shown = tree_.shown_child(*c))
                layout_tile(*shown, content, depth + 1, true);
            return;
        }
        case ContainerKind::Linear: layout_linear(id, *c, rect, depth); return;
        case ContainerKind::Grid: layout_grid(id, *c, rect, depth); return;
    }
}

// Divides the rectangle along the split's direction. Hidden children are left out before any
// arithmetic, so they take neither room nor a gap.
void TileLayoutBuilder::layout_linear(TileId id, const Container& c, const TileRect& rect,
                                      int depth) {
    std::vector<TileId> shown;
    std::vector<float> shares;
    for (TileId child : c.children()) {
        if (!tree_.is_visible(child)) continue;
        shown.push_back(child);
        shares.push_back(c.share(child));
    }
    if (shown.empty()) return;
    bool horizontal = c.dir() == LinearDir::Horizontal;
    float extent = horizontal ? rect.width() : rect.height();
    float gaps = metrics_.gap * float(shown.size() - 1);
    std::vector<float> edges = boundaries(shares, std::max(0.0f, extent - gaps));
    float origin = horizontal ? rect.min_x : rect.min_y;
    std::vector<TileRect> rects;
    for (size_t i = 0; i < shown.size(); ++i) {
        // Each part is shifted by the gaps before it. Two equal shares in 204 points with a gap of
        // 4 have edges 0, 100, 200, so the tiles span 0 to 100 and 104 to 204, and the divider
        // fills 100 to 104.
        float from = origin + edges[i] + metrics_.gap * float(i);
        float to = origin + edges[i + 1] + metrics_.gap * float(i);
        rects.push_back(horizontal ? TileRect{from, rect.min_y, to, rect.max_y}
                                   : TileRect{rect.min_x, from, rect.max_x, to});
    }
    for (size_t i = 0; i + 1 < shown.size(); ++i) {
        DividerLayout d;
        d.container = id;
        d.vertical = horizontal;
        // This index counts hidden children too, while `before` and `after` are the nearest shown
        // ones, so hidden tiles may lie between them.
        d.index = *c.index_of(shown[i]);
        d.before = shown[i];
        d.after = shown[i + 1];
        d.rect = horizontal ? TileRect{rects[i].max_x, rect.min_y, rects[i + 1].min_x, rect.max_y}
                            : TileRect{rect.min_x, rects[i].max_y, rect.max_x, rects[i + 1].min_y};
        // Sizes and shares are a snapshot of this layout; drag_divider() computes from them, so
        // its `delta` is measured from the layout that produced the divider.
        d.before_size = horizontal ? rects[i].width() : rects[i].height();
        d.after_size = horizontal ? rects[i + 1].width() : rects[i + 1].height();
        d.before_share = shares[i];
        d.after_share = shares[i + 1];
        out_.dividers.push_back(d);
    }
    for (size_t i = 0; i < shown.size(); ++i) {
        layout_tile(shown[i], rects[i], depth + 1, false);
    }
}

void TileLayoutBuilder::layout_grid(TileId id, const Container& c, const TileRect& rect,
                                    int depth) {
    std::vector<TileId> shown;
    for (TileId child : c.children()) {
        if (tree_.is_visible(child)) shown.push_back(child);
    }
    if (shown.empty()) return;
    size_t n = shown.size();
    // A column count of 0 picks the rounded-up square root: 5 tiles get 3 columns and, by the
    // rounded-up division below, 2 rows. A fixed count is capped at the number of shown tiles, so
    // no column stays empty.
    size_t columns =
        c.columns() > 0 ? std::min(c.columns(), n) : size_t(std::ceil(std::sqrt(double(n))));
    size_t rows = (n + columns - 1) / columns;
    std::vector<float> column_shares;
    std::vector<float> row_shares;
    for (size_t k = 0; k < columns; ++k) column_shares.push_back(c.column_share(k));
    for (size_t k = 0; k < rows; ++k) row_shares.push_back(c.row_share(k));
    std::vector<float> xs =
        boundaries(column_shares, std::max(0.0f, rect.width() - metrics_.gap * float(columns - 1)));
    std::vector<float> ys =
        boundaries(row_shares, std::max(0.0f, rect.height() - metrics_.gap * float(rows - 1)));
    // `edge` selects the boundary and `k` the number of gaps before it: (k, k) is where column k
    // starts, (k, k + 1) where it ends, and (k + 1, k + 1) where the next one starts.
    auto x_at = [&](size_t k, size_t edge) {
        return rect.min_x + xs[edge] + metrics_.gap * float(k);
    };
    auto y_at = [&](size_t k, size_t edge) {
        return rect.min_y + ys[edge] + metrics_.gap * float(k);
    };

    for (size_t k = 0; k + 1 < columns; ++k) {
        DividerLayout d;
        d.container = id;
        d.vertical = true;
        // The index alone identifies a grid divider, as it moves a whole column or row; `before`
        // and `after` are not filled in, and drag_divider() reads them only for linear splits.
        d.index = k;
        d.rect = {x_at(k, k + 1), rect.min_y, x_at(k + 1, k + 1), rect.max_y};
        d.before_size = xs[k + 1] - xs[k];
        d.after_size = xs[k + 2] - xs[k + 1];
        d.before_share = column_shares[k];
        d.after_share = column_shares[k + 1];
        out_.dividers.push_back(d);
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
        out_.dividers.push_back(d);
    }
    for (size_t i = 0; i < n; ++i) {
        // Cells fill row by row: with 3 columns, shown tile 4 goes to column 1 of row 1, counting
        // from 0. Hiding a tile moves the later ones up.
        size_t col = i % columns;
        size_t row = i / columns;
        TileRect cell{x_at(col, col), y_at(row, row), x_at(col, col + 1), y_at(row, row + 1)};
        layout_tile(shown[i], cell, depth + 1, false);
    }
}

}  // namespace

// --- Layout helpers --------------------------------------------------------------------

const TileRect* TileLayout::rect(TileId id) const {
    // Null means the tile got no place, for example because it is hidden or behind another tab.
    // Otherwise the pointer refers into this layout.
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
    // Opposite zones share the rounded middle, so the left and right previews meet without a gap
    // or overlap.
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

TileLayout TileStructure::compute_layout(const TileRect& area, const LayoutMetrics& metrics) const {
    return TileLayoutBuilder(*this, metrics).build(area);
}

std::optional<DropTarget> TileStructure::zone_target(const TileLayout& layout, float x, float y,
                                                     TileId dragged) const {
    const DropSite* best = nullptr;
    for (const DropSite& site : layout.drop_sites) {
        // Sites inside the dragged tile are passed over, so the pointer can fall through to a
        // shallower site that contains it.
        if (!site.rect.contains(x, y) || is_within(site.tile, dragged)) continue;
        if (!best || site.depth > best->depth) best = &site;
    }
    // An empty site must be refused before the divisions below.
    if (!best || best->rect.width() <= 0.0f || best->rect.height() <= 0.0f) return std::nullopt;

    float fx = (x - best->rect.min_x) / best->rect.width();
    float fy = (y - best->rect.min_y) / best->rect.height();
    // In a site of 200 by 100, a pointer 30 from the left and 40 from the top has distances 0.15,
    // 0.85, 0.4 and 0.6, so Left wins. On a tie the earlier entry is taken.
    std::pair<float, DropZone> edges[] = {{fx, DropZone::Left},
                                          {1.0f - fx, DropZone::Right},
                                          {fy, DropZone::Top},
                                          {1.0f - fy, DropZone::Bottom}};
    auto nearest =
        *std::min_element(std::begin(edges), std::end(edges),
                          [](const auto& a, const auto& b) { return a.first < b.first; });
    DropZone zone = nearest.first < EDGE_FRACTION ? nearest.second : DropZone::Center;

    const Container* site = container(best->tile);
    // Dropping a tab on the center of its own group is no move, and a group cannot be split by its
    // only tab.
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
    // If the pair has no room for two minimum sizes, the limit falls to half the total, which
    // keeps the clamp's lower bound from passing its upper one.
    float low = std::min(min_size, total_size * 0.5f);
    float before = std::clamp(start.before_size + delta, low, total_size - low);
    // The pair's total share stays the same, so the other tiles keep their sizes. Sizes 100 and
    // 300 with shares 1 and 3, dragged by 50, become 150 and 250 with shares 1.5 and 2.5.
    float total_share = start.before_share + start.after_share;
    float before_share = total_share * before / total_size;
    float after_share = total_share - before_share;

    if (c->kind() == ContainerKind::Linear) {
        // The tree may have changed since the layout in `start` was computed.
        if (!c->has_child(start.before) || !c->has_child(start.after)) {
            return make_error("the divider's neighbours have moved");
        }
        c->shares_[start.before] = before_share;
        c->shares_[start.after] = after_share;
        return {};
    }
    if (c->kind() != ContainerKind::Grid) return make_error("tab groups have no dividers");
    std::vector<float>& shares = start.vertical ? c->column_shares_ : c->row_shares_;
    // The stored list may be shorter than the grid, so the entries up to the one after the divider
    // are filled in before writing.
    if (shares.size() < start.index + 2) shares.resize(start.index + 2, DEFAULT_SHARE);
    shares[start.index] = before_share;
    shares[start.index + 1] = after_share;
    return {};
}

}  // namespace trelvik
