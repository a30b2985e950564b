#pragma once
// The side view titled "Pods": the pods of the selected namespaces in a filterable table (pod,
// status, restarts, age, namespace) sorted by any of its columns, with a checkbox per pod, the
// since field and the buttons that open the ticked pods' logs (LoadSelectedPods) or add them to
// the active pod tab (AddPodsToTab). GUI thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_view.hpp"
#include "browse/browse_list.hpp"
#include "runtime/promise.hpp"
#include "runtime/stop_signal.hpp"
#include "sources/pod_list_watch.hpp"

namespace trelvik {

// "1d 2h 3m": whole days (only from one day on), then hours and minutes within them, each only
// when not zero, joined by spaces; empty below a minute.
std::string format_duration(int64_t seconds);

// The seconds of a typed duration such as "1d 2h", "3h" or "2h 30m": days, hours and minutes as
// SINCE_REGEX finds them; a missing or unreadable part counts as 0, so any text gives a value.
int64_t parse_since(std::string_view text);

class PodListView : public AppView {
public:
    using Query = Promise<Result<std::vector<PodData>>>;
    enum class SortColumn { Pod, Age, Namespace, Status, Restarts };

    static constexpr int64_t DEFAULT_SINCE_SECONDS = 1800;
    static constexpr int64_t MIN_SINCE_SECONDS = 60;
    static constexpr int64_t MAX_SINCE_SECONDS = 2678400;  // 31 days
    static constexpr double SINCE_SECONDS_PER_POINT = 60;
    static constexpr float SINCE_FIELD_WIDTH = 90;
    static constexpr float HEADER_HEIGHT = 20;
    static constexpr const char* ADD_TO_CURRENT_TAB = "Add to current tab";
    static constexpr const char* FOLLOW_NEW_PODS = "Follow new pods";
    // The narrowest the pod filter box gets beside "Follow new pods".
    static constexpr float MIN_FILTER_WIDTH = 140;

    explicit PodListView(Subscription subscription);

    void show(ui::UiContext& ui, AppCtx& ctx) override;
    std::string title() const override { return "Pods"; }
    void on_close(AppCtx& ctx) override { ctx.unsubscribe(subscription_.id()); }

    // Shows the answer of `query` once it arrives, in place of the current one (a later answer
    // of an earlier query is then never shown).
    void show_query(Query query);
    // As typing in the filter box and clicking a column header would.
    void set_filter(std::string filter);
    void sort_by(SortColumn column, bool ascending);

    int64_t since_seconds() const { return since_seconds_; }
    const std::string& filter() const { return filter_; }
    // The pods "Load logs" would open; none while no pod is ticked.
    const std::optional<std::vector<PodData>>& chosen() const { return chosen_; }
    const std::optional<std::string>& error_message() const { return error_message_; }
    bool select_all() const { return select_all_; }
    bool manual_selection() const { return manual_selection_; }
    bool ascending() const { return ascending_; }
    // The pods of the last answer in server order; null while none is shown.
    const std::vector<PodData>* rows() const;
    // The indices into rows() of the pods shown, in display order, as the last frame drew them.
    const std::vector<size_t>& visible() const { return visible_; }
    bool loading() const { return query_ && !query_->is_ready(); }

private:
    void show_content(ui::UiContext& ui, AppCtx& ctx);
    void load(AppCtx& ctx);
    // Publishes the ticked pods: a new tab (LoadSelectedPods), or with `add_to_tab` the active
    // pod tab (AddPodsToTab).
    void open_logs(AppCtx& ctx, bool previous, bool add_to_tab = false);
    void draw_first_row(const ui::UiContext& ui, AppCtx& ctx);
    void draw_second_row(AppCtx& ctx);
    // The content below the rows; returns the list it showed, if any.
    std::vector<PodData>* draw_content(ui::UiContext& ui, AppCtx& ctx);
    void update_visible(std::vector<PodData>& pods);
    // For tests and diagnosis (TRELVIK_LOG=trace): the rows, each time they change.
    void log_rows(const std::vector<PodData>& pods);
    // Starts keeping the shown answer current, once it has come; applies the changes since.
    void keep_current(ui::UiContext& ui, AppCtx& ctx, std::vector<PodData>& pods);
    void draw_table(const ui::UiContext& ui, std::vector<PodData>& pods);
    void draw_header(SortColumn column, const char* label);
    void draw_pod_cell(PodData& pod);
    // The Status and Restarts cells, coloured by health, with the last end on hover.
    void draw_status_cells(const kube::PodStatus& status);

    std::string filter_;
    std::optional<std::vector<PodData>> chosen_;
    std::optional<std::string> error_message_;
    std::optional<Query> query_;
    StopSource query_stop_;  // stops the query under way when a new one replaces it
    std::unique_ptr<PodListWatch> watch_;  // keeps the shown answer current
    unsigned long watched_generation_ = 0;
    unsigned long query_generation_ = 0;  // counts the queries started
    Subscription subscription_;
    int64_t since_seconds_ = DEFAULT_SINCE_SECONDS;
    SortColumn sort_column_ = SortColumn::Pod;
    bool ascending_ = true;
    bool select_all_ = false;
    bool manual_selection_ = false;
    bool load_previous_logs_ = false;  // the icon button was the one pressed this frame

    // Per frame: whether the ticks changed and whether a row's own box was toggled.
    bool selection_changed_ = false;
    bool row_toggled_ = false;
    // The list the choice was last taken from: a new answer replaces the choice too.
    const std::vector<PodData>* chosen_from_ = nullptr;
    unsigned long chosen_generation_ = 0;

    unsigned long rows_generation_ = 0;  // counts the answers shown and the changes to them
    unsigned long logged_generation_ = 0;

    NameFilter names_;
    std::vector<size_t> visible_;
};

}  // namespace trelvik
