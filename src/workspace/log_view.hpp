#pragma once
// The view of one open log: a toolbar (column chooser, clearing, following, bookmarks, saved
// searches, the search box and its modes, the active searches) above the log table, and the
// windows it hosts: the detail view, the bookmarks and the findings of each search. A frame
// reads the tab's open log through the snapshot it is given and asks for changes through the
// log's commands; what is for the tab goes out in the frame's response. GUI thread only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_view.hpp"
#include "config/config.hpp"
#include "config/constants.hpp"
#include "processing/search.hpp"
#include "sources/kube/kube_queries.hpp"
#include "sources/open_log.hpp"
#include "ui/repaint.hpp"
#include "ui/widgets.hpp"
#include "workspace/bookmarks_view.hpp"
#include "workspace/column_editor_view.hpp"
#include "workspace/components/log_data_table.hpp"
#include "workspace/detail_view.hpp"
#include "workspace/exclude_filters_view.hpp"
#include "workspace/findings_view.hpp"
#include "workspace/save_log_data_view.hpp"
#include "workspace/saved_searches_view.hpp"
#include "workspace/stream_status_view.hpp"

namespace trelvik {

// The choice made in the column chooser's list of custom column sets: apply a set, or open it
// (under its key) in the column editor.
struct ApplyColumnSet {
    CustomColumnConfig config;
};
struct EditColumnSet {
    std::string key;
    CustomColumnConfig config;
};
using CustomColumnAction = std::variant<ApplyColumnSet, EditColumnSet>;

// What the toolbar asked for in one frame, carried out by `LogView::carry_out` once the frame's
// snapshot is released (the save dialog is modal; clearing needs the lists' write locks).
struct ToolbarRequests {
    SearchRef search;   // the search box's text, submitted as a search
    SearchRef exclude;  // the search box's text, to hide the lines it matches
    bool clear_log = false;
    bool save_log = false;
    std::optional<CustomColumnAction> column_action;
    std::optional<SavedSearch> saved_search;  // chosen in the "Saved searches" menu
};

// What one frame of the log view asks of its tab.
struct LogViewResponse {
    ToolbarRequests requests;  // for `LogView::carry_out`
    bool toggle_facets = false;  // the "Facet view" button was clicked
    // A column set was applied: the facet view shows its facet columns' titles.
    std::optional<CustomColumnConfig> applied_columns;
};

class LogView {
public:
    // The toolbar's icon controls, by hover text; these texts also end their widget ids
    // ("<icon>##<hover text>").
    static constexpr const char* SELECT_COLUMNS = "Select columns";
    static constexpr const char* SAVE_LOG_TO_DISK = "Save log to disk";
    static constexpr const char* CLEAR_LOG_DATA = "Clear log data";
    static constexpr const char* FACET_VIEW = "Facet view";
    static constexpr const char* TOGGLE_TIMELINE = "Toggle timeline";
    static constexpr const char* WRAP_LINES = "Wrap lines";
    static constexpr const char* SCROLL_TO_BOTTOM = "Scroll to bottom";
    // An empty log whose source has nothing yet, and facet filters that hide every line.
    static constexpr const char* NO_LINES_YET =
        "No lines yet: new lines appear here as they are written";
    static constexpr const char* NO_POD_LINES_YET =
        "No lines yet: the pods' new lines appear here as they are written";
    static constexpr const char* NO_LINES_MATCH = "No line matches the active facet filters";
    static constexpr const char* BOOKMARKS = "Bookmarks";
    static constexpr const char* SAVED_SEARCHES = "Saved searches";
    static constexpr const char* SEARCH_CASE_INSENSITIVE = "Search case insensitive";
    static constexpr const char* REGEX_SEARCH = "Regex search";
    static constexpr const char* HIDE_MATCHING_LINES = "Hide lines matching the search box";
    // Exclude filters that hide every line.
    static constexpr const char* NO_LINES_SHOWN = "Every line is hidden by the exclude filters";
    // Toast of a search box text whose expression does not compile: this, then the reason.
    static constexpr const char* INVALID_PATTERN = "Invalid search pattern: ";
    // Toasts.
    static constexpr const char* LINE_NOT_SHOWN =
        "The line cannot be selected. Make sure the log is not filtered and then try again.";
    static constexpr double LINE_NOT_SHOWN_SECONDS = 10;
    static constexpr const char* ADDED_TO_SAVED_SEARCHES = "Added to saved searches";

    LogView(LogType log_type, Subscription subscription, uint64_t view_number);

    // One frame. `log` is the frame's snapshot of the tab's open log and `commands` its port
    // (both none before a log is open); `facets_shown`: the tab shows the facet pane.
    LogViewResponse show(ui::UiContext& ui, AppCtx& ctx, const LogSnapshot* log,
                         LogCommands* commands, bool facets_shown);
    // Carries out a frame's toolbar requests; call it once the frame's snapshot is gone.
    void carry_out(const ToolbarRequests& requests, LogCommands& commands);
    std::string title() const { return title_; }
    // A file log: its title. A pod log: the context, then the pods by namespace
    // with their containers, one a line.
    std::optional<std::string> details() const;
    // Logs "Closing log view" and leaves the bus.
    void on_close(AppCtx& ctx);

    // Applies a custom column set: the table's columns and the processor's column extraction
    // (through `commands`, when a log is open). Returns the set when it was applied, for the
    // facet view's titles.
    std::optional<CustomColumnConfig> apply_column_config(const CustomColumnConfig& config,
                                                          LogCommands* commands);
    // The pods of `request` are shown: the title from the pod names, the details from the
    // request.
    void set_pods(const LoadPodsData& request);
    // More pods joined the log; `contexts` is how many contexts it holds now. The title names
    // the first pod, how many more and, for several contexts, how many clusters.
    void add_pods(const LoadPodsData& request, size_t contexts);
    void set_title(std::string title) { title_ = std::move(title); }

    // Read access for the owner and tests.
    uint64_t view_number() const { return view_number_; }
    LogType log_type() const { return log_type_; }
    const std::vector<ColumnDef>& columns() const { return columns_; }
    // The rows the table laid out in the last frame, and the row it flashes.
    size_t first_row_in_view() const { return first_visible_row_; }
    size_t last_row_in_view() const { return last_visible_row_; }
    std::optional<size_t> flashing_row() const { return table_.flashing_row(); }
    const DetailLogView& detail_view() const { return detail_view_; }
    const BookmarksView& bookmarks() const { return bookmarks_; }
    const StreamStatusView& stream_status_view() const { return stream_status_view_; }
    // Saving asks for the file through this (tests give it their own chooser).
    SaveLogDataView& save_log_data_view() { return save_log_data_view_; }
    const std::optional<RowAction>& pending_row_action() const { return pending_row_action_; }
    const std::string& search_text() const { return search_text_; }
    bool follow() const { return follow_; }
    bool show_timeline() const { return show_timeline_; }
    bool wrap_lines() const { return wrap_lines_; }
    int search_mode() const { return search_mode_; }
    const std::optional<LoadPodsData>& load_pods_data() const { return load_pods_data_; }
    uint64_t subscription_id() const { return subscription_.id(); }
    // The widget id text of the search box: "search_box_" and the view number.
    std::string search_box_id() const;

private:
    // The texts of the log's files in trouble or at their end (file_notice_text); a failure is
    // also toasted once.
    struct FileNotice {
        std::string text;
        bool ended = false;  // the file's writer has finished: no trouble
    };
    std::vector<FileNotice> file_notices(AppCtx& ctx, const LogSnapshot& log);
    // A line under the toolbar for each notice.
    void show_notices(const ui::UiContext& ui, const std::vector<FileNotice>& notices);
    // What the toolbar shows of the log in this frame.
    struct ToolbarState {
        bool has_facets = false;
        bool facets_shown = false;
        bool has_searches = false;
        bool has_exclude_filters = false;
        bool has_minutes = false;  // lines with timestamps were counted for the timeline
    };

    void show_line_windows(const ui::UiContext& ui, AppCtx& ctx, const LogSnapshot& log,
                           LogCommands& commands);
    // Opens the column editor on a new set with a line's content as test text.
    void open_column_editor(std::string_view content, const LogList& shown);
    // The table's keys: the scrolling keys, Home and End, Ctrl+F, and the pager's "/", "n", "N",
    // "g" and "G" (the search box, the next and previous line of the newest search, the top and
    // the bottom).
    void handle_keyboard(const LogSnapshot* log);
    // To the last line, following the log.
    void follow_end();
    // Scrolls to the next (or previous) line the newest search found, and flashes it.
    void jump_to_finding(const LogSnapshot& log, bool forward);
    void request_scroll(size_t row);
    // A file's timestamps are its own text: once its first timestamped line is in, the Timestamp
    // column is shown, unless the user has chosen the columns already. Once per view.
    void show_file_timestamps();
    // A pod log of several pods shows the Pod column, of a pod with several containers the
    // Container column, as streams come (pods that join included), until the user chooses the
    // columns.
    void show_source_columns(const std::vector<StreamStatusEntry>& streams);
    // Shows the Level column once a line with a level is in, unless the columns were chosen.
    void show_levels();
    // Ctrl+E and Ctrl+Shift+E: the next and the previous error or warning, flashed.
    void jump_to_level(const LogList& shown);
    // The timeline; a picked minute scrolls the table to its first shown line, with a flash.
    void draw_timeline(ui::UiContext& ui, const LogSnapshot& log);
    // An empty shown list: a spinner while the source is being read, else a quiet text.
    void show_empty(ui::UiContext& ui, const LogSnapshot& log);
    void show_running(ui::UiContext& ui, AppCtx& ctx, const LogSnapshot& log,
                      LogCommands& commands, bool facets_shown, LogViewResponse& response);
    void show_toolbar(ui::UiContext& ui, AppCtx& ctx, const LogSnapshot& log,
                      LogCommands& commands, const ToolbarState& state,
                      LogViewResponse& response);
    void column_chooser(const ui::UiContext& ui, AppCtx& ctx, ToolbarRequests& requests);
    void saved_searches_menu(const ui::UiContext& ui, AppCtx& ctx, ToolbarRequests& requests);
    // The search box; whether a text was submitted (Enter).
    bool search_box(ui::UiContext& ui);
    // Carries out the pending row action on the shown list; the row to open the detail view
    // at, for a `Select`.
    std::optional<size_t> apply_row_action(AppCtx& ctx, const LogList& shown);
    // The search box's text went to the log as a search or filter: the box is emptied; a
    // failure to send is logged after `failure` and the text stays.
    void box_used(const Status& sent, std::string_view failure);
    // The search box's text as a search in the box's mode; an expression that does not compile
    // is toasted, logged after `failure`, and gives none.
    SearchRef search_from_box(AppCtx& ctx, std::string_view failure) const;
    // The chips of the active searches and exclude filters, scrolling sideways.
    void show_chips(const ui::UiContext& ui, AppCtx& ctx, const LogSnapshot& log,
                    LogCommands& commands, ui::ToolbarRow& row, const ToolbarState& state);

    DetailLogView detail_view_;
    LogDataTable table_{TableOptions{.bookmark_on_line_click = true}};
    BookmarksView bookmarks_;
    ColumnEditorView column_editor_;
    FindingsView findings_view_;
    ExcludeFiltersView exclude_filters_view_;
    SavedSearchesView saved_searches_view_;
    SaveLogDataView save_log_data_view_;
    StreamStatusView stream_status_view_;  // pod logs: the state of every reader
    std::optional<RowAction> pending_row_action_;
    std::string title_;
    std::string search_text_;
    std::vector<ColumnDef> columns_;
    std::optional<std::vector<ColumnDef>> chooser_columns_;
    LogColumnSet hidden_columns_;
    std::optional<LoadPodsData> load_pods_data_;
    std::vector<LoadPodsData> added_pods_;  // pods that joined later, in the order they came
    // The failure toasted for each file that fails (by path), so that it is toasted once.
    std::map<std::string, std::string> told_file_failures_;
    Subscription subscription_;
    size_t first_visible_row_ = 0;
    size_t last_visible_row_ = 0;
    std::optional<size_t> search_cursor_;  // the row "n" or "N" jumped to last
    std::pair<size_t, size_t> logged_view_;  // last row in view and row count, as last logged
    uint64_t view_number_ = 0;
    bool follow_ = true;
    int search_mode_ = 0;  // 0: case-insensitive text, 1: regular expression
    LogType log_type_;
    bool focus_search_box_ = false;  // Ctrl+F: focus the box when it is drawn next
    bool show_timeline_ = false;     // "Toggle timeline": pod logs, files with timestamps
    bool wrap_lines_ = false;        // "Wrap lines": long lines wrap in the table
    bool clear_search_box_ = false;  // the box gained focus: empty its edit buffer
    // File logs: whether the Timestamp column's visibility is decided (the first timestamped
    // line came, or the user chose the columns).
    bool timestamp_column_settled_ = false;
    // Pod logs: the user chose the columns; the streams no longer decide Pod and Container.
    bool source_columns_settled_ = false;
    size_t source_columns_streams_ = 0;  // the streams the last decision was taken on
    bool level_column_settled_ = false;
};

// Which source columns a pod log shows by default: Pod when its streams come from more than one
// pod (a pod of each context counts apart), Container when a pod has more than one container.
struct SourceColumns {
    bool pod = false;
    bool container = false;

    friend bool operator==(const SourceColumns&, const SourceColumns&) = default;
};
SourceColumns source_columns(const std::vector<StreamStatusEntry>& streams);

// Every row's name and message, one a line, when every status row says its source failed;
// else empty.
std::string failure_text(const std::vector<StatusRow>& rows);
// The tab title of a pod log: per pod, a name of at least three "-"-separated
// parts becomes the parts but the last two, " (", the last part and ")"; other
// names stay whole. The pods' texts are joined with " / ".
std::string pod_log_title(const std::vector<PodData>& pods);
// The title of a pod log of `contexts` contexts: for several, the first pod's text, how many
// more pods and how many clusters ("web (1) +3, 2 clusters"); else as above.
std::string pod_log_title(const std::vector<PodData>& pods, size_t contexts);

}  // namespace trelvik
