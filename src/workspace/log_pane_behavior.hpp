#pragma once
// The log tabs of the workspace: LogPane holds a tab's view, and TabBehavior tells the tile
// layout how the tabs look (custom drawing with a close button, hover details, a context menu
// with "Close all" and "Close others") and how far the tab tree is simplified. GUI thread only.
#include <memory>
#include <string>
#include <string_view>

#include "app/app_view.hpp"
#include "ui/tiles.hpp"

namespace trelvik {

// A log tab; it owns its view (in practice a log view wrapper).
struct LogPane {
    std::unique_ptr<AppView> view;
};

// The geometry of one tab, from its title laid out in the button text style.
struct TabGeometry {
    std::string title;     // the title as drawn, cut with an ellipsis past MAX_TITLE_WIDTH
    ImVec2 title_size;     // its width w and height h
    float close_side = 0;  // side of the close button's square, h / 1.3; 0 without a button
    float width = 0;       // the whole tab's width
};

// Made for one frame's drawing, with the contexts the tabs' views are shown with.
// GUI thread only.
class TabBehavior : public TileBehavior<LogPane> {
public:
    static constexpr float MAX_TITLE_WIDTH = 200;
    static constexpr float TITLE_PADDING = 8;        // left and right of the title
    static constexpr float CLOSE_BUTTON_MARGIN = 8;  // between the close button and the tab's edge
    static constexpr float CLOSE_HOVER_GROW = 4;
    static constexpr float CLOSE_HOVER_ROUNDING = 4;
    static constexpr float PANE_MARGIN = 2;
    static constexpr float TOOLTIP_WIDTH = 600;
    static constexpr Color32 ACTIVE_TAB = Color32::rgb(0, 71, 128);
    // Red 35, green 71, blue 99 at alpha 128, given premultiplied.
    static constexpr Color32 DRAG_PREVIEW_PREMULTIPLIED{35, 71, 99, 128};
    static constexpr Color32 LIGHT_INACTIVE_TITLE = Color32::gray(41);

    TabBehavior(ui::UiContext& ui, AppCtx& ctx) : ui_(ui), ctx_(ctx) {}

    // The layout of a tab showing `title`; `closable` adds the close button's room.
    TabGeometry tab_geometry(std::string_view title, bool closable) const;
    // White on the active tab and in a dark style, gray 41 otherwise.
    static Color32 title_color(bool active, bool dark_style);
    // How the tab tree is simplified: no empty or one-child containers, every pane in a tab
    // group, no split nested in a split of the same direction.
    static SimplificationOptions tree_options();

    std::string tab_title(TileId tile, LogPane& pane) override;
    PaneResponse pane_ui(TileId tile, LogPane& pane) override;
    bool is_tab_closable(TileId tile, LogPane* pane) override;
    float tab_width(const TabState& tab, LogPane* pane) override;
    TabResponse tab_ui(const TabState& tab, LogPane* pane) override;
    bool has_tab_context_menu(TileId tile, LogPane* pane) override;
    void tab_context_menu(const TabState& tab, LogPane* pane, const TileStructure& tree,
                          TileResponse& response) override;
    Color32 tab_bar_color() override;
    Color32 tab_background_color(bool active) override;
    Color32 drag_preview_color() override;
    SimplificationOptions simplification_options() override;

private:
    void show_details(const TabState& tab, const LogPane& pane) const;
    // Draws the close button; true when it was clicked.
    bool close_button(const TabState& tab, const TabGeometry& geometry, ImU32 text_color) const;

    ui::UiContext& ui_;
    AppCtx& ctx_;
};

}  // namespace trelvik
