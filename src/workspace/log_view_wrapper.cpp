#include "workspace/log_view_wrapper.hpp"

#include "sources/kube_svc.hpp"
#include "base/text.hpp"

namespace trelvik {

std::string file_log_title(const std::filesystem::path& path) {
    // The last component that names something: "logs/app.log/" is "app.log",
    // while a path that ends in ".." or is only a root has no name.
    for (auto it = path.end(); it != path.begin();) {
        const std::filesystem::path& part = *--it;
        const std::string& text = part.native();
        if (text.empty() || text == ".") continue;
        if (text == ".." || part == path.root_name() || part == path.root_directory()) break;
        return is_valid_utf8(text) ? text : "File";
    }
    return "File";
}

std::vector<SavedSearch> initial_searches(const AppConfig& config) {
    std::vector<SavedSearch> searches;
    for (const SavedSearch& search : config.saved_searches)
        if (search.is_default) searches.push_back(search);
    return searches;
}

LogViewWrapper::LogViewWrapper(AppCtx& ctx, LogType log_type) {
    auto [sender, receiver] = log_view_msg_channel();
    // The view number comes from the subscription id counter; subscribing takes
    // the next one.
    const uint64_t view_number = ctx.next_id();
    log_view_ = SharedCell<LogView>::make(log_type, ctx.subscribe_updates(), view_number,
                                          std::move(sender));
    facet_view_ = SharedCell<FacetView>::make(std::move(receiver));

    log_tile_ = tree_.insert_pane(ContentPane{SharedCell<AppView>(log_view_)});
    facet_tile_ = tree_.insert_pane(ContentPane{SharedCell<AppView>(facet_view_)});
    const Result<TileId> root = tree_.add_linear(LinearDir::Horizontal, {log_tile_, facet_tile_});
    (void)tree_.set_root(*root);
    (void)tree_.set_share(*root, log_tile_, LOG_VIEW_SHARE);
    tree_.set_visible(facet_tile_, false);
}

void LogViewWrapper::load_file_logs(const ui::RepaintHandle& repaint,
                                    const std::filesystem::path& path,
                                    const std::vector<SavedSearch>& initial_searches, AppCtx& ctx) {
    {
        auto view = log_view_.try_borrow_mut();
        if (!view) return;  // never while the view is being drawn
        (*view)->set_title(file_log_title(path));
        (*view)->set_log_stream_data(ctx.kube_svc->get_file_log_stream(
            path, initial_searches, [repaint] { repaint.request_repaint(); }));
    }
    adopt_search_svc();
}

void LogViewWrapper::load_k8s_logs(const LoadPodsData& request, const ui::RepaintHandle& repaint,
                                   const std::vector<SavedSearch>& initial_searches, AppCtx& ctx) {
    {
        auto view = log_view_.try_borrow_mut();
        if (!view) return;
        (*view)->load_k8s_logs(request, repaint, initial_searches, ctx);
    }
    adopt_search_svc();
}

void LogViewWrapper::adopt_search_svc() {
    auto view = log_view_.try_borrow();
    if (!view || !(*view)->log_stream_data()) return;
    search_svc_ = (*view)->log_stream_data()->search_svc;
    if (auto facets = facet_view_.try_borrow_mut()) (*facets)->set_search(search_svc_);
}

void LogViewWrapper::show(ui::UiContext& ui, AppCtx& ctx) {
    bool show_facets = false;
    if (search_svc_) show_facets = search_svc_->read()->show_facets;
    tree_.set_visible(facet_tile_, show_facets);
    ContentPaneBehavior behavior(ui, ctx);
    (void)tree_.show(behavior);
}

std::string LogViewWrapper::title() const {
    auto view = log_view_.try_borrow();
    return view ? (*view)->title() : std::string();
}

std::optional<std::string> LogViewWrapper::details() const {
    auto view = log_view_.try_borrow();
    return view ? (*view)->details() : std::nullopt;
}

}  // namespace trelvik
