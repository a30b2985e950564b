#pragma once
// The "Configure custom columns" window of a log view: a column set's name, test text and
// expression (drawn with its named groups highlighted), the columns the expression yields with
// their Facet and Visible flags, the content column, renaming a column (which renames its group
// in the expression), "Generate regex" from the test text, "Columns from JSON fields" for logs of
// JSON lines, and Apply / Delete against the configuration. GUI thread only.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_view.hpp"
#include "base/regex.hpp"
#include "config/config.hpp"
#include "processing/json_columns.hpp"
#include "ui/ui_context.hpp"

namespace trelvik {

// What the window asks of its log view this frame.
struct ColumnEditorResponse {
    std::optional<CustomColumnConfig> apply;  // stored under its key; apply it to the log
};

// A span of the expression and how it is drawn.
enum class RegexSpanKind { Plain, Group, SelectedGroup };
struct RegexSpan {
    size_t start = 0;
    size_t end = 0;
    RegexSpanKind kind = RegexSpanKind::Plain;
    friend bool operator==(const RegexSpan&, const RegexSpan&) = default;
};
// The expression cut into plain text, named groups and the group named `selected_column`.
std::vector<RegexSpan> regex_spans(std::string_view regex, std::string_view selected_column);

class ColumnEditorView {
public:
    static constexpr const char* TITLE = "Configure custom columns";
    static constexpr float WIDTH = 800;
    static constexpr float HEIGHT = 400;
    // The window is first placed as an 800 x 400 one would be centred, and made taller than
    // that, so that a generated set's columns are in sight without scrolling the list.
    static constexpr float FIRST_HEIGHT = 580;
    static constexpr const char* REGEX_HINT =
        "Use named capture groups like to following to create columns: "
        "^(?<date>.*)\\t(?<level>.*)\\t(?<msg>.*)$";
    static constexpr const char* TEST_DATA_HINT = "Text to test your regex";
    static constexpr const char* COPIED = "Regex copied to clipboard";
    static constexpr const char* RESERVED_MESSAGE = "The columns {} are reserved and cannot be used.";
    static constexpr const char* DUPLICATE_NAME = "Column with name {} already exists";
    static constexpr const char* INVALID_NAME = "Only alphanummeric values are valid.";
    static constexpr const char* JSON_BUTTON = "Columns from JSON fields";

    // A new set from a line of the log: its content as test text; `sample_lines` (the first
    // lines of the log) are what "Columns from JSON fields" looks at. The built-in columns
    // start as `shown` (the table's columns) shows them, so applying the set hides nothing
    // the user sees.
    void open_new(std::string test_data, std::vector<std::string> sample_lines = {},
                  const std::vector<ColumnDef>& shown = {});
    // A stored set under its key (upgraded when it is of version 0); the test text is kept.
    void open_stored(std::string key, CustomColumnConfig config);

    // Draws the window while open (placed at the centre of the window the first time).
    ColumnEditorResponse show_window(ui::UiContext& ui, AppCtx& ctx, std::string_view window_id);
    // The content, for the window and for tests.
    ColumnEditorResponse show_content(ui::UiContext& ui, AppCtx& ctx);

    // The expression or test text changed: recompile and extract the columns again.
    void set_regex(std::string regex);
    void set_test_data(std::string text);
    // "Generate regex": an expression from the test text (nothing changes when it fails).
    void generate();
    // "Columns from JSON fields": a JSON set from the sampled lines (or the test text).
    void columns_from_json();
    // A column's name box changed to `new_name`; false when refused (with a notification).
    bool rename_column(size_t index, const std::string& new_name, ui::Toasts& toasts);
    // Why "Apply" is disabled; nothing when it is enabled.
    std::optional<std::string> apply_blocker() const;
    // Stores the set in the configuration and returns it for the log view to apply.
    std::optional<CustomColumnConfig> apply(AppConfig& config);

    bool offers_json() const;
    const CustomColumnConfig& config() const { return config_; }
    CustomColumnConfig& config() { return config_; }
    const std::optional<std::string>& key() const { return key_; }
    const std::string& test_data() const { return test_data_; }
    bool reserved_used() const { return reserved_used_; }
    bool compiles() const { return compiled_.has_value(); }
    std::string selected_column;  // the custom column whose name box has the focus

    bool open = false;

private:
    void recompute();
    void draw_regex_box(ui::UiContext& ui);
    void draw_columns(ui::UiContext& ui, AppCtx& ctx);

    std::string test_data_;
    CustomColumnConfig config_{"", "", 1, {}};
    std::optional<std::string> key_;
    std::optional<Regex> compiled_;
    std::optional<std::string> compile_error_;
    bool reserved_used_ = false;
    bool focus_name_ = false;
    bool copied_ = false;  // the copy button was pressed; notified after the box
    std::vector<std::string> sample_lines_;
    std::map<std::string, size_t> json_distinct_;  // field path -> distinct values sampled
    // The highlighted expression's spans, kept while text, selection and theme stay.
    struct SpanCache {
        std::string text;
        std::string selected;
        bool dark = false;
        std::vector<RegexSpan> spans;
    };
    std::optional<SpanCache> span_cache_;
};

}  // namespace trelvik
