#pragma once
// One log tab: the log view beside its facet view in a small tile tree of their
// own, and the opening of the tab's log (a file, or the pods of a
// LoadPodsData). GUI thread only.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_view.hpp"
#include "config/config.hpp"
#include "processing/search_svc.hpp"
#include "ui/repaint.hpp"
#include "ui/tiles.hpp"
#include "workspace/content_pane_behavior.hpp"
#include "workspace/facet_view.hpp"
#include "workspace/log_view.hpp"

namespace trelvik {

// The id text of every tab's inner tree.
inline constexpr const char* LOG_TAB_TREE_ID = "sidebar";
// The log view's share of the tab's width; the facet pane has the default 1.0.
inline constexpr float LOG_VIEW_SHARE = 2.5f;

// The title of a file log: the path's last component, or "File" when it has
// none or it is not valid UTF-8.
std::string file_log_title(const std::filesystem::path& path);

// The saved searches that start every new log: those marked default, in
// configuration order.
std::vector<SavedSearch> initial_searches(const AppConfig& config);

class LogViewWrapper : public AppView {
public:
    // A tab for a pod log (`K8s`) or a file (`File`), not yet loading anything.
    // Takes a view number and a subscription from `ctx`.
    LogViewWrapper(AppCtx& ctx, LogType log_type);

    // Follows the file at `path` (a path that cannot be opened gives a tab
    // without lines); each processed batch asks `repaint` for a frame.
    void load_file_logs(const ui::RepaintHandle& repaint, const std::filesystem::path& path,
                        const std::vector<SavedSearch>& initial_searches, AppCtx& ctx);
    // Opens the pods of `request` in the log view.
    void load_k8s_logs(const LoadPodsData& request, const ui::RepaintHandle& repaint,
                       const std::vector<SavedSearch>& initial_searches, AppCtx& ctx);

    // Shows the facet pane exactly while the log's `show_facets` is set, then
    // draws the tree.
    void show(ui::UiContext& ui, AppCtx& ctx) override;
    std::string title() const override;
    std::optional<std::string> details() const override;

    const SharedCell<LogView>& log_view() const { return log_view_; }
    const SharedCell<FacetView>& facet_view() const { return facet_view_; }
    const SharedSearchSvc& search_svc() const { return search_svc_; }
    TileTree<ContentPane>& tree() { return tree_; }
    TileId facet_tile() const { return facet_tile_; }
    TileId log_tile() const { return log_tile_; }

private:
    // Hands the running log's search service to the wrapper and the facet view.
    void adopt_search_svc();

    TileTree<ContentPane> tree_{LOG_TAB_TREE_ID};
    SharedCell<LogView> log_view_;
    SharedCell<FacetView> facet_view_;
    SharedSearchSvc search_svc_;
    TileId log_tile_{};
    TileId facet_tile_{};
};

}  // namespace trelvik
