/*
 * Draws the workspace's tabs for the tile layout and answers its questions about them. One
 * calculation, tab_geometry, gives both the width the layout reserves and the sizes used for
 * drawing, so title and close button fit the tab. Nothing is closed here: a click on the button or
 * a context menu entry travels back in a response, and the owner of the tree removes the tiles
 * after drawing. Tabs of containers come through the same methods with a null pane and get no
 * button, details or menu.
 */
#include "workspace/log_pane_behavior.hpp"

#include <algorithm>
#include <cmath>

#include "app/style.hpp"
#include "base/log.hpp"
#include "ui/fonts.hpp"
#include "ui/icons.hpp"
#include "workspace/pane_frame.hpp"

namespace trelvik {
namespace {

constexpr auto logger = logging::module_logger<"trelvik::log_pane_behavior">;

constexpr float TAB_FILL_INSET = 0.5f;
// Title height divided by button side: a title 13 high gets a button of 10.
constexpr float CLOSE_BUTTON_RATIO = 1.3f;

// Undoes premultiplied alpha: ImGui blends straight alpha.
Color32 unpremultiply(Color32 c) {
    // Without alpha there is no colour to recover, and the division below would be by zero.
    if (c.a == 0) return {0, 0, 0, 0};
    auto channel = [&](uint8_t v) {
        // A red of 35 at alpha 128 becomes 35 * 255 / 128 = 69.7, rounded to 70. The min catches a
        // channel larger than its alpha, such as 200 at 128, which would give 398 and wrap in a
        // byte.
        return static_cast<uint8_t>(std::min(255L, std::lround(v * 255.0 / c.a)));
    };
    return {channel(c.r), channel(c.g), channel(c.b), c.a};
}

// Room taken right of the title: the close button, its margin and the item spacing.
float close_room(float side) {
    return TabBehavior::CLOSE_BUTTON_MARGIN + side + ImGui::GetStyle().ItemSpacing.x;
}

}  // namespace

TabGeometry TabBehavior::tab_geometry(std::string_view title, bool closable) const {
    // The title is measured in the font that tab_ui draws it with; in another font the reserved
    // width would not fit.
    ui::ScopedFont font(ui_.fonts(), ui::TextStyle::Button);
    TabGeometry g;
    g.title = fit_text_with_ellipsis(title, MAX_TITLE_WIDTH);
    g.title_size = ImGui::CalcTextSize(g.title.c_str());
    g.width = g.title_size.x + 2 * TITLE_PADDING;
    if (closable) {
        g.close_side = g.title_size.y / CLOSE_BUTTON_RATIO;
        // With an item spacing of 8, a title 100 wide and 13 high gives 100 + 16 = 116, and the
        // button adds 8 + 10 + 8, so the tab is 142 wide.
        g.width += close_room(g.close_side);
    }
    return g;
}

// The active tab's fill is the same dark blue in both styles, which is why its title is white even
// in the light one.
Color32 TabBehavior::title_color(bool active, bool dark_style) {
    return active || dark_style ? Color32::white() : LIGHT_INACTIVE_TITLE;
}

std::string TabBehavior::tab_title(TileId, LogPane& pane) {
    return pane.view ? pane.view->title() : std::string();
}

PaneResponse TabBehavior::pane_ui(TileId, LogPane& pane) {
    if (!pane.view) return {};
    show_in_frame("##log", PANE_MARGIN, [&] { pane.view->show(ui_, ctx_); });
    return {};
}

// Panes close with their button or a middle click; tabs of containers have no button.
bool TabBehavior::is_tab_closable(TileId, LogPane* pane) { return pane != nullptr; }

float TabBehavior::tab_width(const TabState& tab, LogPane* pane) {
    return tab_geometry(tab.title, pane != nullptr).width;
}

TabResponse TabBehavior::tab_ui(const TabState& tab, LogPane* pane) {
    const TabGeometry geometry = tab_geometry(tab.title, pane != nullptr);
    const ImU32 text_color = style::to_u32(title_color(tab.active, ui_.dark_mode()));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // No tooltip while the tab is dragged, where it would cover the place to drop it.
    if (pane && tab.hovered && !tab.being_dragged) show_details(tab, *pane);
    if (!tab.being_dragged) {
        draw->AddRectFilled(ImVec2(tab.min.x + TAB_FILL_INSET, tab.min.y + TAB_FILL_INSET),
                            ImVec2(tab.max.x - TAB_FILL_INSET, tab.max.y - TAB_FILL_INSET),
                            style::to_u32(tab_background_color(tab.active)));
    }

    TabResponse response;
    // Drawn after the fill, which would otherwise cover the button. A container's tab keeps the
    // default response.
    if (pane) response.close_requested = close_button(tab, geometry, text_color);

    // The title, centred in the tab left of the close button.
    const float text_right = pane ? tab.max.x - close_room(geometry.close_side) : tab.max.x;
    // In the 142 wide tab from above, starting at 0, text_right is 142 - 26 = 116. A title of 100
    // then starts at 8, which is TITLE_PADDING. If the tab is narrower than its content, the max
    // keeps the title at the left edge.
    const float room = text_right - tab.min.x;
    const float x = tab.min.x + std::max(0.0f, (room - geometry.title_size.x) / 2);
    const float y = (tab.min.y + tab.max.y - geometry.title_size.y) / 2;
    ui::ScopedFont font(ui_.fonts(), ui::TextStyle::Button);
    // Whole pixels keep the glyphs sharp.
    draw->AddText(ImVec2(std::round(x), std::round(y)), text_color, geometry.title.c_str());
    return response;
}

bool TabBehavior::close_button(const TabState& tab, const TabGeometry& geometry,
                               ImU32 text_color) const {
    const float side = geometry.close_side;
    // Measured from the tab's right edge: at 142 with a side of 10 the square runs from 124 to
    // 134, centred vertically.
    const ImVec2 min(tab.max.x - CLOSE_BUTTON_MARGIN - side, (tab.min.y + tab.max.y - side) / 2);
    const ImVec2 max(min.x + side, min.y + side);
    // The tab's id scope is active here, so this id is the tab's id combined with the name.
    ImGui::SetCursorScreenPos(min);
    // This item only takes the mouse; what is seen of the button is drawn by hand below.
    const bool clicked = ImGui::InvisibleButton("close_button", ImVec2(side, side));
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        // The highlight reaches past the square on all sides, so a side of 10 shows as 18, while
        // the area that takes clicks stays 10.
        draw->AddRectFilled(ImVec2(min.x - CLOSE_HOVER_GROW, min.y - CLOSE_HOVER_GROW),
                            ImVec2(max.x + CLOSE_HOVER_GROW, max.y + CLOSE_HOVER_GROW),
                            ImGui::GetColorU32(ImGuiCol_ButtonActive), CLOSE_HOVER_ROUNDING);
    }
    // On an inactive tab the cross appears only under the pointer, but its room is always
    // reserved, so the tab does not change width.
    if (tab.active || hovered) {
        ui::ScopedFont font(ui_.fonts(), ui::TextStyle::Button);
        const ImVec2 icon = ImGui::CalcTextSize(ui::icons::X);
        draw->AddText(ImVec2(std::round((min.x + max.x - icon.x) / 2),
                             std::round((min.y + max.y - icon.y) / 2)),
                      text_color, ui::icons::X);
    }
    if (clicked) SPDLOG_LOGGER_INFO(logger(), "Close tab: {}", tab.tile.value);
    return clicked;
}

void TabBehavior::show_details(const TabState&, const LogPane& pane) const {
    if (!pane.view) return;
    const std::optional<std::string> details = pane.view->details();
    // Checked before BeginTooltip, so a view without details shows no empty box.
    if (!details) return;
    ImGui::BeginTooltip();
    // The wrap position is a coordinate in the window, not a width, hence the cursor's x is added.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + TOOLTIP_WIDTH);
    ImGui::TextUnformatted(details->c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

bool TabBehavior::has_tab_context_menu(TileId, LogPane* pane) { return pane != nullptr; }

void TabBehavior::tab_context_menu(const TabState& tab, LogPane*, const TileStructure& tree,
                                   TileResponse& response) {
    if (ImGui::MenuItem("Close all")) {
        // Asks the tree for its panes, so tabs in other groups are included. Containers need no
        // request: simplifying removes them once they are empty.
        for (TileId id : tree.pane_ids()) response.request_close(id);
    }
    if (ImGui::MenuItem("Close others")) {
        for (TileId id : tree.pane_ids()) {
            if (id != tab.tile) response.request_close(id);
        }
    }
}

Color32 TabBehavior::tab_bar_color() { return style::palette(ui_).extreme_bg; }

Color32 TabBehavior::tab_background_color(bool active) {
    return active ? ACTIVE_TAB : Color32{0, 0, 0, 0};
}

Color32 TabBehavior::drag_preview_color() { return unpremultiply(DRAG_PREVIEW_PREMULTIPLIED); }

SimplificationOptions TabBehavior::simplification_options() { return tree_options(); }

// Static, so that LogMainView can simplify between frames by the same rules the layout gets from
// simplification_options.
SimplificationOptions TabBehavior::tree_options() {
    return {.prune_empty_tabs = true,
            .prune_empty_containers = true,
            .prune_single_child_tabs = true,
            .prune_single_child_containers = true,
            .all_panes_must_have_tabs = true,
            .join_nested_linear_containers = true};
}

}  // namespace trelvik
