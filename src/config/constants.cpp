/*
 * Builds the column definitions of a log table and converts them to and from the entries of a
 * custom column set. The fixed columns go through one helper that fills in width, visibility,
 * facet and log type, while a set's own columns go through a more general factory. Applying a set
 * picks between the two by the entry's column kind; the reverse conversion copies a definition's
 * fields into a new entry. Nothing here keeps state between calls: each result is a fresh value.
 */
#include "config/constants.hpp"

#include "config/config.hpp"

namespace trelvik {

// The switch names each kind and has no default case; the return after it gives a value outside
// the enumerators a valid string too.
const char* LogColumn::variant_name() const {
    switch (kind_) {
        case Kind::Line: return "Line";
        case Kind::Matches: return "Matches";
        case Kind::Timestamp: return "Timestamp";
        case Kind::Actions: return "Actions";
        case Kind::Content: return "Content";
        case Kind::Custom: return "Custom";
    }
    return "Custom";
}

namespace {

ColumnDef built_in(const char* title, LogColumn column, float initial, float min, bool clip,
                   bool visible, bool facet, LogType log_type) {
    // The width's members are set by position: initial, min, max, clip, resizable. Built-in
    // columns pass -1 as max, where a set's field columns pass FIELD_COLUMN_MAX_WIDTH.
    ColumnDef def{title, std::move(column), ColumnWidth{initial, min, -1, clip, std::nullopt}};
    def.visible = visible;
    def.facet = facet;
    def.log_type = log_type;
    return def;
}

}  // namespace

ColumnDef ColumnDef::line(bool v) {
    return built_in("Line", LogColumn::line(), 20, 0, false, v, false, LogType::All);
}
ColumnDef ColumnDef::actions(bool v) {
    return built_in("Actions", LogColumn::actions(), 45, 0, false, v, false, LogType::All);
}
ColumnDef ColumnDef::matches(bool v) {
    return built_in("Matches", LogColumn::matches(), 50, 0, false, v, false, LogType::All);
}
// Starts hidden but with its facet on, as do Container and Level; visibility and facet are
// independent flags.
ColumnDef ColumnDef::pod() {
    return built_in("Pod", LogColumn::custom("Pod"), 50, 0, false, false, true, LogType::K8s);
}
ColumnDef ColumnDef::container() {
    return built_in("Container", LogColumn::custom("Container"), 50, 0, false, false, true,
                    LogType::K8s);
}
ColumnDef ColumnDef::level() {
    // Added by a log view once a line with a level is in; its values are the normalised names.
    return built_in("Level", LogColumn::custom("Level"), 45, 0, false, false, true, LogType::All);
}
ColumnDef ColumnDef::timestamp(bool v) {
    // Pod lines and file lines both carry timestamps.
    return built_in("Timestamp", LogColumn::timestamp(), 80, 0, false, v, false, LogType::All);
}
ColumnDef ColumnDef::content(bool v) {
    return built_in("Content", LogColumn::content(), 100, 200, true, v, false, LogType::All);
}

ColumnDef ColumnDef::make(std::string title, LogColumn column, ColumnWidth width, bool visible,
                          bool is_default, LogType log_type) {
    ColumnDef def{std::move(title), std::move(column), width};
    def.visible = visible;
    def.is_default = is_default;
    def.log_type = log_type;
    return def;
}

// For a built-in kind only `visible` is taken from the entry: a Timestamp entry with its own name
// or log type still yields the standard "Timestamp" column. The name, log type and default flag
// count for Custom entries alone.
ColumnDef ColumnDef::from_custom_column(const CustomColumnData& data) {
    switch (data.ty.kind()) {
        case LogColumn::Kind::Line: return line(data.visible);
        case LogColumn::Kind::Matches: return matches(data.visible);
        case LogColumn::Kind::Timestamp: return timestamp(data.visible);
        case LogColumn::Kind::Actions: return actions(data.visible);
        case LogColumn::Kind::Content: return content(data.visible);
        case LogColumn::Kind::Custom: break;
    }
    // The set's content column takes the room left and cuts its text, as "Content" does, and
    // keeps Content's minimum beside wide columns: it shows whole lines where the set finds no
    // value. Other columns fit their values, up to a bound.
    if (data.is_default)
        return make(data.name, data.ty,
                    ColumnWidth{80, content(true).width.min, -1, true, std::nullopt}, data.visible,
                    true, data.log_type);
    return make(data.name, data.ty,
                ColumnWidth{FIELD_COLUMN_INITIAL_WIDTH, 0, FIELD_COLUMN_MAX_WIDTH, false,
                            std::nullopt},
                data.visible, false, data.log_type);
}

// Each call draws a new id, so two entries made from the same column compare unequal. The width is
// not carried over; from_custom_column chooses it again from the kind and the default flag.
CustomColumnData ColumnDef::to_custom_column() const {
    CustomColumnData data;
    data.id = Uuid::new_v4();
    data.ty = column;
    data.visible = visible;
    data.facet = facet;
    data.log_type = log_type;
    data.is_default = is_default;
    data.name = title;
    return data;
}

// Compares field by field, the width's members included, so a field added to either type affects
// equality only once it is listed here.
bool operator==(const ColumnDef& a, const ColumnDef& b) {
    return a.title == b.title && a.column == b.column && a.width.initial == b.width.initial &&
           a.width.min == b.width.min && a.width.max == b.width.max &&
           a.width.clip == b.width.clip && a.width.resizable == b.width.resizable &&
           a.visible == b.visible && a.facet == b.facet && a.is_default == b.is_default &&
           a.log_type == b.log_type;
}

// Pod, Container and Timestamp are present but hidden; Level is left out because a log view adds
// it later.
std::vector<ColumnDef> default_columns(bool content_visible) {
    return {ColumnDef::actions(true),     ColumnDef::line(true), ColumnDef::matches(true),
            ColumnDef::timestamp(false),  ColumnDef::pod(),      ColumnDef::container(),
            ColumnDef::content(content_visible)};
}

// Separate from the `visible` flag: Actions is in this set although default_columns creates it
// visible.
LogColumnSet hidden_columns() { return {LogColumn::actions()}; }

}  // namespace trelvik
