/*
 * Lets a tile layout draw a log tab's panes by forwarding titles and content to the two stored
 * callbacks, and picks the tab bar's grey by theme.
 */
#include "workspace/content_pane_behavior.hpp"

#include "workspace/pane_frame.hpp"

namespace trelvik {
namespace {

constexpr Color32 DARK_TAB_BAR = Color32::gray(61);
constexpr Color32 LIGHT_TAB_BAR = Color32::gray(190);

}  // namespace

std::string ContentPaneBehavior::tab_title(TileId, ContentPane& pane) { return title_(pane); }

PaneResponse ContentPaneBehavior::pane_ui(TileId, ContentPane& pane) {
    show_in_frame("##content", PANE_MARGIN, [&] { draw_(pane); });
    return {};
}

Color32 ContentPaneBehavior::tab_bar_color() {
    return ui_.dark_mode() ? DARK_TAB_BAR : LIGHT_TAB_BAR;
}

}  // namespace trelvik
