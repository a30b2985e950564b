#pragma once
// The side view titled "Context": the context selector, a Refresh button with the namespace
// filter, and the namespaces of the current context as checkboxes ("All" or namespaces, never
// both). Ticking makes the ticked rows AppCtx's namespace selection and publishes
// NamespacesSelected. GUI thread only.
#include <optional>
#include <string>
#include <vector>

#include "app/app_view.hpp"
#include "browse/cluster_selector.hpp"
#include "browse/browse_list.hpp"
#include "runtime/promise.hpp"
#include "runtime/stop_signal.hpp"

namespace trelvik {

class NamespaceListView : public AppView {
public:
    using Query = Promise<Result<std::vector<NamespaceData>>>;

    explicit NamespaceListView(Subscription subscription);

    void show(ui::UiContext& ui, AppCtx& ctx) override;
    std::string title() const override { return "Context"; }
    void on_close(AppCtx& ctx) override { ctx.unsubscribe(subscription_.id()); }

    // Shows the answer of `query` once it arrives, in place of the current one (a later answer
    // of an earlier query is then never shown).
    void show_query(Query query);
    void set_filter(std::string filter) { filter_ = std::move(filter); }

    const ClusterSelector& selector() const { return selector_; }
    const std::string& filter() const { return filter_; }
    // The ticked rows, as last published; none when nothing is ticked.
    const std::optional<std::vector<NamespaceData>>& selection() const { return selection_; }
    // The rows of the last answer; null while none has arrived, and after a failure.
    const std::vector<NamespaceData>* rows() const;
    bool loading() const { return query_ && !query_->is_ready(); }
    // Whether a query was started (it may have answered, or failed, since).
    bool has_query() const { return query_.has_value(); }

private:
    void show_content(ui::UiContext& ui, AppCtx& ctx);
    void load(AppCtx& ctx, const std::string& context);
    void draw_action_row(const ui::UiContext& ui, AppCtx& ctx);
    // Returns the index of the row whose checkbox changed, if any.
    std::optional<size_t> draw_list(ui::UiContext& ui, AppCtx& ctx);
    std::optional<size_t> draw_table(const ui::UiContext& ui, std::vector<NamespaceData>& rows);
    void update_selection(AppCtx& ctx, std::vector<NamespaceData>& rows, size_t changed);

    ClusterSelector selector_;
    std::string filter_;
    std::optional<Query> query_;
    StopSource query_stop_;  // stops the query under way when a new one replaces it
    unsigned long query_generation_ = 0;  // counts the queries started, for the name cache
    NameFilter names_;
    std::optional<std::vector<NamespaceData>> selection_;
    Subscription subscription_;
};

}  // namespace trelvik
