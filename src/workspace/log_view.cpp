/*
 * Draws one log view per frame: its toolbar, timeline, notices, line table and windows, from a
 * snapshot of the log. `show` reads the input first, then draws. It sends some changes through the
 * `LogCommands` it is given and leaves the toolbar's other wishes in the response, for `carry_out`
 * to turn into commands. Most of the methods meet in a few fields: `follow_` keeps the table at
 * the log's end until a jump turns it off, `pending_row_action_` carries a click in a side window
 * to the table, and `columns_` has a working copy in `chooser_columns_` that must change along
 * with it. The free functions at the top build tab titles from pod names.
 */
#include "workspace/log_view.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "app/style.hpp"
#include "app/util.hpp"
#include "base/log.hpp"
#include "processing/log_processor.hpp"
#include "ui/icons.hpp"
#include "ui/input.hpp"
#include "ui/reorderable_list.hpp"
#include "ui/widgets.hpp"
#include "workspace/components/level_marks.hpp"
#include "workspace/timeline_view.hpp"

namespace trelvik {
namespace {

using util::centred_text;
using util::hover_text;
using util::icon_button;

constexpr auto logger = logging::module_logger<"trelvik::log_view">;

// The search box's text selection background while it is drawn.
constexpr Color32 SEARCH_SELECTION_DARK = Color32::rgb(80, 80, 80);
constexpr Color32 SEARCH_SELECTION_LIGHT = Color32::rgb(210, 210, 210);
// Used twice, to reserve the box's room in the toolbar row and to set the item's width; the two
// must agree or the next buttons are misplaced.
constexpr float SEARCH_BOX_WIDTH = 250;
constexpr float SPINNER_RADIUS = 12;

// Pod names split at every "-".
std::vector<std::string_view> split_dashes(std::string_view name) {
    // The parts are views into `name`, so they last only as long as its text does. There is at
    // least one part: a name without a dash comes back whole, and "a--b" gives an empty part in
    // the middle.
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t dash = name.find('-', start);
        parts.push_back(name.substr(start, dash == std::string_view::npos ? dash : dash - start));
        if (dash == std::string_view::npos) return parts;
        start = dash + 1;
    }
}

// Shortens a pod name to its leading parts and its last one, dropping the last but one:
// "my-api-7d9f-x2k" splits into four parts and becomes "my-api (x2k)". A name of fewer than three
// parts has nothing to drop and is kept as it is.
std::string pod_text(std::string_view name) {
    const std::vector<std::string_view> parts = split_dashes(name);
    if (parts.size() < 3) return std::string(name);
    std::string text;
    for (size_t i = 0; i + 2 < parts.size(); ++i) {
        if (i > 0) text += '-';
        text += parts[i];
    }
    text += " (";
    text += parts.back();
    text += ')';
    return text;
}

// The chooser's list over the definitions of `columns` that `listed` accepts:
// one row per definition, with a drag handle and a checkbox bound to its
// `visible` flag. Returns whether a row moved or a checkbox changed.
template <class Listed>
bool edit_column_order(const char* id, std::vector<ColumnDef>& columns, const Listed& listed) {
    // The list numbers only the rows it shows, while a move has to be made in the full vector.
    // With columns A, H, B, C and H not listed, `shown` is {0, 2, 3}, so a drag from row 2 to row
    // 0 becomes the move 3 to 0.
    std::vector<size_t> shown;  // list row -> index in `columns`
    for (size_t i = 0; i < columns.size(); ++i)
        if (listed(columns[i])) shown.push_back(i);
    bool toggled = false;
    const std::optional<ui::ListMove> move =
        ui::reorderable_list(id, shown.size(), [&](size_t row) {
            ColumnDef& def = columns[shown[row]];
            // The row number in the id keeps the checkboxes of two columns with the same title
            // apart.
            ImGui::PushID(int(row));
            // `|=` rather than `=`, or a later unchanged row would wipe out the change of an
            // earlier one.
            toggled |= ImGui::Checkbox(def.title.c_str(), &def.visible);
            ImGui::PopID();
        });
    // Moved only after the list is drawn, because the row callback reads `columns` through the
    // indices in `shown`.
    if (move) ui::apply_move(columns, ui::ListMove{shown[move->from], shown[move->to]});
    return toggled || move.has_value();
}

}  // namespace

// Joins the short names of all the pods, as in "api (x2k) / db (p9q)"; no pods give an empty
// title.
std::string pod_log_title(const std::vector<PodData>& pods) {
    std::string title;
    for (const PodData& pod : pods) {
        if (!title.empty()) title += " / ";
        title += pod_text(pod.name);
    }
    return title;
}

// Across two or more contexts only the first pod is named and the rest are counted: three pods in
// two contexts read "api (x2k) +2, 2 clusters". With fewer contexts, or no pods, the full list is
// used.
std::string pod_log_title(const std::vector<PodData>& pods, size_t contexts) {
    if (contexts < 2 || pods.empty()) return pod_log_title(pods);
    std::string title = pod_text(pods.front().name);
    if (pods.size() > 1) title += " +" + std::to_string(pods.size() - 1);
    return title + ", " + std::to_string(contexts) + " clusters";
}

LogView::LogView(LogType log_type, Subscription subscription, uint64_t view_number)
    : detail_view_(log_type),
      columns_(default_columns(true)),
      hidden_columns_(hidden_columns()),
      subscription_(std::move(subscription)),
      view_number_(view_number),
      log_type_(log_type) {
    // Each view's windows are its own, also when two views show side by side.
    bookmarks_.window_id = "bookmarks_" + std::to_string(view_number);
    // The view number also goes into the search box's and the column editor's ids, so two views
    // that are open together need different numbers.
    detail_view_.window_id = "log_details_" + std::to_string(view_number);
}

std::string LogView::search_box_id() const { return "search_box_" + std::to_string(view_number_); }

// A file log answers with its title. A pod log has no details until `set_pods` has stored a
// request.
std::optional<std::string> LogView::details() const {
    if (log_type_ == LogType::File) return title_;
    if (!load_pods_data_) return std::nullopt;
    // Tooltips are plain text: the pod and container lines are indented with blanks. Pods
    // added later follow, under their context when it is another.
    std::string text;
    // These point into the stored requests, which do not change during this call. They let a
    // heading be written only where it differs from the one before: two pods of one namespace
    // share its line.
    const std::string* previous_context = nullptr;
    const std::string* previous_namespace = nullptr;
    const auto list = [&](const LoadPodsData& request) {
        if (!previous_context || *previous_context != request.kube_context) {
            text += request.kube_context + "\n";
            // A new context starts its namespaces over, so a namespace of the same name is written
            // again beneath it instead of being taken as already told.
            previous_namespace = nullptr;
        }
        previous_context = &request.kube_context;
        for (const PodData& pod : request.pods) {
            if (!previous_namespace || *previous_namespace != pod.pod_namespace)
                text += pod.pod_namespace + "\n";
            previous_namespace = &pod.pod_namespace;
            text += "  \u2630 " + pod.name + "\n";
            for (const std::string& container : pod.containers)
                text += "      \u26ED " + container + "\n";
        }
    };
    list(*load_pods_data_);
    for (const LoadPodsData& added : added_pods_) list(added);
    return text;
}

// Ends this view's bus subscription, by the id of the subscription the constructor took over.
void LogView::on_close(AppCtx& ctx) {
    SPDLOG_LOGGER_INFO(logger(), "Closing log view");
    ctx.unsubscribe(subscription_.id());
}

// Starts the view's pods afresh: requests added earlier are dropped, and the title names only the
// pods of this request.
void LogView::set_pods(const LoadPodsData& request) {
    load_pods_data_ = request;
    added_pods_.clear();
    title_ = pod_log_title(request.pods);
}

// On a view without pods this acts as `set_pods`, and `contexts` is then not used. Otherwise the
// request is kept apart from the first one, so that `details` can put its pods under their own
// context.
void LogView::add_pods(const LoadPodsData& request, size_t contexts) {
    if (!load_pods_data_) {
        set_pods(request);
        return;
    }
    added_pods_.push_back(request);
    // The title is rebuilt from all the requests, the first one leading, since with several
    // contexts it names only the first pod.
    std::vector<PodData> pods = load_pods_data_->pods;
    for (const LoadPodsData& added : added_pods_)
        pods.insert(pods.end(), added.pods.begin(), added.pods.end());
    title_ = pod_log_title(pods, contexts);
}

// --- Frame ---------------------------------------------------------------------------------------

LogViewResponse LogView::show(ui::UiContext& ui, AppCtx& ctx, const LogSnapshot* log,
                              LogCommands* commands, bool facets_shown) {
    LogViewResponse response;
    // The save dialog's window is GTK's: the run loop pumps its events and draws a frame when it
    // is answered, which this takes.
    (void)save_log_data_view_.poll();
    // Scrolling by hand ends following. The pointer has to be over this view, so that the wheel
    // over another view leaves this one following.
    if (ImGui::GetIO().MouseWheel != 0 && util::ui_under_pointer()) follow_ = false;
    (void)subscription_.poll();  // the log view acts on no application message
    // Drawn before the table, so that a click in the bookmarks or findings window is carried out
    // in this same frame.
    if (log && commands) show_line_windows(ui, ctx, *log, *commands);
    const ColumnEditorResponse edited = column_editor_.show_window(
        ui, ctx, "custom_columns_" + std::to_string(view_number_));
    // Without commands `apply_column_config` changes nothing and returns no configuration.
    if (edited.apply) response.applied_columns = apply_column_config(*edited.apply, commands);
    stream_status_view_.refresh(log ? log->streams() : std::vector<StreamStatusEntry>{},
                                log && log_type_ == LogType::Pods);
    stream_status_view_.show_window(ui, view_number_);
    // Keys go to the view under the pointer, so of two views side by side only one reacts. This
    // runs before the table is drawn and therefore works with the visible rows of the last frame
    // that drew it.
    if (util::ui_under_pointer()) handle_keyboard(log);

    if (!log || !commands) {
        ImGui::TextUnformatted("Please select a pod");
        focus_search_box_ = false;  // there is no search box to focus
        return response;
    }
    show_running(ui, ctx, *log, *commands, facets_shown, response);
    return response;
}

// The bookmarks and findings windows. A click in one of their tables is carried out on the log
// table later in the frame; a search they asked to keep goes into the configuration.
void LogView::show_line_windows(const ui::UiContext& ui, AppCtx& ctx, const LogSnapshot& log,
                                LogCommands& commands) {
    // A bookmark action wins over one from the findings when both come in one frame. When neither
    // comes, an action still pending is left in place.
    std::optional<RowAction> action = bookmarks_.show_window(ui, columns_, &log.shown());
    FindingsResponse findings = findings_view_.show_windows(ui, log, commands, columns_);
    if (!action) action = std::move(findings.row_action);
    if (action) pending_row_action_ = std::move(action);
    if (!findings.saved_search) return;
    ctx.config->saved_searches.push_back(std::move(*findings.saved_search));
    ctx.toasts.info(ADDED_TO_SAVED_SEARCHES);
}

namespace {

// Takes a typed character out of this frame's input, when it was typed: the keys of a pager
// ("/", "n", "g") read what the layout types, whatever key and Shift state types it.
bool take_typed(ImWchar character) {
    // Only the first match is erased, and the loop ends there, since erasing shifts the characters
    // behind it. Whoever asks later in the frame no longer finds the character, so one keystroke
    // acts once.
    ImVector<ImWchar>& typed = ImGui::GetIO().InputQueueCharacters;
    for (int i = 0; i < typed.Size; ++i) {
        if (typed[i] != character) continue;
        typed.erase(typed.Data + i);
        return true;
    }
    return false;
}

}  // namespace

void LogView::handle_keyboard(const LogSnapshot* log) {
    if (ui::consume_shortcut(ui::Modifier::Ctrl, SDLK_f)) focus_search_box_ = true;
    // Zero without a log, which makes the tests for rows below the view fail.
    const size_t row_count = log ? log->shown().size() : 0;
    const auto pressed = [](SDL_Scancode key) { return ImGui::IsKeyPressed(key); };
    const size_t first = first_visible_row_;
    const size_t last = last_visible_row_;
    // The last visible row is asked for, not the one after it, so the page turn keeps one row of
    // overlap. Nothing happens when the view already reaches the last row.
    if (pressed(SDL_SCANCODE_PAGEDOWN) && last + 1 < row_count) request_scroll(last);
    // Goes back by the height of the view: with rows 100 to 130 visible, 2 * 100 - 130 asks for
    // row 70. With rows 20 to 50 the result would fall below zero, which an unsigned row number
    // cannot hold, so row 0 is asked for.
    if (pressed(SDL_SCANCODE_PAGEUP) && first < last)
        request_scroll(first < last - first ? 0 : 2 * first - last);
    if (pressed(SDL_SCANCODE_DOWN) && last + 1 < row_count) request_scroll(first + 1);
    if (pressed(SDL_SCANCODE_UP) && first > 0) request_scroll(first - 1);
    // Home and End, with Ctrl or without: the first and the last line; End follows the log.
    if (pressed(SDL_SCANCODE_HOME)) request_scroll(0);
    if (pressed(SDL_SCANCODE_END)) follow_end();
    // The keys of a pager, while no text field takes the typing.
    if (ImGui::GetIO().WantTextInput) return;
    if (take_typed('/')) focus_search_box_ = true;
    if (take_typed('g')) request_scroll(0);
    if (take_typed('G')) follow_end();
    // The finding keys need the log's searches; the scroll keys above only leave a request with
    // the table.
    if (!log) return;
    if (take_typed('n')) jump_to_finding(*log, true);
    if (take_typed('N')) jump_to_finding(*log, false);
}

// Forgetting the cursor makes the next jump between findings start from the edge of the view
// again.
void LogView::follow_end() {
    follow_ = true;
    search_cursor_.reset();
}

// Steps through the findings of the search added last. With rows 40 to 60 in view and findings at
// 10, 45 and 70, "n" goes to 45 and then to 70, and a first "N" goes to 45. The jump does not wrap
// around: past the last finding the view stays and `follow_` keeps its value.
void LogView::jump_to_finding(const LogSnapshot& log, bool forward) {
    if (log.searches().empty()) return;
    const std::vector<LogDataRef>* findings = log.findings_of(log.searches().back()->id());
    if (!findings) return;
    // From the finding jumped to last while it is in view, else from the view's top (forward)
    // or bottom (backward).
    const bool cursor_in_view = search_cursor_ && *search_cursor_ >= first_visible_row_ &&
                                *search_cursor_ <= last_visible_row_;
    // Signed on purpose: one row before a view that starts at row 0 is -1, so a finding on row 0
    // itself still counts as beyond it.
    const int64_t from = cursor_in_view ? int64_t(*search_cursor_)
                         : forward      ? int64_t(first_visible_row_) - 1
                                        : int64_t(last_visible_row_) + 1;
    // The nearest row beyond `from` is searched for over all the findings, so their order does not
    // matter. Forward that is the smallest such row, backward the largest.
    std::optional<size_t> best;
    for (const LogDataRef& line : *findings) {
        const std::optional<size_t> row = log.shown().row_of(*line);
        // A finding on a line that filters hide has no row to scroll to and is passed over.
        if (!row) continue;
        const bool beyond = forward ? int64_t(*row) > from : int64_t(*row) < from;
        if (beyond && (!best || (forward ? *row < *best : *row > *best))) best = row;
    }
    if (!best) return;
    search_cursor_ = best;
    table_.scroll_to(*best, true);
    follow_ = false;
}

void LogView::draw_timeline(ui::UiContext& ui, const LogSnapshot& log) {
    ImGui::Dummy(ImVec2(0, 4));
    // A value comes back only in a frame where a point in the timeline was picked.
    const std::optional<DateTime> picked = timeline_view::show(ui, log.timeline());
    if (!picked) return;
    const Minute minute = minute_of(*picked);
    const std::optional<size_t> row = timeline_view::first_row_of_minute(log.shown(), minute);
    SPDLOG_LOGGER_DEBUG(logger(), "Picked {} in the timeline: row {}",
                        format_utc(*picked, "%Y-%m-%dT%H:%M:00Z"),
                        row ? std::to_string(*row + 1) : std::string("none"));
    // No shown row belongs to that minute, for instance because filters hide its lines; the view
    // then stays where it is.
    if (!row) return;
    table_.scroll_to(*row, true);
    follow_ = false;
}

// Turns the Timestamp column on once, when the caller has seen that the file's timeline has
// minutes. From then on the flag leaves the column to the user, who can hide it without having it
// come back in the next frame.
void LogView::show_file_timestamps() {
    if (log_type_ != LogType::File || timestamp_column_settled_) return;
    timestamp_column_settled_ = true;
    const auto show_in = [](std::vector<ColumnDef>& columns) {
        for (ColumnDef& def : columns)
            if (def.column == LogColumn::timestamp()) def.visible = true;
    };
    show_in(columns_);
    // The chooser's copy later replaces `columns_` as a whole, so a change made only in `columns_`
    // would be lost at the next edit in the chooser.
    if (chooser_columns_) show_in(*chooser_columns_);
}

void LogView::show_source_columns(const std::vector<StreamStatusEntry>& streams) {
    if (log_type_ != LogType::Pods || source_columns_settled_) return;
    // Called in each frame with lines to draw or wait for, so the streams are looked at again only
    // when their number has changed.
    if (streams.size() == source_columns_streams_) return;
    source_columns_streams_ = streams.size();
    const SourceColumns shown = source_columns(streams);
    // Columns are only ever turned on here: one that was shown for an earlier set of streams stays
    // when the streams become fewer.
    const auto show_in = [&shown](std::vector<ColumnDef>& columns) {
        for (ColumnDef& def : columns) {
            if (def.column == LogColumn::custom("Pod") && shown.pod) def.visible = true;
            if (def.column == LogColumn::custom("Container") && shown.container)
                def.visible = true;
        }
    };
    show_in(columns_);
    if (chooser_columns_) show_in(*chooser_columns_);
    if (shown.pod || shown.container)
        SPDLOG_LOGGER_DEBUG(logger(), "Source columns shown:{}{}", shown.pod ? " Pod" : "",
                            shown.container ? " Container" : "");
}

// Decides which source columns tell the lines apart. Pod is needed with more than one pod, and
// Container as soon as one pod has two containers. Streams api/app and api/proxy give Container
// alone; api/app and db/app give Pod alone.
SourceColumns source_columns(const std::vector<StreamStatusEntry>& streams) {
    // The context is part of the key, so pods of the same name in two clusters count as two. The
    // set folds repeated entries of one container into one.
    std::map<std::pair<std::string, std::string>, std::set<std::string>> containers;
    for (const auto& stream : streams)
        containers[{stream.context, stream.pod}].insert(stream.container);
    SourceColumns shown;
    shown.pod = containers.size() > 1;
    for (const auto& [pod, names] : containers)
        shown.container = shown.container || names.size() > 1;
    return shown;
}

// Adds the level column, already visible, the first time the log has level facets. It happens once
// per view, and not at all after the user has arranged the columns or applied a set.
void LogView::show_levels() {
    if (level_column_settled_) return;
    level_column_settled_ = true;
    // After the Timestamp column, or before Content when there is none.
    const auto add_to = [](std::vector<ColumnDef>& columns) {
        const LogColumn level = LogColumn::custom(std::string(LEVEL_COLUMN));
        // A column list may already hold the level column; a second one would show the same values
        // twice.
        if (std::ranges::any_of(columns, [&](const ColumnDef& def) { return def.column == level; }))
            return;
        auto at = std::ranges::find_if(columns, [](const ColumnDef& def) {
            return def.column == LogColumn::timestamp();
        });
        // Without a Timestamp or a Content column `at` stays at the end, and the level column is
        // appended.
        if (at != columns.end())
            ++at;
        else
            at = std::ranges::find_if(columns, [](const ColumnDef& def) {
                return def.column == LogColumn::content();
            });
        ColumnDef def = ColumnDef::level();
        def.visible = true;
        columns.insert(at, std::move(def));
    };
    add_to(columns_);
    if (chooser_columns_) add_to(*chooser_columns_);
    table_.reset_columns();
}

void LogView::jump_to_level(const LogList& shown) {
    // Returns before the shortcuts are consumed, since there is no row to jump to.
    if (shown.empty()) return;
    // Ctrl+E: the next error or warning, Ctrl+Shift+E: the one before (the search box keeps
    // plain letters).
    bool forward = ui::consume_shortcut(ui::Modifier::Ctrl, SDLK_e);
    const bool back = !forward && ui::consume_shortcut(ui::Modifier::CtrlShift, SDLK_e);
    if (!forward && !back) return;
    // Starting from the row that the last jump made flash lets repeated presses step from one line
    // to the next. Once the flash is over, the top of the view is the starting point.
    const size_t from = table_.flashing_row().value_or(first_visible_row_);
    const std::optional<size_t> row = next_row_at_level(shown, from, forward, Level::Warn);
    SPDLOG_LOGGER_DEBUG(logger(), "{} error or warning: row {}", forward ? "Next" : "Previous",
                        row ? std::to_string(*row + 1) : std::string("none"));
    if (!row) return;
    table_.scroll_to(*row, true);
    follow_ = false;
}

// A request to scroll has to end following, or the table would be taken back to the log's end as
// lines arrive.
void LogView::request_scroll(size_t row) {
    table_.scroll_to(row, false);
    follow_ = false;
}

void LogView::show_running(ui::UiContext& ui, AppCtx& ctx, const LogSnapshot& log,
                           LogCommands& commands, bool facets_shown,
                           LogViewResponse& response) {
    // Gathered once from the snapshot, so that the toolbar and the checks below decide by the same
    // state in this frame.
    ToolbarState state;
    state.facets_shown = facets_shown;
    state.has_facets = !log.facets().empty();
    state.has_searches = !log.searches().empty();
    state.has_exclude_filters = !log.exclude_filters().empty();
    state.has_minutes = !log.timeline().minutes.empty();
    // The column changes come before the toolbar and the table, so that both already use the new
    // columns in this frame.
    if (state.has_minutes) show_file_timestamps();
    show_source_columns(log.streams());
    if (log.facets().counts.contains(LEVEL_COLUMN)) show_levels();
    const LogList& shown = log.shown();
    if (util::ui_under_pointer()) jump_to_level(shown);

    detail_view_.show(ui, shown);  // rebuilds its text from the list when its options change
    // Turned off ahead of the toolbar, so that its follow button is already drawn as off. This
    // holds even when the line turns out not to be shown; `apply_row_action` does the scrolling
    // later.
    if (pending_row_action_ && std::holds_alternative<ShowInLog>(*pending_row_action_))
        follow_ = false;
    show_toolbar(ui, ctx, log, commands, state, response);
    // A chosen column set is applied here, before the table is drawn. The other column action,
    // editing a set, waits for `carry_out`.
    if (const auto* apply = response.requests.column_action
                                ? std::get_if<ApplyColumnSet>(&*response.requests.column_action)
                                : nullptr)
        response.applied_columns = apply_column_config(apply->config, &commands);
    // Fetched before the check for an empty list, so that a file's failure is toasted even when it
    // has no lines to show.
    const std::vector<FileNotice> notices = file_notices(ctx, log);
    if (shown.empty()) {
        // A line asked for from the bookmarks or findings is not here (the log was cleared):
        // the warning comes now, not when the next lines arrive.
        if (pending_row_action_) (void)apply_row_action(ctx, shown);
        // A notice takes the place of the empty text only when the log holds no lines at all. When
        // filters hide them, `show_empty` has to say so.
        if (!notices.empty() && log.all().empty())
            centred_text(notices.front().text.c_str());
        else
            show_empty(ui, log);
        return;
    }
    show_notices(ui, notices);
    if (show_timeline_ && (log_type_ == LogType::Pods || state.has_minutes))
        draw_timeline(ui, log);
    else
        ImGui::Separator();
    // Before the table is drawn, so that it sees the requested scroll in this frame. A row comes
    // back only for a selection, which opens the details further down.
    const std::optional<size_t> selected = apply_row_action(ctx, shown);

    ImGui::BeginChild("log_view_content", ImVec2(0, 0), false,
                      ImGuiWindowFlags_HorizontalScrollbar);
    const TableResponse table = table_.show(ui, {.rows = shown,
                                                 .columns = columns_,
                                                 .hidden = &hidden_columns_,
                                                 .bookmarks = &bookmarks_.ids(),
                                                 .follow = follow_,
                                                 .highlight_matches = true,
                                                 .wrap = wrap_lines_});
    ImGui::EndChild();
    if (table.bookmark_request) bookmarks_.toogle_bookmark(*table.bookmark_request);
    if (const auto* configure = table.context_menu_action
                                    ? std::get_if<ConfigureCustomColumns>(&*table.context_menu_action)
                                    : nullptr)
    {
        // Held in a local so that the text outlives the call that reads it as a view.
        const LogText text = configure->line->text();
        open_column_editor(text, shown);
    }

    // Kept for the next frame: the paging keys and the jumps to findings and levels start from
    // these rows.
    first_visible_row_ = table.first_visible_row.value_or(0);
    last_visible_row_ = table.last_visible_row;
    // For benchmarks and diagnosis: when the rows in view change (TRELVIK_LOG=trace).
    if (std::pair(last_visible_row_, shown.size()) != logged_view_) {
        logged_view_ = {last_visible_row_, shown.size()};
        SPDLOG_LOGGER_TRACE(logger(), "Rows in view: {}-{} of {}", first_visible_row_ + 1,
                            last_visible_row_ + 1, shown.size());
    }
    // A row selected in the table in this frame wins over one selected in the bookmarks or
    // findings windows.
    if (const std::optional<size_t> row = table.selected_row ? table.selected_row : selected)
        detail_view_.open_at(*row, shown);
}

std::vector<LogView::FileNotice> LogView::file_notices(AppCtx& ctx, const LogSnapshot& log) {
    std::vector<FileNotice> notices;
    for (const FileStatusEntry& file : log.files()) {
        std::string text = file_notice_text(file);
        // A file that fails is also told once in a toast, as long as its failure stays the same.
        if (file.state == FileState::Failed) {
            // Holds the message last told for this path. A file that fails with "denied" in frame
            // after frame gives one toast, and a change to "not found" gives a second.
            std::string& told = told_file_failures_[file.path];
            if (told != file.message) {
                told = file.message;
                ctx.toasts.error(text);
            }
        } else {
            // Forgotten as soon as the file works again, so that the same failure is told anew
            // when it returns.
            told_file_failures_.erase(file.path);
        }
        // A file without a notice text has nothing to report and takes up no row.
        if (!text.empty())
            notices.push_back(FileNotice{std::move(text), file.state == FileState::Ended});
    }
    return notices;
}

void LogView::show_notices(const ui::UiContext& ui, const std::vector<FileNotice>& notices) {
    for (const FileNotice& notice : notices) {
        // Notices borrow the colors of the stream states, so files and pod streams look alike: an
        // ended file gets the info icon, the others the warning icon.
        const StreamState state = notice.ended ? StreamState::Ended : StreamState::Waiting;
        {
            ui::ScopedFont icon(ui.fonts(), ui::TextStyle::Icon);
            ImGui::PushStyleColor(ImGuiCol_Text,
                                  style::to_u32(stream_state_color(state, ui.dark_mode())));
            ImGui::TextUnformatted(notice.ended ? ui::icons::INFO : ui::icons::WARNING);
            ImGui::PopStyleColor();
        }
        ImGui::SameLine();
        ImGui::TextUnformatted(notice.text.c_str());
    }
}

// Speaks only when every source has failed: one row in another state, or no rows at all, gives an
// empty text. Two failed rows give "api: no route" and "db: denied" on separate lines.
std::string failure_text(const std::vector<StatusRow>& rows) {
    if (rows.empty()) return {};
    std::string text;
    for (const StatusRow& row : rows) {
        if (row.state != "failed") return {};
        text += (text.empty() ? "" : "\n") + row.name + ": " + row.message;
    }
    return text;
}

// The order of the cases matters: lines hidden by filters come first, since the log is then not
// empty at all; then failures, then a source that is idle. The spinner is left for a source that
// may still deliver.
void LogView::show_empty(ui::UiContext& ui, const LogSnapshot& log) {
    // Facet or exclude filters hide lines that exist.
    if (log.shows_filtered() && !log.all().empty()) {
        centred_text(log.facet_filters_active() ? NO_LINES_MATCH : NO_LINES_SHOWN);
    } else if (const std::string failed = failure_text(log.status_rows()); !failed.empty()) {
        // Every source failed before its first line: why, rather than a wait for lines.
        centred_text(failed.c_str());
    } else if (log.source_idle()) {
        centred_text(log_type_ == LogType::Pods ? NO_POD_LINES_YET : NO_LINES_YET);
    } else {
        ui::spinner(ui, SPINNER_RADIUS);
    }
}

std::optional<size_t> LogView::apply_row_action(AppCtx& ctx, const LogList& shown) {
    // Taking the action out of the field means it is tried once. A line that is not found is
    // warned about a single time, not again in each frame.
    const std::optional<RowAction> action = std::exchange(pending_row_action_, std::nullopt);
    if (!action) return std::nullopt;
    // Works without naming the types because each kind of row action carries the `id` of its line.
    const Uuid id = std::visit([](const auto& a) { return a.id; }, *action);
    // One pass with the list's iterator: indexing each row would look its block up again.
    std::optional<size_t> row;
    size_t i = 0;
    for (const LogDataRef& line : shown) {
        if (line->id() == id) {
            row = i;
            break;
        }
        ++i;
    }
    if (!row) {
        ctx.toasts.warning(LINE_NOT_SHOWN, LINE_NOT_SHOWN_SECONDS);
        return std::nullopt;
    }
    // A selection hands its row to the caller, which opens the details. The other actions scroll
    // to the line and end following.
    if (std::holds_alternative<Select>(*action)) return row;
    table_.scroll_to(*row, true);
    follow_ = false;
    return std::nullopt;
}

// --- Toolbar -------------------------------------------------------------------------------------

void LogView::show_toolbar(ui::UiContext& ui, AppCtx& ctx, const LogSnapshot& log,
                           LogCommands& commands, const ToolbarState& state,
                           LogViewResponse& response) {
    ToolbarRequests& requests = response.requests;
    style::ScopedSelectionColor selection;
    ui::ToolbarRow row;

    // The button only opens the popup. `column_chooser` has to run in each frame, also without a
    // click, because ImGui draws a popup only while it is begun anew every frame.
    if (icon_button(ui, row, ui::icons::GEAR, SELECT_COLUMNS)) ImGui::OpenPopup("column_chooser");
    column_chooser(ui, ctx, requests);
    // The condition stands before the button, so a file log without minutes does not get the
    // button at all.
    if ((log_type_ == LogType::Pods || state.has_minutes) &&
        icon_button(ui, row, ui::icons::CHART_BAR, TOGGLE_TIMELINE, show_timeline_))
        show_timeline_ = !show_timeline_;
    if (icon_button(ui, row, ui::icons::ARROW_U_DOWN_LEFT, WRAP_LINES, wrap_lines_))
        wrap_lines_ = !wrap_lines_;

    if (log_type_ == LogType::Pods &&
        icon_button(ui, row, ui::icons::FLOPPY_DISK, SAVE_LOG_TO_DISK))
        requests.save_log = true;
    if (icon_button(ui, row, ui::icons::BROOM, CLEAR_LOG_DATA)) requests.clear_log = true;
    if (state.has_facets && icon_button(ui, row, ui::icons::FUNNEL, FACET_VIEW, state.facets_shown))
        response.toggle_facets = true;
    // Turning follow on jumps to the last row (the table sees it turned on).
    if (icon_button(ui, row, ui::icons::ARROW_FAT_DOWN, SCROLL_TO_BOTTOM, follow_))
        follow_ = !follow_;
    if (icon_button(ui, row, ui::icons::BOOKMARKS, BOOKMARKS, bookmarks_.open))
        bookmarks_.open = !bookmarks_.open;
    if (icon_button(ui, row, ui::icons::MAGNIFYING_GLASS, SAVED_SEARCHES))
        ImGui::OpenPopup("saved_searches_menu");
    saved_searches_menu(ui, ctx, requests);

    if (stream_status_view_.has_status()) {
        row.place(stream_status_view_.toolbar_item_width(ui));
        stream_status_view_.show_toolbar_item(ui);
    }

    row.place(SEARCH_BOX_WIDTH);
    // A search whose expression does not compile is told here, where the toasts are.
    if (search_box(ui)) requests.search = search_from_box(ctx, "Failed to search: ");

    // The two mode buttons exclude each other: 0 takes the text without regard to case, 1 takes it
    // as a regular expression. The mode is read when a search is made, so switching it leaves
    // existing searches alone.
    if (icon_button(ui, row, ui::icons::TEXT_AA, SEARCH_CASE_INSENSITIVE, search_mode_ == 0))
        search_mode_ = 0;
    if (icon_button(ui, row, ui::icons::ASTERISK, REGEX_SEARCH, search_mode_ == 1))
        search_mode_ = 1;
    // Here the button stands first in the condition, so it is drawn with an empty box too; a click
    // then does nothing.
    if (icon_button(ui, row, ui::icons::EYE_SLASH, HIDE_MATCHING_LINES) && !search_text_.empty())
        requests.exclude = search_from_box(ctx, "Failed to hide lines: ");

    if (state.has_searches || state.has_exclude_filters)
        show_chips(ui, ctx, log, commands, row, state);
}

// The chips go on after the toolbar's buttons and wrap onto further rows, each whole.
void LogView::show_chips(const ui::UiContext& ui, AppCtx& ctx, const LogSnapshot& log,
                         LogCommands& commands, ui::ToolbarRow& row, const ToolbarState& state) {
    if (state.has_searches) findings_view_.show_toolbar(ui, log, commands, row);
    const ExcludeFiltersResponse excludes = exclude_filters_view_.show(ui, log, commands, row);
    // Filled only in a frame where a filter chip was asked to be kept as a saved search.
    if (!excludes.saved) return;
    ctx.config->saved_searches.push_back(std::move(*excludes.saved));
    ctx.toasts.info(ADDED_TO_SAVED_SEARCHES);
}

// Builds a search from the box's text and the chosen mode. A pattern that does not compile is
// logged and toasted and gives a null reference, which `carry_out` skips; the text stays in the
// box to be corrected.
SearchRef LogView::search_from_box(AppCtx& ctx, std::string_view failure) const {
    const SearchMode mode = search_mode_ == 1 ? SearchMode::Regex : SearchMode::CaseInsensitive;
    const std::string pattern = search_box_pattern(search_text_, mode);
    Result<SearchRef> made = make_search(std::nullopt, search_text_, pattern, std::nullopt);
    if (made) return std::move(*made);
    const std::string reason = made.error().to_string();
    SPDLOG_LOGGER_ERROR(logger(), "{}{}", failure, reason);
    ctx.toasts.error(INVALID_PATTERN + reason);
    return nullptr;
}

void LogView::saved_searches_menu(const ui::UiContext& ui, AppCtx& ctx,
                                  ToolbarRequests& requests) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding,
                        ImVec2(style::MENU_MARGIN, style::MENU_MARGIN));
    const bool open = ImGui::BeginPopup("saved_searches_menu");
    // Popped right after the popup has begun, whether it is open or not: the padding is meant for
    // the popup's own window, and the push needs its pop on both paths.
    ImGui::PopStyleVar();
    if (!open) return;
    // The chosen search is added once the list lock is released; the menu has done its job.
    requests.saved_search = saved_searches_view_.show(ui, ctx.config->saved_searches);
    if (requests.saved_search) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void LogView::column_chooser(const ui::UiContext& ui, AppCtx& ctx, ToolbarRequests& requests) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding,
                        ImVec2(style::MENU_MARGIN, style::MENU_MARGIN));
    const bool open = ImGui::BeginPopup("column_chooser");
    ImGui::PopStyleVar();
    if (!open) return;
    // The chooser edits a copy that is kept from frame to frame. The first change moves it into
    // `columns_`, and the next frame makes a new one.
    if (!chooser_columns_) chooser_columns_ = columns_;
    const auto listed = [&](const ColumnDef& def) {
        return !hidden_columns_.contains(def.column) && applies_to(def.log_type, log_type_);
    };
    if (edit_column_order("colcfg", *chooser_columns_, listed)) {
        columns_ = std::move(*chooser_columns_);
        chooser_columns_.reset();
        table_.reset_columns();
        // Once the user has arranged the columns, the automatic ones (timestamps, pod and
        // container, level) must no longer change that choice.
        timestamp_column_settled_ = true;
        source_columns_settled_ = true;
        level_column_settled_ = true;
    }
    const auto& sets = ctx.config->custom_column_config;
    if (sets && !sets->empty() && ImGui::BeginMenu("Custom columns")) {
        for (const auto& [id, set] : *sets) {
            // Each set has the same pencil button, and names may repeat, so the set's key keeps
            // their ids apart.
            ImGui::PushID(id.c_str());
            if (icon_button(ui, ui::icons::PENCIL, "Edit")) {
                // The request holds its own copy of the set, so it does not depend on the
                // configuration staying unchanged until it is carried out.
                requests.column_action = EditColumnSet{id, set};
                ImGui::CloseCurrentPopup();
            }
            ImGui::SameLine();
            if (ImGui::Button(set.name.c_str())) {
                requests.column_action = ApplyColumnSet{set};
                ImGui::CloseCurrentPopup();
            }
            hover_text("Apply column set");
            ImGui::PopID();
        }
        ImGui::EndMenu();
    }
    ImGui::EndPopup();
}

bool LogView::search_box(ui::UiContext& ui) {
    const Color32 selection = ui.dark_mode() ? SEARCH_SELECTION_DARK : SEARCH_SELECTION_LIGHT;
    ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, style::to_u32(selection));
    // A thin frame keeps the empty box visible on the toolbar's background.
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    // Asked for once and then cleared; asking in each frame would keep pulling the focus back to
    // the box.
    if (focus_search_box_) {
        ImGui::SetKeyboardFocusHere();
        focus_search_box_ = false;
    }
    // Emptying the text when the box gains focus has to go through the box's own
    // edit buffer, which it keeps while it is active.
    const auto clear_edit_buffer = [](ImGuiInputTextCallbackData* data) {
        // ImGui takes a plain function pointer, so the lambda captures nothing and gets the view
        // through `UserData`, which is the `this` passed below.
        auto* self = static_cast<LogView*>(data->UserData);
        // The flag is used up by one run of the callback. If it stayed set, whatever the user
        // types would be deleted at once.
        if (self->clear_search_box_ && data->BufTextLen > 0) data->DeleteChars(0, data->BufTextLen);
        self->clear_search_box_ = false;
        return 0;
    };
    ImGui::SetNextItemWidth(SEARCH_BOX_WIDTH);
    // "##" keeps the label from being drawn, while the text after it still gives the box its id.
    const std::string label = "##" + search_box_id();
    const bool entered = ImGui::InputTextWithHint(
        label.c_str(), "Search", &search_text_,
        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackAlways,
        clear_edit_buffer, this);
    // Gaining focus empties the box for a new search. This clears the view's string; the flag has
    // the callback do the same to the edit buffer on its next run.
    if (ImGui::IsItemActivated()) {
        search_text_.clear();
        clear_search_box_ = true;
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    // Enter in an empty box starts no search.
    return entered && !search_text_.empty();
}

// --- Requests ------------------------------------------------------------------------------------

void LogView::carry_out(const ToolbarRequests& requests, LogCommands& commands) {
    // Null when nothing was searched for or the pattern did not compile. `box_used` empties the
    // box only if the command was accepted.
    if (requests.search) box_used(commands.add_search(requests.search), "Failed to search: ");
    if (requests.exclude) {
        box_used(commands.change_exclude_filter(requests.exclude, ChangeExcludeFilter::Change::Add),
                 "Failed to add exclude filter: ");
    }
    if (requests.clear_log) commands.clear();
    // The dialog opens here and runs beside the frames (`show` pumps it).
    if (requests.save_log)
        save_log_data_view_.save(commands.line_taker(), commands.shown_line_taker());
    // Only the editing of a set is left to do here; `show_running` has already applied a chosen
    // one.
    if (const auto* edit = requests.column_action
                               ? std::get_if<EditColumnSet>(&*requests.column_action)
                               : nullptr)
        column_editor_.open_stored(edit->key, edit->config);
    if (requests.saved_search) {
        const SearchRef search = Search::from_saved(*requests.saved_search);
        // The stored `hide` flag decides whether the saved search hides its matches or marks them
        // as findings. The search box played no part, so its text is left alone and a failure is
        // only logged.
        const Status added =
            requests.saved_search->hide
                ? commands.change_exclude_filter(search, ChangeExcludeFilter::Change::Add)
                : commands.add_search(search);
        if (!added)
            SPDLOG_LOGGER_ERROR(logger(), "Failed to add search: {}", added.error().to_string());
    }
}

void LogView::open_column_editor(std::string_view content, const LogList& shown) {
    std::vector<std::string> samples;  // only a JSON line needs the log's first lines
    if (json_object_offset(content)) {
        TextReader reader;
        for (const LogDataRef& line : shown) {
            // Checked before a line is read, so no more than `JSON_DISCOVERY_LINES` lines are
            // looked at, however long the log is. A shorter log gives the lines it has.
            if (samples.size() >= JSON_DISCOVERY_LINES) break;
            // The strings are copies, because the editor keeps them after the local `reader` is
            // gone.
            samples.emplace_back(reader.view(*line));
        }
    }
    column_editor_.open_new(std::string(content), std::move(samples), columns_);
}

// The text goes only once its command was accepted; after a failure it stays, so that the user
// need not type it again.
void LogView::box_used(const Status& sent, std::string_view failure) {
    if (sent) {
        search_text_.clear();
        return;
    }
    SPDLOG_LOGGER_ERROR(logger(), "{}{}", failure, sent.error().to_string());
}

std::optional<CustomColumnConfig> LogView::apply_column_config(const CustomColumnConfig& config,
                                                               LogCommands* commands) {
    if (!commands) return std::nullopt;
    // Compiled before anything is changed, so a set that fails leaves the present columns and the
    // extraction as they were.
    Result<ColumnConfig> extraction = column_config_of(config, log_type_);
    if (!extraction) {
        // A stored set whose expression no longer compiles (a hand-edited
        // configuration) changes nothing.
        SPDLOG_LOGGER_ERROR(logger(), "Failed to apply column set '{}': {}", config.name,
                            extraction.error().to_string());
        return std::nullopt;
    }
    std::vector<ColumnDef> columns;
    for (const CustomColumnData& entry : config.column_data) {
        // A built-in column applies where its definition says: a set stored when Timestamp was
        // for pod logs only still shows a file's timestamps.
        ColumnDef def = from_custom_column(entry);
        if (applies_to(def.log_type, log_type_)) columns.push_back(std::move(def));
    }
    // The set replaces the whole list, including the order and the columns shown automatically.
    // The three flags below then keep those from being added to it again.
    columns_ = std::move(columns);
    timestamp_column_settled_ = true;
    source_columns_settled_ = true;
    level_column_settled_ = true;
    // An open chooser gets the new columns too, or its next edit would bring the old ones back.
    if (chooser_columns_) chooser_columns_ = columns_;
    table_.reset_columns();

    const Status extracted = commands->apply_columns(std::move(*extraction));
    if (!extracted)
        SPDLOG_LOGGER_ERROR(logger(), "Failed to extract column data: {}",
                            extracted.error().to_string());
    return config;
}

}  // namespace trelvik
