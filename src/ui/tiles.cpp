/*
 * Draws a tile tree with ImGui for one frame and turns clicks, tab drags and divider drags into
 * changes of the tree. Each call simplifies the tree, computes a layout, then draws panes, tab
 * bars and dividers from it, and handles a running drag last, because that needs the tab slots the
 * bars recorded. What must survive between frames (drags, scroll positions, the last frame) lives
 * in the caller's memory object, while titles, colours and pane contents come from the hooks.
 * Changes made while drawing show in the next layout. The remaining functions are default looks
 * and text helpers.
 */
#include "ui/tiles.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace trelvik {
namespace {

// default_tab_width and draw_default_tab both count this on either side of the title, so a tab
// measured by one has room for its text in the other.
constexpr float TAB_PADDING = 8.0f;
constexpr float WHEEL_STEP = 40.0f;     // points per wheel notch over a tab bar
constexpr float ARROW_SPEED = 600.0f;   // points per second while a scroll arrow is held
constexpr float MIN_PANE_SIZE = 32.0f;  // a divider drag leaves neighbours at least this big
constexpr const char* ELLIPSIS = "\xE2\x80\xA6";  // U+2026

ImVec2 top_left(const TileRect& r) { return {r.min_x, r.min_y}; }
ImVec2 bottom_right(const TileRect& r) { return {r.max_x, r.max_y}; }
// A rectangle squeezed to a negative extent measures 0, since ImGui reads negative child sizes as
// an offset from the far edge.
ImVec2 size_of(const TileRect& r) {
    return {std::max(r.width(), 0.0f), std::max(r.height(), 0.0f)};
}

// Rectangles that do not meet give an empty result instead of an inverted one: x ranges 0 to 50
// and 80 to 100 first give 80 to 50, then collapse to 80 to 80. Callers can therefore test the
// width against zero.
TileRect intersect(const TileRect& a, const TileRect& b) {
    TileRect r{std::max(a.min_x, b.min_x), std::max(a.min_y, b.min_y), std::min(a.max_x, b.max_x),
               std::min(a.max_y, b.max_y)};
    r.max_x = std::max(r.max_x, r.min_x);
    r.max_y = std::max(r.max_y, r.min_y);
    return r;
}

// The pointer overload of PushID hashes a pointer-sized value, so on 64-bit platforms the whole id
// counts, where the int overload would cut it to 32 bits.
void push_tile_id(TileId id) {
    ImGui::PushID(reinterpret_cast<const void*>(static_cast<uintptr_t>(id.value)));
}

bool style_is_dark() {
    const ImVec4& bg = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
    return 0.299f * bg.x + 0.587f * bg.y + 0.114f * bg.z < 0.5f;
}

// Shared by measuring and drawing so both reserve the same square: a tab 24 points high gets
// round(14.4) = 14.
float close_button_side(float tab_height) { return std::round(tab_height * 0.6f); }

// Draws the tree for one frame; constructed per `show`.
class TileDrawer {
public:
    // Keeps references only, so tree, memory and hooks must outlive the drawer, and GetIO needs a
    // current ImGui context.
    TileDrawer(TileStructure& tree, detail::TileMemory& memory, detail::TileHooks& hooks)
        : tree_(tree), memory_(memory), hooks_(hooks), io_(ImGui::GetIO()) {}

    TileResponse run();

private:
    void forget_stale_state();
    void focus_under_pointer();
    void draw_pane(TileId id, const TileRect& rect);
    void draw_tab_bar(const TabBarLayout& bar);
    void draw_tab(TileId group, TabState state);
    void draw_scroll_arrows(const TabBarLayout& bar, const TileRect& arrows, float& scroll);
    void draw_divider(const DividerLayout& divider);
    void update_drag();
    std::optional<DropTarget> tab_bar_target(ImVec2 pointer, TileId dragged,
                                             TileRect& preview) const;
    void draw_drag_feedback(const TileRect* preview);

    TileStructure& tree_;
    detail::TileMemory& memory_;
    detail::TileHooks& hooks_;
    ImGuiIO& io_;
    SimplificationOptions options_;
    LayoutMetrics metrics_;
    TileFrame frame_;
    TileResponse response_;
    bool dark_ = true;
};

TileResponse TileDrawer::run() {
    options_ = hooks_.options();
    // Runs before the layout so that no rectangle is computed for a tile simplification removes,
    // and before forget_stale_state so that state of tiles removed here is dropped too.
    tree_.simplify(options_);
    forget_stale_state();

    ImVec2 origin = ImGui::GetCursorScreenPos();
    ImVec2 avail = ImGui::GetContentRegionAvail();
    avail = {std::max(avail.x, 0.0f), std::max(avail.y, 0.0f)};
    // Whole-point edges keep the bars and one-point lines derived from this area sharp.
    frame_.area = {std::floor(origin.x), std::floor(origin.y), std::floor(origin.x + avail.x),
                   std::floor(origin.y + avail.y)};
    metrics_.tab_bar_height = std::round(hooks_.tab_bar_height());
    metrics_.gap = std::round(hooks_.gap_width());
    metrics_.min_size = MIN_PANE_SIZE;
    frame_.layout = tree_.compute_layout(frame_.area, metrics_);
    dark_ = style_is_dark();

    // Scopes the widget ids by tree, so two trees with different id texts in one window do not
    // clash over equal tile ids.
    ImGui::PushID(tree_.id_text().c_str());
    // Comes before the drawing so that a group focused by this click is already drawn as focused
    // in this frame.
    focus_under_pointer();
    for (TileId id : frame_.layout.order) {
        if (tree_.is_pane(id)) draw_pane(id, frame_.layout.rects.at(id));
    }
    for (const TabBarLayout& bar : frame_.layout.tab_bars) draw_tab_bar(bar);
    for (const DividerLayout& divider : frame_.layout.dividers) draw_divider(divider);
    update_drag();
    // The children moved the cursor around. Going back to the origin and placing a dummy of the
    // full size makes the tree count as one item in the surrounding window's layout.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(avail);
    ImGui::PopID();

    // A change made while drawing may have left empty or one-child containers; they are tidied
    // before the caller sees the tree again.
    if (response_.layout_changed) tree_.simplify(options_);
    // Kept until the next call for whoever asks where things were drawn. frame_ is moved from
    // here, so nothing may use it afterwards.
    memory_.frame = std::move(frame_);
    return std::move(response_);
}

void TileDrawer::forget_stale_state() {
    // A cancelled drag blocks new ones until the left button is up, otherwise the same press would
    // start the drag again at once.
    if (!io_.MouseDown[0]) memory_.drag_cancelled = false;
    // The tree can change between frames. A drag or divider whose tile is gone is dropped, and the
    // per-group maps lose entries of erased ids so that they do not grow without end.
    if (memory_.drag && !tree_.contains(memory_.drag->tile)) memory_.drag.reset();
    if (memory_.divider && !tree_.container(memory_.divider->start.container)) {
        memory_.divider.reset();
    }
    std::erase_if(memory_.tab_scroll,
                  [&](const auto& entry) { return !tree_.contains(entry.first); });
    std::erase_if(memory_.shown_active,
                  [&](const auto& entry) { return !tree_.contains(entry.first); });
}

// A click anywhere in a tab group (its bar or its content) makes it the focused group, so
// "the active tab" follows where the user works.
void TileDrawer::focus_under_pointer() {
    // During a drag the press belongs to the dragged tab and must not move the focus.
    if (memory_.drag || !(ImGui::IsMouseClicked(0) || ImGui::IsMouseClicked(1))) return;
    if (!ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows)) return;
    std::optional<TileId> innermost;
    for (const TabBarLayout& bar : frame_.layout.tab_bars) {
        const TileRect* rect = frame_.layout.rect(bar.tabs);
        // Later matches overwrite earlier ones, so of several nested groups under the pointer the
        // one last in the layout's list is taken.
        if (rect && rect->contains(io_.MousePos.x, io_.MousePos.y)) innermost = bar.tabs;
    }
    if (innermost && tree_.focused_tabs() != innermost) (void)tree_.make_active(*innermost);
}

void TileDrawer::draw_pane(TileId id, const TileRect& rect) {
    if (rect.width() <= 0.0f || rect.height() <= 0.0f) return;
    ImGui::SetCursorScreenPos(top_left(rect));
    push_tile_id(id);
    PaneResponse r;
    // When the child is clipped or collapsed, BeginChild returns false and the pane's contents are
    // skipped, but EndChild has to be called either way.
    if (ImGui::BeginChild("##pane", size_of(rect), false, hooks_.pane_flags(id))) {
        r = hooks_.pane_ui(id);
    }
    ImGui::EndChild();
    ImGui::PopID();
    if (r.close_requested) response_.request_close(id);
    if (r.drag_started && !memory_.drag && !memory_.drag_cancelled) {
        // A pane dragged by its own contents has no tab to lift, so a tab-sized box is made up, at
        // most 160 points wide and held at its centre.
        ImVec2 size{std::min(rect.width(), 160.0f), float(metrics_.tab_bar_height)};
        memory_.drag =
            detail::TileMemory::TabDrag{id, {size.x * 0.5f, size.y * 0.5f}, size, hooks_.title(id)};
    }
}

void TileDrawer::draw_tab_bar(const TabBarLayout& bar) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(top_left(bar.bar), bottom_right(bar.bar),
                        to_im_color(hooks_.tab_bar_color()));
    const Container* group = tree_.container(bar.tabs);
    if (!group || bar.bar.height() <= 0.0f) return;

    std::optional<TileId> shown;
    std::vector<TabState> tabs;
    std::vector<std::string> titles;
    std::vector<TileId> ids;
    for (TileId child : group->children()) {
        if (tree_.is_visible(child)) ids.push_back(child);
    }
    // The same choice as TileStructure::shown_child: the active tab if visible, or else the first
    // visible one. If the two differed, the highlighted tab would not match the content below it.
    if (group->active() && tree_.is_visible(*group->active())) shown = group->active();
    if (!shown && !ids.empty()) shown = ids.front();
    titles.reserve(ids.size());
    for (TileId child : ids) titles.push_back(hooks_.title(child));

    float total = 0.0f;
    std::vector<float> widths;
    for (size_t i = 0; i < ids.size(); ++i) {
        TabState s;
        s.tile = ids[i];
        // The horizontal position is not known until the widths are, so both x values are 0 while
        // tabs are measured. The height is already right, as default_tab_width sizes the close
        // button from it.
        s.min = {0.0f, bar.bar.min_y};
        s.max = {0.0f, bar.bar.max_y};
        s.title = titles[i];
        s.active = ids[i] == shown;
        s.group_focused = tree_.focused_tabs() == bar.tabs;
        s.closable = hooks_.closable(ids[i]);
        s.dark_style = dark_;
        s.being_dragged = memory_.drag && memory_.drag->tile == ids[i];
        // Widths are whole points and at least 1, so a hook that returns 0 still gives a tab a
        // place in the bar.
        widths.push_back(std::max(1.0f, std::ceil(hooks_.tab_width(s))));
        total += widths.back();
        tabs.push_back(s);
    }

    // When the tabs do not fit, two scroll arrows take the right end of the bar.
    bool overflow = total > bar.bar.width();
    // Example: tabs of 100, 100 and 60 points total 260 in a bar 200 wide and 24 high. Each arrow
    // takes round(19.2) = 19, the tab area shrinks to 162, and scroll can reach 260 - 162 = 98.
    float arrow_width = overflow ? std::round(bar.bar.height() * 0.8f) : 0.0f;
    TileRect area = bar.bar;
    area.max_x = std::max(area.min_x, area.max_x - 2.0f * arrow_width);
    float max_scroll = std::max(0.0f, total - area.width());
    float scroll = memory_.tab_scroll[bar.tabs];

    // A tab that has just become active (chosen, added, dropped) is scrolled into view.
    if (shown && memory_.shown_active[bar.tabs] != *shown) {
        float start = 0.0f;
        for (size_t i = 0; i < ids.size() && ids[i] != *shown; ++i) start += widths[i];
        float end = start + widths[size_t(std::find(ids.begin(), ids.end(), *shown) - ids.begin())];
        if (start < scroll) scroll = start;
        // In the example above, the third tab spans 200 to 260, so with scroll 0 it needs 260 -
        // 162 = 98.
        if (end > scroll + area.width()) scroll = end - area.width();
        memory_.shown_active[bar.tabs] = *shown;
    }
    if (ImGui::IsWindowHovered() &&
        ImGui::IsMouseHoveringRect(top_left(bar.bar), bottom_right(bar.bar))) {
        // Horizontal wheel movement takes precedence; its sign is flipped so that both axes can be
        // subtracted alike.
        float wheel = io_.MouseWheelH != 0.0f ? -io_.MouseWheelH : io_.MouseWheel;
        scroll -= wheel * WHEEL_STEP;
    }
    if (overflow) {
        TileRect arrows{area.max_x, bar.bar.min_y, bar.bar.max_x, bar.bar.max_y};
        draw_scroll_arrows(bar, arrows, scroll);
    }
    // Applied after all the inputs have added to scroll. It also returns a bar to 0 once its tabs
    // fit again, since max_scroll is then 0.
    scroll = std::clamp(scroll, 0.0f, max_scroll);

    ImGui::PushClipRect(top_left(area), bottom_right(area), true);
    float x = area.min_x - scroll;
    for (size_t i = 0; i < tabs.size(); ++i) {
        TileRect rect{x, bar.bar.min_y, x + widths[i], bar.bar.max_y};
        x += widths[i];
        TileRect visible = intersect(rect, area);
        // Tabs scrolled out of sight are recorded too, with an empty visible part, because
        // tab_bar_target needs all of the group's slots in order to find the insert position.
        frame_.tabs.push_back({bar.tabs, ids[i], rect, visible});
        if (visible.width() <= 0.0f) continue;
        tabs[i].min = top_left(rect);
        tabs[i].max = bottom_right(rect);
        draw_tab(bar.tabs, tabs[i]);
    }
    ImGui::PopClipRect();
    memory_.tab_scroll[bar.tabs] = scroll;
}

void TileDrawer::draw_tab(TileId group, TabState state) {
    push_tile_id(state.tile);
    // Same name and id scope as the button below, so this is that button's id and can be compared
    // with the active id before the button exists.
    state.id = ImGui::GetID("##tab");
    ImGuiID active_id = ImGui::GetActiveID();
    // While another widget holds the mouse, the tab does not light up under the pointer.
    state.hovered = ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(state.min, state.max) &&
                    (active_id == 0 || active_id == state.id);
    // The behaviour draws first, so widgets of its own (a close button) take the pointer; the
    // tab's hit area below only gets what they leave, decided within this frame.
    TabResponse r = hooks_.tab_ui(state);
    if (r.close_requested) response_.request_close(state.tile);

    ImGui::SetCursorScreenPos(state.min);
    ImGui::InvisibleButton("##tab", {state.max.x - state.min.x, state.max.y - state.min.y},
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    // Reacts to the press, not the release, so the tab is already chosen when the same press turns
    // into a drag.
    if (ImGui::IsItemActivated() && ImGui::IsMouseClicked(0)) {
        // Compared before the two calls below, which would make the old state unreadable.
        if (!state.active || tree_.focused_tabs() != group) response_.layout_changed = true;
        (void)tree_.set_active(group, state.tile);
        (void)tree_.make_active(state.tile);
    }
    if (ImGui::IsItemActivated() && ImGui::IsMouseClicked(2) && state.closable) {
        response_.request_close(state.tile);
    }
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(0) && !memory_.drag &&
        !memory_.drag_cancelled) {
        // Measured from where the button went down, not from the present position, since ImGui
        // reports a drag only after the pointer has passed a threshold. The lifted tab thus stays
        // under the spot that was grabbed.
        ImVec2 grab{io_.MouseClickedPos[0].x - state.min.x, io_.MouseClickedPos[0].y - state.min.y};
        ImVec2 size{state.max.x - state.min.x, state.max.y - state.min.y};
        // The drag outlives this frame, so it gets its own copy of the title.
        memory_.drag =
            detail::TileMemory::TabDrag{state.tile, grab, size, std::string(state.title)};
    }
    if (hooks_.has_context_menu(state.tile)) {
        // Refers to the last submitted item, so it must follow the tab's button with no other item
        // in between.
        ImGui::OpenPopupOnItemClick("##tab_menu", ImGuiPopupFlags_MouseButtonRight);
        if (ImGui::BeginPopup("##tab_menu")) {
            hooks_.context_menu(state, response_);
            ImGui::EndPopup();
        }
    }
    ImGui::PopID();
}

void TileDrawer::draw_scroll_arrows(const TabBarLayout& bar, const TileRect& arrows,
                                    float& scroll) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    float half = std::round(arrows.width() * 0.5f);
    push_tile_id(bar.tabs);
    for (int side = 0; side < 2; ++side) {
        // The right arrow ends at the strip's own edge, so rounding half leaves no gap there.
        TileRect r{arrows.min_x + half * float(side), arrows.min_y,
                   side == 0 ? arrows.min_x + half : arrows.max_x, arrows.max_y};
        ImGui::SetCursorScreenPos(top_left(r));
        ImGui::InvisibleButton(side == 0 ? "##scroll_left" : "##scroll_right", size_of(r));
        bool active = ImGui::IsItemActive();
        if (active || ImGui::IsItemHovered()) {
            draw->AddRectFilled(
                top_left(r), bottom_right(r),
                ImGui::GetColorU32(active ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered));
        }
        // Scales with frame time: at 60 frames a second a held arrow moves 10 points a frame. The
        // press itself adds one step of 40, so a short click has a visible effect. draw_tab_bar
        // clamps the result.
        if (active) scroll += (side == 0 ? -1.0f : 1.0f) * ARROW_SPEED * io_.DeltaTime;
        if (ImGui::IsItemActivated()) scroll += side == 0 ? -WHEEL_STEP : WHEEL_STEP;
        float cx = (r.min_x + r.max_x) * 0.5f;
        float cy = (r.min_y + r.max_y) * 0.5f;
        float s = std::max(2.0f, std::round(r.height() * 0.18f));
        float dir = side == 0 ? -1.0f : 1.0f;
        // dir puts the tip on the side the arrow scrolls to and the base on the other; at a height
        // of 24, s is round(4.32) = 4.
        draw->AddTriangleFilled({cx + dir * s, cy}, {cx - dir * s, cy - s * 1.4f},
                                {cx - dir * s, cy + s * 1.4f}, ImGui::GetColorU32(ImGuiCol_Text));
    }
    ImGui::PopID();
}

void TileDrawer::draw_divider(const DividerLayout& divider) {
    if (divider.rect.width() <= 0.0f || divider.rect.height() <= 0.0f) return;
    push_tile_id(divider.container);
    // A grid can have a column and a row divider with the same index. The lowest bit tells them
    // apart: index 1 gives 3 for the vertical one and 2 for the horizontal one.
    ImGui::PushID(int(divider.index * 2 + (divider.vertical ? 1 : 0)));
    ImGui::SetCursorScreenPos(top_left(divider.rect));
    ImGui::InvisibleButton("##divider", size_of(divider.rect));
    bool hovered = ImGui::IsItemHovered();
    bool active = ImGui::IsItemActive();
    // The layout is rebuilt each frame, so a divider is recognised by container, index and
    // direction, not by address or position.
    auto same = [&](const DividerLayout& d) {
        return d.container == divider.container && d.index == divider.index &&
               d.vertical == divider.vertical;
    };
    if (ImGui::IsItemActivated())
        memory_.divider = detail::TileMemory::DividerDrag{divider, io_.MousePos};
    if (active && memory_.divider && same(memory_.divider->start)) {
        const auto& drag = *memory_.divider;
        float delta =
            divider.vertical ? io_.MousePos.x - drag.pointer.x : io_.MousePos.y - drag.pointer.y;
        if (delta != 0.0f && tree_.drag_divider(drag.start, delta, metrics_.min_size)) {
            response_.layout_changed = true;
        }
    }
    if (!active && memory_.divider && same(memory_.divider->start)) memory_.divider.reset();
    if (hovered || active) {
        ImGui::SetMouseCursor(divider.vertical ? ImGuiMouseCursor_ResizeEW
                                               : ImGuiMouseCursor_ResizeNS);
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // A hairline in the middle of the gap shows the split; the whole gap lights up to be grabbed.
    float mid_x = std::floor((divider.rect.min_x + divider.rect.max_x) * 0.5f);
    float mid_y = std::floor((divider.rect.min_y + divider.rect.max_y) * 0.5f);
    ImVec2 line_min =
        divider.vertical ? ImVec2{mid_x, divider.rect.min_y} : ImVec2{divider.rect.min_x, mid_y};
    ImVec2 line_max = divider.vertical ? ImVec2{mid_x + 1.0f, divider.rect.max_y}
                                       : ImVec2{divider.rect.max_x, mid_y + 1.0f};
    draw->AddRectFilled(line_min, line_max, ImGui::GetColorU32(ImGuiCol_Separator));
    if (hovered || active) {
        draw->AddRectFilled(
            top_left(divider.rect), bottom_right(divider.rect),
            ImGui::GetColorU32(active ? ImGuiCol_SeparatorActive : ImGuiCol_SeparatorHovered));
    }
    ImGui::PopID();
    ImGui::PopID();
}

// Requires a drag in progress, which update_drag checks first. Gives the insert position for a bar
// under the pointer and writes preview only when it returns a target.
std::optional<DropTarget> TileDrawer::tab_bar_target(ImVec2 pointer, TileId dragged,
                                                     TileRect& preview) const {
    const detail::TileMemory::TabDrag& drag = *memory_.drag;
    for (const TabBarLayout& bar : frame_.layout.tab_bars) {
        // Bars of the dragged tile itself or of groups inside it are skipped, as a tile cannot be
        // dropped into its own subtree.
        if (!bar.bar.contains(pointer.x, pointer.y) || tree_.is_within(bar.tabs, dragged)) continue;
        const Container* group = tree_.container(bar.tabs);
        size_t index = group->size();
        float x = bar.bar.min_x;
        bool placed = false;
        for (const TabSlot& slot : frame_.tabs) {
            if (slot.tabs != bar.tabs) continue;
            // The first slot whose middle lies right of the pointer marks the position. With slots
            // 0 to 100 and 100 to 200, a pointer at 130 inserts before the second; at 160 no slot
            // qualifies, so index stays at the group's size and x ends at 200.
            if (!placed && pointer.x < (slot.rect.min_x + slot.rect.max_x) * 0.5f) {
                // The index is looked up among all children, because hidden tabs have no slot but
                // still count in the list.
                index = *group->index_of(slot.tile);
                x = slot.rect.min_x;
                placed = true;
            }
            if (!placed) x = slot.rect.max_x;
        }
        preview = intersect({x, bar.bar.min_y, x + drag.size.x, bar.bar.max_y}, bar.bar);
        return DropTarget::tab_bar(bar.tabs, index);
    }
    return std::nullopt;
}

void TileDrawer::update_drag() {
    if (!memory_.drag) return;
    // Copied because memory_.drag is reset before the tile is moved.
    TileId dragged = memory_.drag->tile;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
        memory_.drag.reset();
        memory_.drag_cancelled = true;
        return;
    }
    ImVec2 pointer = io_.MousePos;
    TileRect preview;
    // Tab bars are tried first; the drop sites are asked only when no bar accepts the tile.
    std::optional<DropTarget> target = tab_bar_target(pointer, dragged, preview);
    if (!target) {
        target = tree_.zone_target(frame_.layout, pointer.x, pointer.y, dragged);
        if (target) {
            // The target names just a tile and a zone, so its site is looked up again for the
            // rectangle to highlight.
            for (const DropSite& site : frame_.layout.drop_sites) {
                if (site.tile == target->tile) preview = drop_preview_rect(site.rect, target->zone);
            }
        }
    }
    if (!io_.MouseDown[0]) {
        // Released: land on the target, or stay where it was when there is none.
        memory_.drag.reset();
        if (target && tree_.move_tile(dragged, *target)) {
            // Simplifying comes first because it may wrap the dropped pane in a new tab group or
            // remove the one around it. make_active then opens and focuses the groups that are
            // really left.
            tree_.simplify(options_);
            (void)tree_.make_active(dragged);
            response_.layout_changed = true;
        }
        return;
    }
    frame_.dragged = dragged;
    frame_.drop_target = target;
    if (target) frame_.drop_preview = preview;
    draw_drag_feedback(target ? &preview : nullptr);
}

void TileDrawer::draw_drag_feedback(const TileRect* preview) {
    // The foreground list lies above all windows, so pane contents, which are child windows,
    // cannot cover the lifted tab.
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    ImU32 color = to_im_color(hooks_.drag_preview_color());
    if (preview) draw->AddRectFilled(top_left(*preview), bottom_right(*preview), color);
    const auto& drag = *memory_.drag;
    ImVec2 min{io_.MousePos.x - drag.grab_offset.x, io_.MousePos.y - drag.grab_offset.y};
    ImVec2 max{min.x + drag.size.x, min.y + drag.size.y};
    draw->AddRectFilled(min, max, color);
    draw->AddRect(min, max, ImGui::GetColorU32(ImGuiCol_Border));
    std::string title = fit_text_with_ellipsis(drag.title, drag.size.x - 2.0f * TAB_PADDING);
    float text_y = min.y + (drag.size.y - ImGui::GetTextLineHeight()) * 0.5f;
    draw->AddText({min.x + TAB_PADDING, text_y}, ImGui::GetColorU32(ImGuiCol_Text), title.c_str());
}

}  // namespace

// --- Public helpers ----------------------------------------------------------------------

void TileResponse::request_close(TileId id) {
    // A tile may ask more than once in a frame, for example from its pane and its tab; it is
    // listed once, in order of the first request.
    if (std::find(close_requests.begin(), close_requests.end(), id) == close_requests.end()) {
        close_requests.push_back(id);
    }
}

const TabSlot* TileFrame::tab(TileId tile) const {
    for (const TabSlot& slot : tabs) {
        if (slot.tile == tile) return &slot;
    }
    return nullptr;
}

ImU32 to_im_color(Color32 c) { return IM_COL32(c.r, c.g, c.b, c.a); }

Color32 from_im_color(const ImVec4& c) {
    // Clamping first keeps values outside 0 to 1 from wrapping in the byte; 0.5 becomes 128.
    auto byte = [](float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return {byte(c.x), byte(c.y), byte(c.z), byte(c.w)};
}

// Returns the text unchanged if it fits, and an empty string if not even the ellipsis fits.
std::string fit_text_with_ellipsis(std::string_view text, float max_width) {
    const char* begin = text.data();
    if (ImGui::CalcTextSize(begin, begin + text.size()).x <= max_width) return std::string(text);
    ImFont* font = ImGui::GetFont();
    // Fonts without a glyph for the ellipsis character would draw a replacement, so three dots are
    // used there.
    std::string ellipsis = font && font->FindGlyphNoFallback(0x2026) ? ELLIPSIS : "...";
    float room = max_width - ImGui::CalcTextSize(ellipsis.c_str()).x;
    if (room < 0.0f) return {};

    // Longest prefix that ends on a character boundary and fits in front of the ellipsis.
    std::vector<size_t> cuts;
    for (size_t i = 1; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so a cut is allowed only in front
        // of other bytes.
        if ((uint8_t(text[i]) & 0xC0) != 0x80) cuts.push_back(i);
    }
    size_t low = 0;
    size_t high = cuts.size();
    while (low < high) {
        // low counts the cuts known to fit, and rounding up makes low = mid advance. With "abcdef"
        // at 10 points a letter and room 35, cuts are 1 to 5: mid 3 needs 30 and fits, mid 4 needs
        // 40 and does not, so the prefix is "abc".
        size_t mid = (low + high + 1) / 2;
        if (ImGui::CalcTextSize(begin, begin + cuts[mid - 1]).x <= room) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    std::string prefix(text.substr(0, low == 0 ? 0 : cuts[low - 1]));
    while (!prefix.empty() && prefix.back() == ' ') prefix.pop_back();
    return prefix + ellipsis;
}

// Counterpart of draw_default_tab: padding, title, and for closable tabs the gap and button. With
// a title of 50, height 24 and inner spacing 4 this is 50 + 16 + 14 + 4 = 84. A change to either
// function's spacing belongs in both, or titles get cut short.
float default_tab_width(const TabState& tab) {
    float width = ImGui::CalcTextSize(tab.title.data(), tab.title.data() + tab.title.size()).x +
                  2.0f * TAB_PADDING;
    if (tab.closable) {
        width += close_button_side(tab.max.y - tab.min.y) + ImGui::GetStyle().ItemInnerSpacing.x;
    }
    return width;
}

TabResponse draw_default_tab(const TabState& tab, const TabColors& colors) {
    TabResponse response;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    float height = tab.max.y - tab.min.y;
    // A tab being dragged loses its background and outline but keeps its title, so its old place
    // stays readable under the lifted copy.
    if (!tab.being_dragged) {
        draw->AddRectFilled(tab.min, tab.max, to_im_color(colors.background));
        if (colors.outline) draw->AddRect(tab.min, tab.max, to_im_color(*colors.outline));
    }
    float side = close_button_side(height);
    float text_end = tab.max.x - TAB_PADDING;
    if (tab.closable) text_end -= side + ImGui::GetStyle().ItemInnerSpacing.x;
    std::string title = fit_text_with_ellipsis(tab.title, text_end - tab.min.x - TAB_PADDING);
    float text_y = tab.min.y + std::round((height - ImGui::GetTextLineHeight()) * 0.5f);
    draw->AddText({tab.min.x + TAB_PADDING, text_y}, to_im_color(colors.text), title.c_str());
    if (!tab.closable) return response;

    ImVec2 min{tab.max.x - TAB_PADDING - side, tab.min.y + std::round((height - side) * 0.5f)};
    ImVec2 max{min.x + side, min.y + side};
    ImGui::SetCursorScreenPos(min);
    // The name is the same for all tabs, so the caller must have pushed an id per tile, as
    // draw_tab does before calling the tab hook.
    response.close_requested = ImGui::InvisibleButton("close_button", {side, side});
    bool hovered = ImGui::IsItemHovered();
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        draw->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_ButtonHovered), 3.0f);
    }
    // The cross appears just on the active or hovered tab, but the button above works regardless
    // of whether it is drawn.
    if (tab.active || tab.hovered || hovered) {
        float inset = std::round(side * 0.28f);
        ImU32 color = to_im_color(colors.text);
        draw->AddLine({min.x + inset, min.y + inset}, {max.x - inset, max.y - inset}, color, 1.5f);
        draw->AddLine({max.x - inset, min.y + inset}, {min.x + inset, max.y - inset}, color, 1.5f);
    }
    return response;
}

Color32 default_tab_bar_color() {
    return from_im_color(ImGui::GetStyleColorVec4(ImGuiCol_MenuBarBg));
}

Color32 default_tab_background(bool active) {
    return from_im_color(ImGui::GetStyleColorVec4(active ? ImGuiCol_TabActive : ImGuiCol_Tab));
}

Color32 default_drag_preview_color() {
    Color32 c = from_im_color(ImGui::GetStyleColorVec4(ImGuiCol_TabActive));
    // Partly transparent (100 of 255), so the tiles beneath the drop preview stay visible.
    c.a = 100;
    return c;
}

float default_tab_bar_height() { return std::round(ImGui::GetFrameHeight() + 4.0f); }

namespace detail {

// The drawer lives for this one call; state that has to last goes through memory.
TileResponse show_tiles(TileStructure& tree, TileMemory& memory, TileHooks& hooks) {
    return TileDrawer(tree, memory, hooks).run();
}

}  // namespace detail
}  // namespace trelvik
