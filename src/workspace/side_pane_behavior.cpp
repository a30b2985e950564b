/*
 * Draws the side panel's panes by passing on to the view each one owns; a pane without a view has
 * an empty title and draws nothing.
 */
#include "workspace/side_pane_behavior.hpp"

#include "app/style.hpp"
#include "workspace/pane_frame.hpp"

namespace trelvik {

std::string SidePaneBehavior::tab_title(TileId, SidePane& pane) {
    return pane.view ? pane.view->title() : std::string();
}

PaneResponse SidePaneBehavior::pane_ui(TileId, SidePane& pane) {
    if (!pane.view) return {};
    show_in_frame("##side", PANE_MARGIN, [&] { pane.view->show(ui_, ctx_); });
    return {};
}

Color32 SidePaneBehavior::tab_bar_color() {
    const style::Palette& palette = style::palette(ui_);
    if (ui_.dark_mode()) return palette.extreme_bg;
    // The factor of 0.8 makes the light bar a shade darker than the panel.
    return scale_in_linear_space(palette.panel_fill, LIGHT_TAB_BAR_FACTOR);
}

}  // namespace trelvik
