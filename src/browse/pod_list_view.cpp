/*
 * Shows the pods of the selected namespaces as a table that can be filtered and sorted, and turns
 * ticked pods into a message asking for their logs. NamespacesSelected or Refresh starts a query;
 * once it has answered, a watch changes the rows in place. Each frame draws the controls, applies
 * watched changes, rebuilds visible_ as sorted indexes into the rows, draws the table and, if the
 * choice may have changed, copies the ticked rows into chosen_. The load buttons therefore act on
 * the choice left by an earlier frame.
 */
#include "browse/pod_list_view.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/style.hpp"
#include "app/util.hpp"
#include "base/log.hpp"
#include "base/regex.hpp"
#include "sources/kube_svc.hpp"
#include "ui/icons.hpp"
#include "ui/widgets.hpp"

namespace trelvik {
namespace {

constexpr auto logger = logging::module_logger<"trelvik::pod_list_view">;
// The rows as they change, at trace level, for tests and diagnosis.
constexpr auto rows_logger = logging::module_logger<"trelvik::pod_list_rows">;

constexpr int64_t SECONDS_PER_DAY = 86400;
constexpr int64_t SECONDS_PER_HOUR = 3600;
constexpr int64_t SECONDS_PER_MINUTE = 60;

// Each group may be missing, so text without a duration still matches and gives no groups. The
// units must come in the order days, hours, minutes: in "30m 1d" the days group takes the whole
// text, which group_value then reads as 0. Compiled once, on the first call.
const Regex& since_regex() {
    static const Regex SINCE_REGEX = [] {
        auto compiled =
            Regex::compile(R"((?P<days>\d.*d)?\s?(?P<hours>\d.*h)?\s?(?P<min>\d.*m)?)");
        if (!compiled) {
            std::fputs("Invalid regex\n", stderr);
            std::abort();
        }
        return std::move(*compiled);
    }();
    return SINCE_REGEX;
}

// A group's number: its text without the unit letter, as a signed 32-bit integer; 0 when the
// group is missing or the rest is not a number.
int64_t group_value(const Captures& captures, std::string_view text, const char* group,
                    char unit) {
    const std::optional<Match> match = captures.name(group);
    if (!match) return 0;
    std::string digits;
    for (const char c : match->in(text))
        if (c != unit) digits.push_back(c);
    std::string_view rest = digits;
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    int32_t value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // The whole text has to be a number in range: "1.5" stops at the dot and "2147483648"
    // overflows, so both give 0, and "+-5" is refused too. rest.empty() is tested before
    // digits.front(), which must not be called on an empty string.
    if (error != std::errc() || end != rest.data() + rest.size() || rest.empty() ||
        (digits.front() == '+' && rest.front() == '-'))
        return 0;
    return value;
}

struct StateLook {
    const char* glyph;
    Color32 color;
};

// The dot (a tick for a pod that ran to its end) in the colour of the pod's health.
StateLook look_of(const kube::PodStatus& status) {
    using kube::PodHealth;
    if (status.text == "Unknown") return {"?", Color32::rgb(160, 160, 160)};
    switch (status.health) {
        case PodHealth::Healthy: return {"\u23FA", Color32::rgb(86, 159, 95)};
        case PodHealth::Starting: return {"\u23FA", Color32::rgb(223, 216, 86)};
        case PodHealth::Failing: return {"\u23FA", Color32::rgb(233, 64, 64)};
        case PodHealth::Done: return {"\u2714", Color32::rgb(160, 160, 160)};
    }
    return {"?", Color32::rgb(160, 160, 160)};
}

// The restart count is a warning from the first restart on.
constexpr Color32 RESTARTS_COLOR = Color32::rgb(223, 160, 64);

// "CrashLoopBackOff, 7 restarts\nLast end of app: exit code 137 (OOMKilled) at ...".
std::string status_hover(const kube::PodStatus& status) {
    std::string text = status.text;
    if (status.restarts > 0)
        text += ", " + std::to_string(status.restarts) +
                (status.restarts == 1 ? " restart" : " restarts");
    if (status.last_end)
        text += "\nLast end of " + status.last_end->container + ": " +
                kube::describe_termination(status.last_end->termination);
    return text;
}

DateTime now_utc() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return DateTime::from_nanos(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

// Whole seconds from `from` to `to`, truncated toward zero.
int64_t seconds_between(const DateTime& from, const DateTime& to) {
    // The difference of the whole seconds is one too far from zero when the fractions point the
    // other way: from 10.9 s to 12.1 s secs differ by 2 and nanos by -0.8 s, which gives 1; the
    // reverse gives -2, corrected to -1.
    int64_t seconds = to.secs - from.secs;
    const int64_t nanos = int64_t(to.nanos) - int64_t(from.nanos);
    if (seconds > 0 && nanos < 0) --seconds;
    if (seconds < 0 && nanos > 0) ++seconds;
    return seconds;
}

// The order of the ascending sort; descending is its reverse, ties keeping the list order.
bool before(const PodData& a, const PodData& b, PodListView::SortColumn column) {
    // Each comparison is strict, so equal rows answer false both ways, as std::stable_sort
    // requires. For Restarts and Age "ascending" puts the larger value first: the most restarts,
    // the latest creation time.
    switch (column) {
        case PodListView::SortColumn::Pod: return a.name < b.name;
        case PodListView::SortColumn::Namespace: return a.pod_namespace < b.pod_namespace;
        case PodListView::SortColumn::Status: return a.status.text < b.status.text;
        case PodListView::SortColumn::Restarts: return a.status.restarts > b.status.restarts;
        case PodListView::SortColumn::Age:
            // Newest first; a pod without a creation time is the oldest.
            if (!a.created_at || !b.created_at) return a.created_at && !b.created_at;
            return *a.created_at > *b.created_at;
    }
    return false;
}

}  // namespace

// Seconds that do not fill a minute are dropped and zero parts left out: 93784 gives 1 day, 26
// total hours less 24, and 1563 minutes less 1560, so "1d 2h 3m". Anything under a minute and any
// negative duration give an empty text, so a pod created ahead of the local clock shows no age.
std::string format_duration(int64_t seconds) {
    const int64_t days = seconds / SECONDS_PER_DAY;
    const int64_t total_hours = seconds / SECONDS_PER_HOUR;
    const int64_t hours = total_hours - 24 * days;
    const int64_t minutes = seconds / SECONDS_PER_MINUTE - 60 * total_hours;
    std::string text;
    const auto add = [&text](int64_t value, char unit) {
        if (!text.empty()) text += ' ';
        text += std::to_string(value);
        text += unit;
    };
    if (seconds >= SECONDS_PER_DAY) add(days, 'd');
    if (hours > 0) add(hours, 'h');
    if (minutes > 0) add(minutes, 'm');
    return text;
}

// Reads what format_duration writes: "1d 2h 30m" is 86400 + 7200 + 1800 = 95400. Parts that are
// missing or unreadable count as 0, and so does an empty text.
int64_t parse_since(std::string_view text) {
    const std::optional<Captures> captures = since_regex().captures(text);
    if (!captures) return 0;
    // In 64 bits, so that a huge number of days gives a huge duration instead of wrapping
    // around to a small or negative one.
    return group_value(*captures, text, "days", 'd') * SECONDS_PER_DAY +
           group_value(*captures, text, "hours", 'h') * SECONDS_PER_HOUR +
           group_value(*captures, text, "min", 'm') * SECONDS_PER_MINUTE;
}

PodListView::PodListView(Subscription subscription) : subscription_(std::move(subscription)) {}

const std::vector<PodData>* PodListView::rows() const {
    if (!query_) return nullptr;
    const auto* result = query_->ready();
    return result && result->has_value() ? &**result : nullptr;
}

void PodListView::show(ui::UiContext& ui, AppCtx& ctx) {
    // Boxes and fields get an outline: the styles draw their frames in nearly the panel colour.
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, FRAME_BORDER);
    show_content(ui, ctx);
    ImGui::PopStyleVar();
}

void PodListView::show_content(ui::UiContext& ui, AppCtx& ctx) {
    if (auto message = subscription_.poll(); message && message->is<AppMsg::NamespacesSelected>())
        load(ctx);
    row_toggled_ = false;
    load_previous_logs_ = false;

    // Both rows come before the content, so that a click on the select-all box or an edit of the
    // filter reaches update_visible in the same frame.
    draw_first_row(ui, ctx);
    draw_second_row(ctx);
    ImGui::Separator();
    std::vector<PodData>* shown = draw_content(ui, ctx);

    // Toggling a single row ends "select all": the box is cleared, and manual mode keeps
    // update_visible from writing that cleared state over the other ticks on the next frame.
    if (row_toggled_) {
        select_all_ = false;
        manual_selection_ = true;
    }
    // A new answer (or none shown) replaces the choice as well, so that the load buttons never
    // open pods that are not ticked on screen.
    if (shown != chosen_from_ || query_generation_ != chosen_generation_) selection_changed_ = true;
    if (selection_changed_) {
        // The choice holds copies, so later changes of the rows do not reach into it. With nothing
        // ticked chosen_ becomes an empty optional, which is what disables the load buttons.
        std::vector<PodData> ticked;
        if (shown)
            for (const auto& pod : *shown)
                if (pod.selected) ticked.push_back(pod);
        chosen_ = ticked.empty() ? std::nullopt : std::optional(std::move(ticked));
        chosen_from_ = shown;
        chosen_generation_ = query_generation_;
        selection_changed_ = false;
    }
}

void PodListView::load(AppCtx& ctx) {
    // The query under way is for the old selection: it stops (a list the server pages without
    // end would otherwise go on), and with no namespace left there is nothing to wait for.
    query_stop_ = StopSource();
    if (!ctx.kube_ctx || !ctx.selected_namespaces || !ctx.kube_svc) {
        query_.reset();
        return;
    }
    show_query(ctx.kube_svc->get_pods(*ctx.kube_ctx, *ctx.selected_namespaces,
                                      ctx.proxy_config_ref(), query_stop_.token()));
}

// The query counter leads to a new watch and a new choice; the rows counter, which keep_current
// raises as well, makes the name cache and the trace line follow the rows.
void PodListView::show_query(Query query) {
    query_ = std::move(query);
    ++query_generation_;
    ++rows_generation_;
}

void PodListView::set_filter(std::string filter) {
    filter_ = std::move(filter);
    selection_changed_ = true;
}

void PodListView::sort_by(SortColumn column, bool ascending) {
    sort_column_ = column;
    ascending_ = ascending;
}

// Hands the chosen pods over in one message and then clears every tick, even when no message is
// sent because nothing is chosen or no context is set. `previous` travels with the pods whether or
// not they join an open tab.
void PodListView::open_logs(AppCtx& ctx, bool previous, bool add_to_tab) {
    std::optional<std::vector<PodData>> pods = std::move(chosen_);
    // A moved-from optional still counts as holding a value, so it has to be reset by hand.
    chosen_.reset();
    if (pods && ctx.kube_ctx) {
        LoadPodsData load{std::move(*pods), since_seconds_, *ctx.kube_ctx, previous,
                          ctx.config->follow_new_pods.value_or(true)};
        // Pods of a followed workload that this list has not shown join the log at once.
        if (load.follow_new_pods && rows())
            for (const auto& pod : *rows()) load.listed_pods[pod.pod_namespace].insert(pod.name);
        if (add_to_tab)
            ctx.publish(AppMsg::AddPodsToTab{std::move(load)});
        else
            ctx.publish(AppMsg::LoadSelectedPods{std::move(load)});
    }
    // chosen_ is empty by now, so the ticks go too; otherwise rows would look chosen beside
    // disabled buttons.
    select_all_ = false;
    if (query_)
        if (auto* result = query_->ready(); result && result->has_value())
            for (auto& pod : **result) pod.selected = false;
}

// The controls wrap onto a further row where the panel is too narrow for them: none is cut.
void PodListView::draw_first_row(const ui::UiContext& ui, AppCtx& ctx) {
    ui::ToolbarRow row;
    const auto button_width = [](const char* text) {
        return ImGui::CalcTextSize(text, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
    };
    if (util::icon_button(ui, row, ui::icons::ARROWS_CLOCKWISE, "Refresh", false)) {
        // draw_content shows a failure message ahead of everything else, so the new answer could
        // not appear without this reset.
        error_message_.reset();
        load(ctx);
    }
    row.place(SINCE_FIELD_WIDTH);
    // The value is kept in seconds but shown and typed as a duration: 93600 appears as "1d 2h",
    // and typing that gives 93600 back. The parser never reports a failure, so unreadable text
    // counts as 0.
    const ui::DragValueOptions since_field{
        SINCE_SECONDS_PER_POINT, MIN_SINCE_SECONDS, MAX_SINCE_SECONDS, format_duration,
        [](std::string_view text) { return std::optional(parse_since(text)); }};
    ui::drag_value("##since", since_seconds_, since_field, SINCE_FIELD_WIDTH);
    util::hover_text("The duration since logs should be loaded");

    ImGui::BeginDisabled(!chosen_);
    row.place(button_width("Load logs"));
    const bool load = ImGui::Button("Load logs");
    row.place(button_width(ADD_TO_CURRENT_TAB));
    const bool add = ImGui::Button(ADD_TO_CURRENT_TAB);
    util::hover_text("The pods join the active pod tab, with its since value");
    load_previous_logs_ = util::icon_button(ui, row, ui::icons::TRAY, "Load previous logs", false);
    ImGui::EndDisabled();
    if (load || add || load_previous_logs_) open_logs(ctx, load_previous_logs_, add);
}

// The filter box takes the room that "Follow new pods" leaves, down to a minimum; below it, the
// box keeps the row and the checkbox goes under it.
void PodListView::draw_second_row(AppCtx& ctx) {
    // Leaving manual mode lets update_visible write the box's new state to every row that passes
    // the filter, so unticking the box clears ticks set one by one as well.
    if (ui::table_checkbox("##select_all", &select_all_)) {
        manual_selection_ = false;
        selection_changed_ = true;
    }
    util::hover_text("Select all pods");
    ImGui::SameLine();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float follow_width =
        ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + ImGui::CalcTextSize(FOLLOW_NEW_PODS).x;
    const float avail = ImGui::GetContentRegionAvail().x;
    // With 300 available, a checkbox of 130 and a spacing of 8, the filter box would get 162; the
    // two share the row if MIN_FILTER_WIDTH is no more than that.
    const bool beside = avail - follow_width - style.ItemSpacing.x >= MIN_FILTER_WIDTH;
    ImGui::SetNextItemWidth(beside ? avail - follow_width - style.ItemSpacing.x : avail);
    if (ImGui::InputTextWithHint("##pod_filter", "Filter pods", &filter_)) selection_changed_ = true;

    if (beside) ImGui::SameLine();
    // An unset option counts as on. It is written only after a click, so merely showing the
    // default does not put it into the configuration.
    bool follow = ctx.config->follow_new_pods.value_or(true);
    if (ImGui::Checkbox(FOLLOW_NEW_PODS, &follow)) ctx.config->follow_new_pods = follow;
    util::hover_text("New pods of the chosen pods' workloads join the log while it is open");
}

// Returns the rows once an answer is there, even if the filter hides them all. Null in the other
// states makes show_content drop the choice.
std::vector<PodData>* PodListView::draw_content(ui::UiContext& ui, AppCtx& ctx) {
    if (error_message_) {
        ImGui::TextUnformatted(error_message_->c_str());
        return nullptr;
    }
    if (!ctx.selected_namespaces) {
        ImGui::TextUnformatted("No namespace selected");
        return nullptr;
    }
    if (!query_) return nullptr;
    auto* result = query_->ready();
    if (!result) {
        ui::spinner(ui);
        return nullptr;
    }
    if (!result->has_value()) {
        // Kept in a member so that later frames return at the top: the failure is logged once
        // while its text stays on screen.
        error_message_ = "Failed to load pods";
        SPDLOG_LOGGER_ERROR(logger(), "Failed to load pods: {}", result->error().to_string());
        ImGui::TextUnformatted(error_message_->c_str());
        return nullptr;
    }
    std::vector<PodData>& pods = **result;
    // The order matters: the watch may add or remove rows, and visible_ holds indexes into them,
    // so it is rebuilt after the changes are in and before the table reads it.
    keep_current(ui, ctx, pods);
    log_rows(pods);
    update_visible(pods);
    if (pods.empty()) {
        empty_list_label("No pods in the selected namespaces");
    } else if (visible_.empty()) {
        empty_list_label("No pod matches the filter");
    } else {
        draw_table(ui, pods);
    }
    return &pods;
}

void PodListView::keep_current(ui::UiContext& ui, AppCtx& ctx, std::vector<PodData>& pods) {
    // Holds on the first frame that has the rows of a new query. The old watch is dropped before
    // anything else, so that changes meant for the previous rows are not applied to these.
    if (watched_generation_ != query_generation_) {
        watched_generation_ = query_generation_;
        watch_.reset();
        if (ctx.kube_svc && ctx.kube_ctx && ctx.selected_namespaces)
            watch_ = ctx.kube_svc->watch_pods(*ctx.kube_ctx, *ctx.selected_namespaces,
                                              ctx.proxy_config_ref(),
                                              [repaint = ui.repaint_handle()] {
                                                  repaint.request_repaint();
                                              });
    }
    if (!watch_ || !apply_pod_list_changes(pods, watch_->take())) return;
    // One pod may have replaced another with the count unchanged; then only the new generation
    // makes the name cache rebuild.
    ++rows_generation_;
    // The ticks stay; the choice is taken again from the rows as they are now.
    selection_changed_ = true;
}

void PodListView::log_rows(const std::vector<PodData>& pods) {
    // Writes one line for each state of the rows, such as "web-1 Running 0, web-2 Pending 3". The
    // generation is noted before the level is tested, so switching trace on later shows nothing
    // until the next change.
    if (logged_generation_ == rows_generation_) return;
    logged_generation_ = rows_generation_;
    if (!rows_logger()->should_log(spdlog::level::trace)) return;
    std::string rows;
    for (const auto& pod : pods)
        rows += (rows.empty() ? "" : ", ") + pod.name + " " + pod.status.text + " " +
                std::to_string(pod.status.restarts);
    SPDLOG_LOGGER_TRACE(rows_logger(), "Pod list: {} pods: {}", pods.size(), rows);
}

void PodListView::update_visible(std::vector<PodData>& pods) {
    names_.update(rows_generation_, pods.size(), [&](size_t i) { return pods[i].name; });
    const std::string lowered_filter = to_lower_ascii(filter_);
    visible_.clear();
    for (size_t i = 0; i < pods.size(); ++i) {
        if (!names_.matches(i, lowered_filter)) {
            pods[i].selected = false;  // hidden pods are never chosen
            continue;
        }
        // Outside manual mode the state of the select-all box is written on every frame, so a pod
        // the watch adds while the box is ticked becomes ticked too.
        if (!manual_selection_) pods[i].selected = select_all_;
        visible_.push_back(i);
    }
    const SortColumn column = sort_column_;
    // Descending swaps the arguments instead of negating the result, which would order equal rows
    // both ways and break the sort. For restarts of 3, 0, 3 the ascending order is 0, 2, 1 and the
    // descending one 1, 0, 2: the equal pods stay in list order.
    if (ascending_) {
        std::stable_sort(visible_.begin(), visible_.end(), [&](size_t a, size_t b) {
            return before(pods[a], pods[b], column);
        });
    } else {
        std::stable_sort(visible_.begin(), visible_.end(), [&](size_t a, size_t b) {
            return before(pods[b], pods[a], column);
        });
    }
}

void PodListView::draw_table(const ui::UiContext& ui, std::vector<PodData>& pods) {
    const float row_height = util::get_row_height(ui);
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(style.CellPadding.x, 0));
    // A checkbox as high as a row, so that every row has the same height.
    ImGui::PushStyleVar(
        ImGuiStyleVar_FramePadding,
        ImVec2(style.FramePadding.x, std::max(0.0f, (row_height - ImGui::GetFontSize()) / 2)));
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY |
                                      ImGuiTableFlags_Resizable | ImGuiTableFlags_BordersInnerV;
    if (ImGui::BeginTable("##pods", 5, flags)) {
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn("Pod", ImGuiTableColumnFlags_WidthFixed, 190);
        ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 105);
        ImGui::TableSetupColumn("Restarts", ImGuiTableColumnFlags_WidthFixed, 55);
        ImGui::TableSetupColumn("Age", ImGuiTableColumnFlags_WidthFixed, 60);
        ImGui::TableSetupColumn("Namespace", ImGuiTableColumnFlags_WidthFixed, 85);

        ImGui::TableNextRow(ImGuiTableRowFlags_Headers, HEADER_HEIGHT);
        ImGui::TableSetColumnIndex(0);
        draw_header(SortColumn::Pod, "Pod");
        ImGui::TableSetColumnIndex(1);
        draw_header(SortColumn::Status, "Status");
        ImGui::TableSetColumnIndex(2);
        draw_header(SortColumn::Restarts, "Restarts");
        ImGui::TableSetColumnIndex(3);
        draw_header(SortColumn::Age, "Age");
        ImGui::TableSetColumnIndex(4);
        draw_header(SortColumn::Namespace, "Namespace");

        // Taken once, so that the ages in a frame are all measured from the same moment.
        const DateTime now = now_utc();
        ImGuiListClipper clipper;
        // Only the rows in view are drawn; the clipper places them by row_height, so a row of
        // another height would upset the scrolling.
        clipper.Begin(static_cast<int>(visible_.size()), row_height);
        while (clipper.Step()) {
            for (int n = clipper.DisplayStart; n < clipper.DisplayEnd; ++n) {
                PodData& pod = pods[visible_[static_cast<size_t>(n)]];
                ImGui::TableNextRow(ImGuiTableRowFlags_None, row_height);
                // The checkboxes all carry the label "##pod", so the row number has to tell them
                // apart.
                ImGui::PushID(n);
                ImGui::TableSetColumnIndex(0);
                draw_pod_cell(pod);
                ImGui::TableSetColumnIndex(1);
                // Fills column 1 and moves on to column 2 itself, which is why the next index set
                // here is 3.
                draw_status_cells(pod.status);
                ImGui::TableSetColumnIndex(3);
                if (pod.created_at) {
                    const std::string age = format_duration(seconds_between(*pod.created_at, now));
                    ImGui::TextUnformatted(age.c_str());
                }
                ImGui::TableSetColumnIndex(4);
                ImGui::TextUnformatted(pod.pod_namespace.c_str());
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    // Both pushes came before BeginTable, so they are undone even when it returned false.
    ImGui::PopStyleVar(2);
}

void PodListView::draw_header(SortColumn column, const char* label) {
    const std::string id = std::string(label) + "##sort";
    // Limited to the text, so that the arrow fits beside it and a click elsewhere in the cell does
    // not sort.
    const ImVec2 size = ImGui::CalcTextSize(label);
    if (ImGui::Selectable(id.c_str(), false, ImGuiSelectableFlags_None, size)) {
        if (column == sort_column_) {
            ascending_ = !ascending_;
        } else {
            sort_column_ = column;
            ascending_ = true;
        }
    }
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (column != sort_column_) return;
    ImGui::SameLine(0, 4);
    ImGui::TextUnformatted(ascending_ ? ui::icons::ARROW_DOWN : ui::icons::ARROW_UP);
}

void PodListView::draw_status_cells(const kube::PodStatus& status) {
    const std::string hover = status_hover(status);
    ImGui::PushStyleColor(ImGuiCol_Text, style::to_u32(look_of(status).color));
    ImGui::TextUnformatted(status.text.c_str());
    ImGui::PopStyleColor();
    util::hover_text(hover.c_str());
    ImGui::TableSetColumnIndex(2);
    const std::string restarts = std::to_string(status.restarts);
    // Pushed and popped under the same condition, since ImGui's style stack has to stay balanced.
    if (status.restarts > 0) ImGui::PushStyleColor(ImGuiCol_Text, style::to_u32(RESTARTS_COLOR));
    ImGui::TextUnformatted(restarts.c_str());
    if (status.restarts > 0) ImGui::PopStyleColor();
    util::hover_text(hover.c_str());
}

void PodListView::draw_pod_cell(PodData& pod) {
    const StateLook look = look_of(pod.status);
    const std::string hover = status_hover(pod.status);
    bool toggled = ui::table_checkbox("##pod", &pod.selected);
    util::hover_text(hover.c_str());
    // The glyph and the name are part of the checkbox's label: a click on them toggles it too.
    ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
    ImGui::PushStyleColor(ImGuiCol_Text, style::to_u32(look.color));
    ImGui::TextUnformatted(look.glyph);
    ImGui::PopStyleColor();
    util::hover_text(hover.c_str());
    // IsItemClicked speaks of the item drawn last, so the glyph is asked about before the name is
    // drawn.
    bool label_clicked = ImGui::IsItemClicked();
    ImGui::SameLine(0, 2);
    ImGui::TextUnformatted(pod.name.c_str());
    label_clicked = label_clicked || ImGui::IsItemClicked();
    if (label_clicked) {
        pod.selected = !pod.selected;
        toggled = true;
    }
    // Only flags are set here: show_content reads them after the table is drawn, then switches to
    // manual mode and copies the ticked rows.
    if (toggled) {
        selection_changed_ = true;
        row_toggled_ = true;
    }
}

}  // namespace trelvik
