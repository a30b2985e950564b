#pragma once
// The panes inside one log tab (the log view beside its facet view) and how they are drawn.
// GUI thread only.
#include <functional>
#include <string>
#include <utility>

#include "ui/tiles.hpp"
#include "ui/ui_context.hpp"

namespace trelvik {

// The two panes of a log tab: the log view and the facet view.
enum class ContentPane { Log, Facets };

// How the tile layout draws the panes of one log tab. Made by the tab for one frame's drawing,
// with the titles and the drawing of its panes: the tab draws each view with the frame's
// snapshot of its log. GUI thread only.
class ContentPaneBehavior : public TileBehavior<ContentPane> {
public:
    static constexpr float PANE_MARGIN = 4;
    using Title = std::function<std::string(ContentPane)>;
    using Draw = std::function<void(ContentPane)>;

    ContentPaneBehavior(ui::UiContext& ui, Title title, Draw draw)
        : ui_(ui), title_(std::move(title)), draw_(std::move(draw)) {}

    std::string tab_title(TileId tile, ContentPane& pane) override;
    PaneResponse pane_ui(TileId tile, ContentPane& pane) override;
    Color32 tab_bar_color() override;

private:
    ui::UiContext& ui_;
    Title title_;
    Draw draw_;
};

}  // namespace trelvik
