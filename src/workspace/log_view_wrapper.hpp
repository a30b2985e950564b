#pragma once
// One log tab: the tab's open log, and its log view beside its facet view in a small tile tree
// of their own. A frame takes one snapshot of the log, draws both views with it, releases it
// and then carries out what the views asked for. GUI thread only.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_view.hpp"
#include "config/config.hpp"
#include "sources/file_source.hpp"
#include "sources/open_log.hpp"
#include "sources/store/store_query.hpp"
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

// The saved searches that start every new log: those marked default, in
// configuration order.
std::vector<SavedSearch> initial_searches(const AppConfig& config);

class LogViewWrapper : public AppView {
public:
    // A tab for a pod log (`Pods`) or a file (`File`), not yet loading anything.
    // Takes a view number and a subscription from `ctx`.
    LogViewWrapper(AppCtx& ctx, LogType log_type);

    // Follows the files at `paths` (at least one), merged by their lines' timestamps; a path
    // that cannot be opened shows why and is watched. Each processed batch asks `repaint` for
    // a frame. A file of `writer_ends` (standard input's spool) is followed until its writer
    // has finished and shows as ended then.
    void load_file_logs(const ui::RepaintHandle& repaint,
                        const std::vector<std::filesystem::path>& paths,
                        const std::vector<SavedSearch>& initial_searches, AppCtx& ctx,
                        WriterEnds writer_ends = {});
    void load_file_logs(const ui::RepaintHandle& repaint, const std::filesystem::path& path,
                        const std::vector<SavedSearch>& initial_searches, AppCtx& ctx) {
        load_file_logs(repaint, std::vector{path}, initial_searches, ctx);
    }
    // Opens the pods of `request` (an earlier log of the tab is closed once the new one is in
    // place).
    void load_pod_logs(const LoadPodsData& request, const ui::RepaintHandle& repaint,
                       const std::vector<SavedSearch>& initial_searches, AppCtx& ctx);
    // Opens the lines of the stored log store connection `connection` that `selection` covers;
    // the password is read and the server asked on the reader's thread, so a failure shows in
    // the tab's status.
    void load_store_log(const StoreConnectionConfig& connection,
                        const store::StoreSelection& selection, const ui::RepaintHandle& repaint,
                        const std::vector<SavedSearch>& initial_searches, AppCtx& ctx);
    // The pods of `request` join the tab's pod log with the tab's since value, its lines kept;
    // pods of a context the tab does not hold yet are shown as "<context>/<pod>", with every
    // other pod of the tab.
    void add_pods(const LoadPodsData& request, AppCtx& ctx);

    // Applies a custom column set to the tab: the log view's columns, the processor's column
    // extraction and the facet view's titles.
    void apply_column_config(const CustomColumnConfig& config);

    // Shows the facet pane exactly while the user has it open, then draws the tree.
    void show(ui::UiContext& ui, AppCtx& ctx) override;
    std::string title() const override { return log_view_.title(); }
    std::optional<std::string> details() const override { return log_view_.details(); }
    void on_close(AppCtx& ctx) override { log_view_.on_close(ctx); }

    LogView& log_view() { return log_view_; }
    const LogView& log_view() const { return log_view_; }
    FacetView& facet_view() { return facet_view_; }
    const FacetView& facet_view() const { return facet_view_; }
    // The tab's open log; null before one is opened.
    OpenLog* open_log() { return open_log_.get(); }
    bool facets_shown() const { return facets_shown_; }
    TileTree<ContentPane>& tree() { return tree_; }
    TileId facet_tile() const { return facet_tile_; }
    TileId log_tile() const { return log_tile_; }

private:
    // Installs a new open log; the earlier one is closed afterwards.
    void set_open_log(std::unique_ptr<OpenLog> log);
    void draw_pane(ui::UiContext& ui, AppCtx& ctx, ContentPane pane, const LogSnapshot* log,
                   LogViewResponse& response);

    TileTree<ContentPane> tree_{LOG_TAB_TREE_ID};
    LogView log_view_;
    FacetView facet_view_;
    std::unique_ptr<OpenLog> open_log_;
    bool facets_shown_ = false;
    TileId log_tile_{};
    TileId facet_tile_{};
};

}  // namespace trelvik
