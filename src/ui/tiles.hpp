#pragma once
// The tile layout: a tree of panes arranged in tab groups, linear splits and grids, drawn into
// the current ImGui region. The user reorders tabs by dragging them along their bar, moves them
// to another bar, or drops them on the edge or centre of a pane to split it or join its group;
// dividers between split neighbours resize them. A behaviour (one per kind of pane) tells the
// layout how tabs and panes look and how far the tree is simplified after every change.
//
// The layout destroys no pane on its own, except unattached ones in its clean-up. Closing is
// requested, not done: `show` returns the tiles whose tab close button, pane or context menu
// asked to be closed, and the owner removes them with `remove` after drawing, which hands the
// pane values back so the owner can run its own clean-up on them. The tree must not be changed
// while `show` runs (from inside a behaviour callback); act on the returned requests instead.
//
// Usage, once per frame on the GUI thread:
//     TileResponse r = tree.show(behavior);
//     for (TileId id : r.close_requests)
//         for (auto& [tile, pane] : tree.remove(id)) pane.view->on_close(ctx);
//
// Everything here is GUI thread only.
#include <imgui.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/color.hpp"
#include "ui/tile_tree.hpp"

namespace trelvik {

// What drawing one tab needs to know. The tab's ImGui id scope is active during `tab_ui`, so
// widgets inside it (a close button) get ids unique to the tab.
struct TabState {
    TileId tile;
    ImGuiID id = 0;  // ImGui id of the tab itself
    ImVec2 min;      // the tab's rectangle on screen
    ImVec2 max;
    std::string_view title;
    bool active = false;         // the shown tab of its group
    bool group_focused = false;  // its group is the one the user last worked in
    bool hovered = false;        // the pointer is over the tab (its close button included)
    bool being_dragged = false;
    bool closable = false;   // the behaviour's `is_tab_closable`
    bool dark_style = true;  // the current style's window background is dark
};

struct TabResponse {
    bool close_requested = false;  // e.g. the tab's close button was clicked
};

struct PaneResponse {
    bool close_requested = false;  // the pane asks to be closed
    bool drag_started = false;     // the pane started dragging itself (e.g. by a title strip)
};

// Colours for the default tab drawing.
struct TabColors {
    Color32 background;
    std::optional<Color32> outline;
    Color32 text;
};

// What one `show` hands back to the owner; requests are one-shot.
struct TileResponse {
    std::vector<TileId> close_requests;  // in request order, without repeats
    bool layout_changed = false;         // the user moved a tile, chose a tab or resized a split

    void request_close(TileId id);
};

// Converts to and from ImGui's packed colours (straight alpha).
ImU32 to_im_color(Color32 c);
Color32 from_im_color(const ImVec4& c);

// Returns `text` cut so that, laid out in the current font, it is at most `max_width` wide;
// a cut text ends in an ellipsis ("…", or "..." for fonts without the glyph).
std::string fit_text_with_ellipsis(std::string_view text, float max_width);

// Default behaviour pieces, usable by behaviours that customise only part of a tab.
float default_tab_width(const TabState& tab);
TabResponse draw_default_tab(const TabState& tab, const TabColors& colors);
Color32 default_tab_bar_color();
Color32 default_tab_background(bool active);
Color32 default_drag_preview_color();
float default_tab_bar_height();

// The callbacks the layout asks about one kind of pane. Override what differs; the defaults
// follow the current ImGui style. `Pane*` arguments are null for tabs that hold a container.
template <class Pane>
class TileBehavior {
public:
    virtual ~TileBehavior() = default;

    // The text of a pane's tab.
    virtual std::string tab_title(TileId tile, Pane& pane) = 0;
    // Draws a pane into the current ImGui window, a child window filling the pane's rectangle.
    virtual PaneResponse pane_ui(TileId tile, Pane& pane) = 0;

    // The text of a tab that holds a container.
    virtual std::string container_title(TileId, const Container& container) {
        switch (container.kind()) {
            case ContainerKind::Tabs: return "Tabs";
            case ContainerKind::Linear: return "Split";
            case ContainerKind::Grid: return "Grid";
        }
        return {};
    }
    // Whether the default tab drawing shows a close button.
    virtual bool is_tab_closable(TileId, Pane*) { return false; }
    // The width of a tab; `tab.min`/`tab.max` are not yet known (height is the bar's).
    virtual float tab_width(const TabState& tab, Pane*) { return default_tab_width(tab); }
    // Draws a tab into `tab.min`..`tab.max`. Clicking, dragging and the context menu are
    // handled by the layout; widgets drawn here take precedence over the tab under the pointer.
    virtual TabResponse tab_ui(const TabState& tab, Pane*) {
        TabColors colors{tab_background_color(tab.active), tab_outline_color(tab.active),
                         from_im_color(ImGui::GetStyleColorVec4(
                             tab.active ? ImGuiCol_Text : ImGuiCol_TextDisabled))};
        return draw_default_tab(tab, colors);
    }
    // Whether a right click on the tab opens a context menu; its items come from
    // `tab_context_menu`, called inside the open popup. Requests go into `response`.
    virtual bool has_tab_context_menu(TileId, Pane*) { return false; }
    virtual void tab_context_menu(const TabState&, Pane*, const TileStructure&, TileResponse&) {}

    virtual Color32 tab_bar_color() { return default_tab_bar_color(); }
    virtual Color32 tab_background_color(bool active) { return default_tab_background(active); }
    virtual std::optional<Color32> tab_outline_color(bool) { return std::nullopt; }
    virtual Color32 drag_preview_color() { return default_drag_preview_color(); }
    virtual SimplificationOptions simplification_options() { return {}; }
    virtual float tab_bar_height() { return default_tab_bar_height(); }
    // Room between split neighbours; it is also the divider the user drags.
    virtual float gap_width() { return 4.0f; }
    virtual ImGuiWindowFlags pane_window_flags(TileId, Pane&) { return ImGuiWindowFlags_None; }
};

// One visible tab as drawn in the last frame.
struct TabSlot {
    TileId tabs;  // its tab group
    TileId tile;
    TileRect rect;   // full rectangle (may reach past the bar when scrolled)
    TileRect shown;  // the part inside the bar
};

// What the last `show` laid out and drew; read by tests and by owners that place things
// relative to tiles.
struct TileFrame {
    TileRect area;
    TileLayout layout;
    std::vector<TabSlot> tabs;
    std::optional<TileId> dragged;          // a tab or pane being dragged
    std::optional<DropTarget> drop_target;  // where it would land if released now
    std::optional<TileRect> drop_preview;   // the preview rectangle drawn for that

    const TabSlot* tab(TileId tile) const;
};

namespace detail {

// The behaviour with its pane type erased, so the drawing code is compiled once.
class TileHooks {
public:
    virtual ~TileHooks() = default;
    virtual std::string title(TileId tile) = 0;
    virtual bool closable(TileId tile) = 0;
    virtual float tab_width(const TabState& tab) = 0;
    virtual TabResponse tab_ui(const TabState& tab) = 0;
    virtual bool has_context_menu(TileId tile) = 0;
    virtual void context_menu(const TabState& tab, TileResponse& response) = 0;
    virtual PaneResponse pane_ui(TileId tile) = 0;
    virtual ImGuiWindowFlags pane_flags(TileId tile) = 0;
    virtual Color32 tab_bar_color() = 0;
    virtual Color32 drag_preview_color() = 0;
    virtual SimplificationOptions options() = 0;
    virtual float tab_bar_height() = 0;
    virtual float gap_width() = 0;
};

// State kept between frames for one tree: drags in progress and tab bar scrolling.
struct TileMemory {
    struct TabDrag {
        TileId tile;
        ImVec2 grab_offset;  // pointer position relative to the tab's corner
        ImVec2 size;
        std::string title;
    };
    struct DividerDrag {
        DividerLayout start;
        ImVec2 pointer;
    };
    std::optional<TabDrag> drag;
    bool drag_cancelled = false;  // Escape ended a drag; no new one until the button is up
    std::optional<DividerDrag> divider;
    std::map<TileId, float> tab_scroll;     // per tab group, in points
    std::map<TileId, TileId> shown_active;  // per tab group: active tab when last drawn
    TileFrame frame;
};

TileResponse show_tiles(TileStructure& tree, TileMemory& memory, TileHooks& hooks);

template <class Pane>
class BehaviorHooks;

}  // namespace detail

// A tile tree whose panes hold values of type `Pane` (movable).
template <class Pane>
class TileTree : public TileStructure {
public:
    explicit TileTree(std::string id_text) : TileStructure(std::move(id_text)) {}

    // Adds a pane holding `value`; it is unattached until put into a container or made the
    // root, and the clean-up at the next `show` removes it if it is still unattached then.
    TileId insert_pane(Pane value) {
        TileId id = add_pane_slot();
        panes_.emplace(id, std::move(value));
        return id;
    }

    Pane* pane(TileId id) {
        auto it = panes_.find(id);
        return it == panes_.end() ? nullptr : &it->second;
    }
    const Pane* pane(TileId id) const {
        auto it = panes_.find(id);
        return it == panes_.end() ? nullptr : &it->second;
    }

    // Removes a tile with its subtree and hands back the removed panes, in tree order, for
    // the owner to clean up. The tree is not simplified here (the next `show` does it, or call
    // `simplify`); a tab group that loses its active tab shows its right (else left) neighbour.
    std::vector<std::pair<TileId, Pane>> remove(TileId id) { return take_panes(erase_subtree(id)); }

    // Removes every tile the root does not reach; `show` does this first in every frame.
    std::vector<std::pair<TileId, Pane>> remove_unattached() {
        return take_panes(erase_unattached());
    }

    // Calls `f(TileId, Pane&)` for every pane, attached or not, in ascending id order.
    template <class F>
    void for_each_pane(F&& f) {
        for (auto& [id, value] : panes_) f(id, value);
    }
    template <class F>
    void for_each_pane(F&& f) const {
        for (const auto& [id, value] : panes_) f(id, value);
    }

    // Draws the tree into the rest of the current ImGui window's content region: clean-up of
    // unattached tiles, simplification, layout, tab bars, panes, dividers, drag and drop.
    // Must not be called again for this tree within the same drawing of a pane of it.
    TileResponse show(TileBehavior<Pane>& behavior);

    // The layout and interaction state of the last `show`.
    const TileFrame& last_frame() const { return memory_.frame; }

private:
    std::vector<std::pair<TileId, Pane>> take_panes(const std::vector<TileId>& ids) {
        std::vector<std::pair<TileId, Pane>> out;
        for (TileId id : ids) {
            auto node = panes_.extract(id);
            if (!node.empty()) out.emplace_back(id, std::move(node.mapped()));
        }
        return out;
    }

    std::map<TileId, Pane> panes_;
    detail::TileMemory memory_;
};

namespace detail {

template <class Pane>
class BehaviorHooks final : public TileHooks {
public:
    BehaviorHooks(TileTree<Pane>& tree, TileBehavior<Pane>& behavior)
        : tree_(tree), behavior_(behavior) {}

    std::string title(TileId tile) override {
        if (Pane* p = tree_.pane(tile)) return behavior_.tab_title(tile, *p);
        if (const Container* c = tree_.container(tile)) return behavior_.container_title(tile, *c);
        return {};
    }
    bool closable(TileId tile) override {
        return behavior_.is_tab_closable(tile, tree_.pane(tile));
    }
    float tab_width(const TabState& tab) override {
        return behavior_.tab_width(tab, tree_.pane(tab.tile));
    }
    TabResponse tab_ui(const TabState& tab) override {
        return behavior_.tab_ui(tab, tree_.pane(tab.tile));
    }
    bool has_context_menu(TileId tile) override {
        return behavior_.has_tab_context_menu(tile, tree_.pane(tile));
    }
    void context_menu(const TabState& tab, TileResponse& response) override {
        behavior_.tab_context_menu(tab, tree_.pane(tab.tile), tree_, response);
    }
    PaneResponse pane_ui(TileId tile) override {
        Pane* p = tree_.pane(tile);
        return p ? behavior_.pane_ui(tile, *p) : PaneResponse{};
    }
    ImGuiWindowFlags pane_flags(TileId tile) override {
        Pane* p = tree_.pane(tile);
        return p ? behavior_.pane_window_flags(tile, *p) : ImGuiWindowFlags_None;
    }
    Color32 tab_bar_color() override { return behavior_.tab_bar_color(); }
    Color32 drag_preview_color() override { return behavior_.drag_preview_color(); }
    SimplificationOptions options() override { return behavior_.simplification_options(); }
    float tab_bar_height() override { return behavior_.tab_bar_height(); }
    float gap_width() override { return behavior_.gap_width(); }

private:
    TileTree<Pane>& tree_;
    TileBehavior<Pane>& behavior_;
};

}  // namespace detail

template <class Pane>
TileResponse TileTree<Pane>::show(TileBehavior<Pane>& behavior) {
    remove_unattached();
    detail::BehaviorHooks<Pane> hooks(*this, behavior);
    return detail::show_tiles(*this, memory_, hooks);
}

}  // namespace trelvik
