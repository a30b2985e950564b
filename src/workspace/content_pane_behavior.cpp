#include "workspace/content_pane_behavior.hpp"

#include "base/log.hpp"
#include "workspace/pane_frame.hpp"

namespace trelvik {
namespace {

constexpr Color32 DARK_TAB_BAR = Color32::gray(61);
constexpr Color32 LIGHT_TAB_BAR = Color32::gray(190);

constexpr auto logger = logging::module_logger<"trelvik::content_pane_behavior">;

}  // namespace

std::string ContentPaneBehavior::tab_title(TileId, ContentPane& pane) {
    const auto view = pane.view.try_borrow();
    return view ? (*view)->title() : std::string();
}

PaneResponse ContentPaneBehavior::pane_ui(TileId tile, ContentPane& pane) {
    auto view = pane.view.try_borrow_mut();
    if (!view) {
        // Only possible if a view's own show() draws a tree holding itself.
        SPDLOG_LOGGER_WARN(logger(), "Pane {} is in use and is not drawn", tile.value);
        return {};
    }
    show_in_frame("##content", PANE_MARGIN, [&] { (*view)->show(ui_, ctx_); });
    return {};
}

Color32 ContentPaneBehavior::tab_bar_color() {
    return ui_.dark_mode() ? DARK_TAB_BAR : LIGHT_TAB_BAR;
}

}  // namespace trelvik
