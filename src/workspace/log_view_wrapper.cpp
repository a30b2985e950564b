/*
 * Fills one log tab. Each loader builds a request and a LogSetup, has the log opened and passes it
 * to `set_open_log`, which swaps it in and resets the facet view. After that `show` works frame by
 * frame: both panes are drawn through the tile tree, and the log pane leaves a response that is
 * acted on once drawing is over. `open_log_` is null until a loader has run, so the methods
 * outside the loaders check it before use. A toggle of the facet pane is noted at the end of a
 * frame and takes effect in the next.
 */
#include "workspace/log_view_wrapper.hpp"

#include "sources/kube_svc.hpp"
#include "sources/pod_source.hpp"
#include "sources/store/store_connection.hpp"
#include "sources/store_log.hpp"

namespace trelvik {

// The searches are copied, so a later edit of the saved list does not change what was returned.
std::vector<SavedSearch> initial_searches(const AppConfig& config) {
    std::vector<SavedSearch> searches;
    for (const SavedSearch& search : config.saved_searches)
        if (search.is_default) searches.push_back(search);
    return searches;
}

// The view number comes from the subscription id counter; subscribing takes the next one.
LogViewWrapper::LogViewWrapper(AppCtx& ctx, LogType log_type)
    : log_view_(log_type, ctx.subscribe_updates(), ctx.next_id()) {
    log_tile_ = tree_.insert_pane(ContentPane::Log);
    facet_tile_ = tree_.insert_pane(ContentPane::Facets);
    // The panes go in first because the row is made from their ids. With the facet pane at its
    // default of 1.0, the log pane takes 2.5 of 3.5 parts, about 71 % of the width.
    const Result<TileId> root = tree_.add_linear(LinearDir::Horizontal, {log_tile_, facet_tile_});
    (void)tree_.set_root(*root);
    (void)tree_.set_share(*root, log_tile_, LOG_VIEW_SHARE);
    // Agrees with `facets_shown_`, which starts false; `show` sets the visibility anew in each
    // frame.
    tree_.set_visible(facet_tile_, false);
}

void LogViewWrapper::load_file_logs(const ui::RepaintHandle& repaint,
                                    const std::vector<std::filesystem::path>& paths,
                                    const std::vector<SavedSearch>& initial_searches, AppCtx& ctx,
                                    WriterEnds writer_ends) {
    LogSetup setup;
    setup.initial_searches = initial_searches;
    setup.writer_ends = std::move(writer_ends);
    // The handle is captured by value, so the callback does not depend on the caller's reference
    // staying alive.
    setup.notify = [repaint] { repaint.request_repaint(); };
    set_open_log(ctx.kube_svc->open_log(FileLogRequest{paths}, std::move(setup)));
    // The title can be read only once `set_open_log` has put the log in place. With several paths
    // the tab is named after the first source alone.
    log_view_.set_title(open_log_->sources().front()->title());
}

void LogViewWrapper::load_pod_logs(const LoadPodsData& request, const ui::RepaintHandle& repaint,
                                   const std::vector<SavedSearch>& initial_searches, AppCtx& ctx) {
    // The log view gets the request itself, where the other loaders give it a title; `add_pods`
    // later asks the log view for the tab's since value.
    log_view_.set_pods(request);
    LogSetup setup;
    setup.initial_searches = initial_searches;
    setup.notify = [repaint] { repaint.request_repaint(); };
    set_open_log(
        ctx.kube_svc->open_log(PodLogRequest{request, ctx.proxy_config_ref()}, std::move(setup)));
}

void LogViewWrapper::load_store_log(const StoreConnectionConfig& connection,
                                    const store::StoreSelection& selection,
                                    const ui::RepaintHandle& repaint,
                                    const std::vector<SavedSearch>& initial_searches,
                                    AppCtx& ctx) {
    StoreLogRequest request;
    request.http = ctx.kube_svc->kube_environment().http;
    request.name = connection.name;
    request.table = {connection.database, connection.table};
    request.columns = store::ColumnMapping(connection.columns.begin(), connection.columns.end());
    request.selection = selection;
    // Holds a copy of the connection, because it is called later on the reader's thread, when the
    // caller's reference may be gone.
    request.connect = [connection] { return store::client_connection(connection); };
    LogSetup setup;
    setup.initial_searches = initial_searches;
    setup.notify = [repaint] { repaint.request_repaint(); };
    set_open_log(open_store_log(ctx.kube_svc->runtime(), std::move(request), std::move(setup)));
    log_view_.set_title(open_log_->sources().front()->title());
}

void LogViewWrapper::add_pods(const LoadPodsData& request, AppCtx& ctx) {
    const PodSource* pods = open_log_ ? open_log_->find_source<PodSource>() : nullptr;
    // Pods can join only a log that has a pod source; with no log open, or one of another kind,
    // the request is dropped.
    if (!pods) return;
    LoadPodsData added = request;
    // Only the since value is overridden; the rest of the request stays as asked.
    if (const auto& first = log_view_.load_pods_data()) added.since_seconds = first->since_seconds;
    // Counted before the pods join, to be compared with the count afterwards. When pods of context
    // B join a tab that holds only A, it goes from 1 to 2 and the facet view's pods are qualified
    // with A, the front context. A third context finds them qualified already, so nothing is
    // renamed again.
    const size_t contexts = pods->contexts().size();
    const Status started = ctx.kube_svc->add_pods(*open_log_, added, ctx.proxy_config_ref());
    // Returns before either view is touched, so both keep matching the log as it was.
    if (!started) {
        ctx.toasts.error("Failed to add the pods: " + started.error().to_string());
        return;
    }
    // The facet view's checked pods are renamed as the processor renames its own.
    if (contexts == 1 && pods->contexts().size() == 2)
        facet_view_.qualify_pods(pods->contexts().front());
    log_view_.add_pods(added, pods->contexts().size());
}

void LogViewWrapper::set_open_log(std::unique_ptr<OpenLog> log) {
    // The earlier log closes when `previous` goes, after the new one is in place.
    std::unique_ptr<OpenLog> previous = std::exchange(open_log_, std::move(log));
    // What the facet view holds belongs to the earlier log, so it starts afresh while `previous`
    // is still alive.
    facet_view_.reset_log();
}

void LogViewWrapper::apply_column_config(const CustomColumnConfig& config) {
    // Null before a log is opened; the log view is given the columns either way, and the facet
    // titles follow only when it returns names.
    LogCommands* commands = open_log_ ? &open_log_->commands() : nullptr;
    if (auto applied = log_view_.apply_column_config(config, commands))
        facet_view_.set_column_names(*applied);
}

void LogViewWrapper::show(ui::UiContext& ui, AppCtx& ctx) {
    // Without an open log the facet pane stays hidden, even when the user has it switched on.
    tree_.set_visible(facet_tile_, facets_shown_ && open_log_);
    // Declared outside the block so that it outlives the snapshot; `draw_pane` fills it when the
    // log pane is drawn.
    LogViewResponse response;
    {
        std::optional<LogSnapshot> snapshot;
        if (open_log_) snapshot.emplace(open_log_->snapshot());
        // Points into `snapshot` and so is valid only within this block. It is null without a log,
        // and the log view is drawn all the same.
        const LogSnapshot* log = snapshot ? &*snapshot : nullptr;
        ContentPaneBehavior behavior(
            ui, [this](ContentPane pane) {
                return pane == ContentPane::Log ? log_view_.title() : facet_view_.title();
            },
            [&](ContentPane pane) { draw_pane(ui, ctx, pane, log, response); });
        (void)tree_.show(behavior);
    }
    // The snapshot is gone: the requests that need the log's locks or a modal dialog run now.
    if (response.toggle_facets) facets_shown_ = !facets_shown_;
    if (response.applied_columns) facet_view_.set_column_names(*response.applied_columns);
    if (open_log_) log_view_.carry_out(response.requests, open_log_->commands());
}

void LogViewWrapper::draw_pane(ui::UiContext& ui, AppCtx& ctx, ContentPane pane,
                               const LogSnapshot* log, LogViewResponse& response) {
    LogCommands* commands = open_log_ ? &open_log_->commands() : nullptr;
    if (pane == ContentPane::Log) {
        response = log_view_.show(ui, ctx, log, commands, facets_shown_);
        return;
    }
    // The facet view has no part in `response`: it is handed the commands directly and is drawn
    // only when there is a log.
    if (log && commands) facet_view_.show(ui, *log, *commands);
}

}  // namespace trelvik
