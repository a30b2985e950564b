#pragma once
// Column model shared by the log table and the log processor, and the table constants.
// No GUI in here: the processor and the tests use these types headless.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace trelvik {

// Kind of log a custom column applies to: every log, pod logs, file logs. Stored as "All",
// "K8s" and "File" (the stored names of earlier versions).
enum class LogType { All, Pods, File };

// What a table column shows. `Custom` carries the key of the line's value in its columns.
class LogColumn {
public:
    enum class Kind { Line, Matches, Timestamp, Actions, Content, Custom };

    static LogColumn line() { return LogColumn(Kind::Line); }
    static LogColumn matches() { return LogColumn(Kind::Matches); }
    static LogColumn timestamp() { return LogColumn(Kind::Timestamp); }
    static LogColumn actions() { return LogColumn(Kind::Actions); }
    static LogColumn content() { return LogColumn(Kind::Content); }
    static LogColumn custom(std::string name) { return LogColumn(Kind::Custom, std::move(name)); }

    Kind kind() const { return kind_; }
    bool is_custom() const { return kind_ == Kind::Custom; }
    // The custom column's name; empty for the built-in kinds.
    const std::string& name() const { return name_; }
    // "Line", "Matches", ..., "Custom".
    const char* variant_name() const;

    friend bool operator==(const LogColumn&, const LogColumn&) = default;

private:
    explicit LogColumn(Kind kind, std::string name = {}) : kind_(kind), name_(std::move(name)) {}
    Kind kind_;
    std::string name_;
};

struct LogColumnHash {
    size_t operator()(const LogColumn& c) const {
        return std::hash<int>{}(int(c.kind())) * 31 + std::hash<std::string>{}(c.name());
    }
};

using LogColumnSet = std::unordered_set<LogColumn, LogColumnHash>;

// How a column is sized: starts at `initial` points, fitted to content from there.
struct ColumnWidth {
    float initial = 100;
    float min = 0;
    float max = -1;                  // < 0: unbounded
    bool clip = false;               // content clipped to the column
    std::optional<bool> resizable;   // unset: the table's default
};

// A column of a set's field starts this narrow and grows to its values and its title, up to the
// maximum: short fields (a level, a method, a status) stay narrow, and a long one (a user agent,
// a URL) leaves the room to the set's content column and is cut; the user may widen it.
inline constexpr float FIELD_COLUMN_INITIAL_WIDTH = 40;
inline constexpr float FIELD_COLUMN_MAX_WIDTH = 320;

// Display definition of one table column.
struct ColumnDef {
    std::string title;
    LogColumn column;
    ColumnWidth width;
    bool visible = true;
    bool facet = false;
    bool is_default = false;  // a Custom column shows the content when the line has no value
    LogType log_type = LogType::All;

    static ColumnDef line(bool visible);
    static ColumnDef actions(bool visible);
    static ColumnDef matches(bool visible);
    static ColumnDef pod();
    static ColumnDef container();
    static ColumnDef timestamp(bool visible);
    static ColumnDef level();
    static ColumnDef content(bool visible);
    static ColumnDef make(std::string title, LogColumn column, ColumnWidth width, bool visible,
                          bool is_default, LogType log_type);

    friend bool operator==(const ColumnDef&, const ColumnDef&);
};

// The columns of a new log table, in order.
std::vector<ColumnDef> default_columns(bool content_visible);
// Columns a log view never draws nor offers in its chooser.
LogColumnSet hidden_columns();

}  // namespace trelvik
