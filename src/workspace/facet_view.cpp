/*
 * Draws a table for each facet column with a checkbox per value, and sends the whole selection on
 * when a box or a clear button changed it. For a column, `show_column` draws the headers first,
 * which may edit its filter text and sort state, then `rows_of` gives the matching rows from a
 * cache or through `facet_rows`, and `show_body` lays out the ones in sight. Filter text, sort
 * state and cache are kept per column under the log's own column name; the display title does not
 * serve as a key.
 */
#include "workspace/facet_view.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cstring>

#include "app/util.hpp"
#include "base/text.hpp"
#include "ui/icons.hpp"
#include "ui/widgets.hpp"

namespace trelvik {
namespace {

constexpr float VALUE_COLUMN_WIDTH = 400;
constexpr float COUNT_COLUMN_WIDTH = 65;
constexpr float HEADER_ROW_HEIGHT = 20;
constexpr float SORT_ICON_GAP = 12;  // in place of the sort arrow, and the filter box's inset
constexpr float PANE_MARGIN = 4;

// Whether `text` contains `needle` ignoring ASCII case; `needle` is lower-cased already.
bool contains_lowered(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    // Keeps the unsigned subtraction below from wrapping. For "Error" and "ro", `last` is 3 and
    // the match is found at index 2.
    if (needle.size() > text.size()) return false;
    const size_t last = text.size() - needle.size();
    for (size_t i = 0; i <= last; ++i) {
        size_t j = 0;
        while (j < needle.size() && to_lower_ascii(text[i + j]) == needle[j]) ++j;
        if (j == needle.size()) return true;
    }
    return false;
}

void hand_cursor_on_hover() {
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

// A checkbox labelled with the value; a value holding "##" is drawn as text beside a bare box,
// since ImGui would hide what follows.
bool value_checkbox(const std::string& value, bool& checked) {
    // The value itself is the id, taken as a range of bytes, so the fixed label "##value" below
    // does not clash between rows.
    ImGui::PushID(value.data(), value.data() + value.size());
    bool changed = false;
    if (value.find("##") == std::string::npos) {
        changed = ui::table_checkbox(value.c_str(), &checked);
    } else {
        changed = ui::table_checkbox("##value", &checked);
        ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
        ImGui::TextUnformatted(value.c_str());
    }
    ImGui::PopID();
    return changed;
}

}  // namespace

void FacetSortState::click(FacetSortColumn header) {
    if (column == header) {
        descending = !descending;
        return;
    }
    column = header;
    descending = true;
}

// The rows point at the keys of `values`, so they must not outlive that map's entries.
std::vector<FacetRow> facet_rows(const FacetValueCounts& values, std::string_view filter,
                                 FacetSortState sort) {
    const std::string needle = to_lower_ascii(filter);
    std::vector<FacetRow> rows;
    rows.reserve(needle.empty() ? values.size() : 0);
    for (const auto& [value, count] : values)
        if (contains_lowered(value, needle)) rows.push_back({&value, count});
    // Rows arrive in value order: sorting by value is already done, and a stable sort by count
    // keeps equal counts in value order.
    if (sort.column == FacetSortColumn::Count)
        std::stable_sort(rows.begin(), rows.end(),
                         [](const FacetRow& a, const FacetRow& b) { return a.count < b.count; });
    // Reversing also turns ties around: a 3, b 1, c 3 sorts by count to b, a, c and comes out
    // descending as c, a, b.
    if (sort.descending) std::reverse(rows.begin(), rows.end());
    return rows;
}

void facet_column_header(const ui::UiContext& ui, FacetSortState& sort, const std::string& title,
                         FacetSortColumn index, std::string* filter) {
    ImGui::BeginGroup();
    {
        ui::ScopedFont heading(ui.fonts(), ui::TextStyle::Heading);
        ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
        // The click is taken before the arrow is drawn, so the arrow shows the new order in the
        // same frame.
        if (ImGui::Button((title + "##sort").c_str())) sort.click(index);
        ImGui::PopStyleColor();
        hand_cursor_on_hover();
    }
    ImGui::SameLine();
    if (sort.column == index) {
        ui::ScopedFont icon(ui.fonts(), ui::TextStyle::Icon);
        ImGui::TextUnformatted(sort.descending ? ui::icons::ARROW_DOWN : ui::icons::ARROW_UP);
    } else {
        ImGui::Dummy(ImVec2(SORT_ICON_GAP, 1));
    }
    if (filter) {
        // At least 1, since ImGui gives a zero or negative item width a meaning other than a plain
        // size.
        ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - SORT_ICON_GAP, 1.0f));
        ImGui::InputTextWithHint("##filter", FacetView::FILTER_HINT, filter);
    }
    ImGui::EndGroup();
}

std::optional<FacetSortState> FacetView::sort_state(std::string_view column) const {
    auto it = sort_states_.find(column);
    if (it == sort_states_.end()) return std::nullopt;
    return it->second;
}

void FacetView::show(ui::UiContext& ui, const LogSnapshot& log, LogCommands& commands) {
    {
        ui::ScopedFont heading(ui.fonts(), ui::TextStyle::Heading);
        ImGui::TextUnformatted(HEADING);
    }
    ImGui::Separator();

    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(PANE_MARGIN, PANE_MARGIN));
    ImGui::BeginChild("facet_columns", ImVec2(0, 0), false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding);
    // The child took the padding when it began; popping here keeps it from reaching windows opened
    // inside, such as tooltips.
    ImGui::PopStyleVar();
    bool changed = false;
    const FacetData& facets = log.facets();
    // `|=` calls `show_column` even when `changed` is already true, so a click in one column does
    // not stop the later ones from being drawn.
    for (const auto& [column, values] : facets.counts)
        changed |= show_column(ui, column, values, facets.generation);
    ImGui::EndChild();
    if (changed) commands.apply_facet_filters(filters_);
}

bool FacetView::show_column(ui::UiContext& ui, const std::string& column,
                            const FacetValueCounts& values, uint64_t generation) {
    const auto name = display_names_.find(column);
    const std::string& title = name != display_names_.end() ? name->second : column;
    // Creates an empty filter and the default sorting the first time a column is drawn. References
    // into a `std::map` stay valid when other columns are added.
    std::string& filter = filter_texts_[column];
    FacetSortState& sort = sort_states_[column];

    constexpr ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_BordersInnerV |
                                      ImGuiTableFlags_BordersOuter | ImGuiTableFlags_RowBg;
    if (!ImGui::BeginTable(column.c_str(), 2, flags)) return false;
    // 400 points where the pane has room; a narrow pane keeps the counts in sight.
    const float room = ImGui::GetContentRegionAvail().x - COUNT_COLUMN_WIDTH -
                       4 * ImGui::GetStyle().CellPadding.x - 2;
    // A room of 200 is used as it is, 700 is cut to 400 and 30 is raised to 65.
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthFixed,
                            std::clamp(room, COUNT_COLUMN_WIDTH, VALUE_COLUMN_WIDTH));
    ImGui::TableSetupColumn("count", ImGuiTableColumnFlags_WidthFixed, COUNT_COLUMN_WIDTH);
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, HEADER_ROW_HEIGHT);

    bool changed = false;
    ImGui::TableSetColumnIndex(0);
    const auto checked = filters_.column_counts.find(column);
    if (checked != filters_.column_counts.end() && checked->second != 0) {
        if (util::icon_button(ui, ui::icons::X_CIRCLE, CLEAR_ACTIVE_FILTERS)) {
            filters_.clear_column(column);
            changed = true;
        }
        hand_cursor_on_hover();
        ImGui::SameLine();
    }
    facet_column_header(ui, sort, title, FacetSortColumn::Value, &filter);
    ImGui::TableSetColumnIndex(1);
    facet_column_header(ui, sort, COUNT_TITLE, FacetSortColumn::Count, nullptr);

    // After the headers, which may have changed the filter or the sorting.
    changed |= show_body(column, rows_of(column, values, generation));
    ImGui::EndTable();
    return changed;
}

bool FacetView::show_body(const std::string& column, const std::vector<FacetRow>& rows) {
    bool changed = false;
    ImGuiListClipper clipper;
    clipper.Begin(int(rows.size()));
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const FacetRow& row = rows[size_t(i)];
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            bool checked = filters_.is_checked(column, *row.value);
            if (value_checkbox(*row.value, checked)) {
                filters_.set_checked(column, *row.value, checked);
                changed = true;
            }
            ImGui::TableSetColumnIndex(1);
            char count[16];
            // An `int32_t` needs 11 characters at most, so the buffer is large enough. No
            // terminating zero is written, hence the explicit end.
            const auto end = fmt::format_to_n(count, sizeof count, "{}", row.count).out;
            ImGui::TextUnformatted(count, end);
        }
    }
    return changed;
}

// The returned reference holds until this column's rows are computed again or `reset_log` empties
// the cache.
const std::vector<FacetRow>& FacetView::rows_of(const std::string& column,
                                                const FacetValueCounts& values,
                                                uint64_t generation) {
    // The counts are walked on each call, which costs less than filtering and sorting again. With
    // a 2 and b 1 the total is 3; one more line with b makes it 4, and the rows are rebuilt. The
    // sum has 64 bits so that many 32-bit counts do not overflow it.
    int64_t total = 0;
    for (const auto& entry : values) total += entry.second;
    const std::string& filter = filter_texts_[column];
    const FacetSortState sort = sort_states_[column];
    CachedRows& cached = cached_rows_[column];
    if (cached.generation == generation && cached.value_count == values.size() &&
        cached.total == total && cached.filter == filter && cached.sort == sort)
        return cached.rows;
    cached.generation = generation;
    cached.value_count = values.size();
    cached.total = total;
    cached.filter = filter;
    cached.sort = sort;
    cached.rows = facet_rows(values, filter, sort);
    return cached.rows;
}

void FacetView::set_column_names(const CustomColumnConfig& applied) {
    // Starts from nothing, so titles of the previous set do not linger. A column whose `facet` is
    // absent counts as not a facet, and one without an entry here is shown under its own name.
    display_names_.clear();
    for (const CustomColumnData& column : applied.column_data) {
        if (column.ty.is_custom() && column.facet.value_or(false))
            display_names_[column.ty.name()] = column.name;
    }
}

}  // namespace trelvik
