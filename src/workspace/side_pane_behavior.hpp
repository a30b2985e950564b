#pragma once
// The panes of the side panel (the namespace list above the pod list) and how the tile layout
// draws them. GUI thread only.
#include <memory>
#include <string>

#include "app/app_view.hpp"
#include "ui/tiles.hpp"

namespace trelvik {

// A pane of the side panel; it owns its view.
struct SidePane {
    std::unique_ptr<AppView> view;
};

// The side tree's id text.
inline constexpr const char* SIDE_TREE_ID = "sidebar";

// Made for one frame's drawing, with the contexts the views are shown with. GUI thread only.
class SidePaneBehavior : public TileBehavior<SidePane> {
public:
    static constexpr float PANE_MARGIN = 4;
    static constexpr float LIGHT_TAB_BAR_FACTOR = 0.8f;

    SidePaneBehavior(ui::UiContext& ui, AppCtx& ctx) : ui_(ui), ctx_(ctx) {}

    std::string tab_title(TileId tile, SidePane& pane) override;
    PaneResponse pane_ui(TileId tile, SidePane& pane) override;
    Color32 tab_bar_color() override;

private:
    ui::UiContext& ui_;
    AppCtx& ctx_;
};

}  // namespace trelvik
