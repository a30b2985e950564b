/*
 * Edits one column set, either a regex with named groups or a list of JSON fields, in config_, a
 * working copy that reaches the application's configuration only through apply(). open_new() or
 * open_stored() loads the copy, and key_ tells the two cases apart. Changes to the regex or the
 * test data pass through recompute(), which compiles the expression and rebuilds the columns from
 * it. Each frame show_window() draws the form, and apply_blocker() decides whether "Apply" is
 * enabled.
 */
#include "workspace/column_editor_view.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "app/style.hpp"
#include "app/util.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "processing/extract_custom_columns.hpp"
#include "processing/regex_generator.hpp"
#include "ui/desktop.hpp"
#include "ui/icons.hpp"
#include "ui/reorderable_list.hpp"
#include "ui/widgets.hpp"

namespace trelvik {
namespace {

// Renames are logged under the module that owns the column rules.
constexpr auto logger = logging::module_logger<"trelvik::extract_custom_columns">;

constexpr float BLOCK_GAP = 7;
constexpr Color32 SELECTED_DARK = Color32::rgb(70, 141, 198);
constexpr Color32 SELECTED_LIGHT = Color32::rgb(0, 71, 128);

std::string reserved_names() {
    std::string out;
    for (std::string_view name : RESERVED_COLUMN_NAMES) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

// Replaces the first "{}" only; text without one comes back unchanged.
std::string with_braces(std::string_view text, std::string_view value) {
    std::string out(text);
    if (const size_t at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
    return out;
}

void heading(const ui::UiContext& ui, const char* text) {
    ImGui::Dummy(ImVec2(0, BLOCK_GAP));
    ui::ScopedFont font(ui.fonts(), ui::TextStyle::Heading);
    ImGui::TextUnformatted(text);
}

// A tooltip that also shows over a disabled item.
void hover_text_even_disabled(const std::string& text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text.c_str());
}

}  // namespace

// Cuts the expression into byte ranges that follow one another without gap or overlap, so drawing
// them in turn reproduces the whole text. With "x" selected, "a(?P<x>b)c" gives 0-1 plain, 1-9
// selected group and 9-10 plain, where the group is matched as a whole. An empty expression gives
// no spans.
std::vector<RegexSpan> regex_spans(std::string_view regex, std::string_view selected_column) {
    std::vector<RegexSpan> spans;
    size_t at = 0;
    for (const Match& group : CAPTURE_GROUP_REGEX.find_all(regex)) {
        if (group.start > at) spans.push_back({at, group.start, RegexSpanKind::Plain});
        RegexSpanKind kind = RegexSpanKind::Group;
        // The name is searched within the group's own text, so its offsets count from the group's
        // start and must be resolved against that text, not the whole expression.
        if (const auto name = CAPTURE_GROUP_NAME.captures(group.in(regex)))
            if (const auto inner = name->get(1);
                inner && !selected_column.empty() && inner->in(group.in(regex)) == selected_column)
                kind = RegexSpanKind::SelectedGroup;
        spans.push_back({group.start, group.end, kind});
        at = group.end;
    }
    if (at < regex.size()) spans.push_back({at, regex.size(), RegexSpanKind::Plain});
    return spans;
}

// Starts a set that has no key yet. Whatever an earlier edit left behind is cleared here, since
// the same view object is used again. The regex is not compiled yet, so a regex set cannot be
// applied until recompute() has succeeded.
void ColumnEditorView::open_new(std::string test_data, std::vector<std::string> sample_lines,
                                const std::vector<ColumnDef>& shown) {
    test_data_ = std::move(test_data);
    config_ = CustomColumnConfig{"", "", 1, init_column_data(true)};
    for (CustomColumnData& column : config_.column_data) {
        // Columns the log already shows keep their present visibility; the others keep the one
        // they were created with.
        const auto def = std::ranges::find(shown, column.ty, &ColumnDef::column);
        if (def != shown.end()) column.visible = def->visible;
    }
    key_.reset();
    compiled_.reset();
    compile_error_.reset();
    reserved_used_ = false;
    selected_column.clear();
    sample_lines_ = std::move(sample_lines);
    json_distinct_.clear();
    span_cache_.reset();
    focus_name_ = true;
    open = true;
}

// Loads a saved set for editing under its existing key, so that apply() replaces it.
void ColumnEditorView::open_stored(std::string key, CustomColumnConfig config) {
    upgrade_column_set(config);
    config_ = std::move(config);
    key_ = std::move(key);
    compiled_.reset();
    compile_error_.reset();
    selected_column.clear();
    json_distinct_.clear();
    span_cache_.reset();
    if (config_.kind == ColumnSetKind::Regex) {
        // Compiles here instead of calling recompute(), which would also extract the columns again
        // and replace the saved ones.
        auto compiled = Regex::compile(config_.regex);
        if (compiled) {
            compiled_ = std::move(*compiled);
            const auto& names = compiled_->capture_names();
            reserved_used_ = std::any_of(names.begin(), names.end(), [](const std::string& n) {
                // Groups without a name appear as empty strings and cannot clash with a reserved
                // name.
                return !n.empty() && is_reserved_column_name(n);
            });
        } else {
            compile_error_ = compiled.error().to_string();
        }
    }
    open = true;
}

void ColumnEditorView::set_regex(std::string regex) {
    config_.regex = std::move(regex);
    recompute();
}

void ColumnEditorView::set_test_data(std::string text) {
    test_data_ = std::move(text);
    recompute();
}

// Brings compiled_, compile_error_, the columns and reserved_used_ into line with the regex and
// the test data. It runs after each change to either; a JSON set has no expression and is left
// alone.
void ColumnEditorView::recompute() {
    if (config_.kind != ColumnSetKind::Regex) return;
    auto compiled = Regex::compile(config_.regex);
    if (!compiled) {
        // The columns keep their last state until the expression compiles again.
        compiled_.reset();
        compile_error_ = compiled.error().to_string();
        return;
    }
    compiled_ = std::move(*compiled);
    compile_error_.reset();
    auto extracted = extract_columns(config_.column_data, *compiled_, test_data_);
    // The extraction is given the current columns and its result takes their place, so references
    // into column_data do not survive this call.
    config_.column_data = std::move(extracted.column_data);
    reserved_used_ = extracted.reserved_used;
}

// Replaces the expression with one derived from the test data. Stored sets are refused, and a
// failed generation leaves everything as it was.
void ColumnEditorView::generate() {
    if (key_) return;
    auto generated = generate_regex(test_data_);
    if (!generated) return;
    // Also leads back from JSON columns to a regex set.
    config_.kind = ColumnSetKind::Regex;
    config_.regex = generated->regex.pattern();
    recompute();
    // Comes after recompute(), because the flags belong on the columns that call has just built.
    apply_generated_flags(config_.column_data, generated->infos);
}

bool ColumnEditorView::offers_json() const {
    return !key_ && json_object_offset(test_data_).has_value();
}

void ColumnEditorView::columns_from_json() {
    // The views point into sample_lines_ or test_data_, neither of which changes while they are in
    // use. Without sample lines the test data serves as the single line.
    std::vector<std::string_view> lines(sample_lines_.begin(), sample_lines_.end());
    if (lines.empty()) lines.push_back(test_data_);
    auto fields = discover_json_fields(lines);
    // "Pod" and "Container" stay the log's own columns.
    std::erase_if(fields, [](const JsonFieldInfo& f) { return is_reserved_column_name(f.path); });
    // With no field left the current set stays untouched, its regex included.
    if (fields.empty()) return;
    json_distinct_.clear();
    for (const auto& field : fields) json_distinct_[field.path] = field.distinct;
    config_.kind = ColumnSetKind::Json;
    // Nothing of the expression may remain: apply_blocker() and the form skip the regex checks for
    // a JSON set.
    config_.regex.clear();
    config_.column_data = json_column_data(fields);
    compiled_.reset();
    compile_error_.reset();
    reserved_used_ = false;
}

// Renames a column together with its capture group. The name is tested for duplicates and for
// forbidden characters before anything changes, and each of these refusals shows a toast. Returns
// true only when the regex, the column and the derived state have all been updated.
bool ColumnEditorView::rename_column(size_t index, const std::string& new_name,
                                     ui::Toasts& toasts) {
    if (index >= config_.column_data.size()) return false;
    // Names are compared without regard to ASCII case, so "Level" is refused while a custom column
    // "level" exists.
    const std::string wanted = to_lower_ascii(new_name);
    for (const auto& column : config_.column_data) {
        if (column.ty.is_custom() && to_lower_ascii(column.name) == wanted) {
            toasts.error(with_braces(DUPLICATE_NAME, new_name));
            return false;
        }
    }
    if (new_name.find_first_not_of(ALLOWED_COLUMN_CHARS) != std::string::npos) {
        toasts.info(INVALID_NAME);
        return false;
    }
    CustomColumnData& column = config_.column_data[index];
    const auto renamed = rename_capture_group(config_.regex, column.name, new_name);
    // The regex and the column are still untouched here, so a failure leaves the two in agreement.
    if (!renamed) {
        SPDLOG_LOGGER_WARN(logger(), "Invalid regex: \\?P?<{}>", column.name);
        return false;
    }
    config_.regex = *renamed;
    column.name = new_name;
    // The selection is held by name; without this the group being renamed would lose its
    // highlight.
    if (!selected_column.empty()) selected_column = new_name;
    // Runs once the regex and the column both carry the new name, so the extraction finds them
    // matching.
    recompute();
    return true;
}

// Returns the first reason why the set cannot be applied, or nothing when it can. The order
// matters to the user, who sees one reason at a time in the button's tooltip: expression problems
// come first, then the content column, then the name.
std::optional<std::string> ColumnEditorView::apply_blocker() const {
    if (config_.kind == ColumnSetKind::Regex) {
        if (!compiled_)
            return "The regex does not compile" +
                   (compile_error_ ? ": " + *compile_error_ : std::string("."));
        if (reserved_used_) return with_braces(RESERVED_MESSAGE, reserved_names());
    }
    const bool has_content = std::any_of(config_.column_data.begin(), config_.column_data.end(),
                                         [](const CustomColumnData& c) { return c.is_default; });
    if (!has_content) return "Choose the column which shows the row content.";
    if (config_.name.empty()) return "Give the column set a name.";
    return std::nullopt;
}

// Writes the working copy into the configuration and returns it. The blocker is checked here as
// well, so a caller other than the button cannot store an incomplete set. A stored set overwrites
// the entry under its key; a new one gets a fresh random UUID.
std::optional<CustomColumnConfig> ColumnEditorView::apply(AppConfig& config) {
    if (apply_blocker()) return std::nullopt;
    auto& sets = config.custom_column_config;
    if (!sets) sets.emplace();
    const std::string key = key_ ? *key_ : Uuid::new_v4().to_string();
    (*sets)[key] = config_;
    return config_;
}

ColumnEditorResponse ColumnEditorView::show_window(ui::UiContext& ui, AppCtx& ctx,
                                                   std::string_view window_id) {
    if (!open) return {};
    ColumnEditorResponse response;
    auto place = util::get_wnd_center_pos(WIDTH, HEIGHT);
    place.size.y = FIRST_HEIGHT;
    if (util::begin_view_window(TITLE, window_id, place, &open)) response = show_content(ui, ctx);
    ImGui::End();
    // Closes after an apply; the response still carries the stored set to the caller.
    if (response.apply) open = false;
    return response;
}

void ColumnEditorView::draw_regex_box(ui::UiContext& ui) {
    // Leaves room for the two icon buttons: a frame height of 20 and spacing of 8 reserve 2 * 28 +
    // 8 = 64 points.
    const float buttons = 2 * (ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.x) + 8;
    ImGui::SetNextItemWidth(std::max(100.f, ImGui::GetContentRegionAvail().x - buttons));
    // The box edits a copy, so that a change reaches config_ through set_regex() and the columns
    // follow it.
    std::string text = config_.regex;
    // Must be computed under the same id stack as the box itself, or the two ids would differ.
    const bool editing = ImGui::GetActiveID() == ImGui::GetID("##regex");
    // While the box is not being edited its text is drawn in three colours over it.
    if (!editing && !text.empty()) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
    const bool changed = ImGui::InputTextWithHint("##regex", REGEX_HINT, &text);
    if (!editing && !text.empty()) {
        ImGui::PopStyleColor();
        const bool dark = ui.dark_mode();
        // The spans are worked out again only when the text, the selection or the theme differs
        // from the last time, which spares running the group search every frame.
        if (!span_cache_ || span_cache_->text != config_.regex ||
            span_cache_->selected != selected_column || span_cache_->dark != dark)
            span_cache_ = SpanCache{config_.regex, selected_column, dark,
                                    regex_spans(config_.regex, selected_column)};
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        ImDrawList* draw = ImGui::GetWindowDrawList();
        // An expression wider than the box would otherwise be painted over the buttons beside it.
        draw->PushClipRect(min, max, true);
        // Starts at the frame padding, where ImGui places the box's own text, so the text does not
        // jump when editing begins.
        ImVec2 at(min.x + ImGui::GetStyle().FramePadding.x, min.y + ImGui::GetStyle().FramePadding.y);
        const ImU32 plain = style::to_u32(Color32::gray(dark ? 96 : 160));
        const ImU32 group = ImGui::GetColorU32(ImGuiCol_Text);
        const ImU32 selected = style::to_u32(dark ? SELECTED_DARK : SELECTED_LIGHT);
        for (const RegexSpan& span : span_cache_->spans) {
            const char* begin = config_.regex.data() + span.start;
            const char* end = config_.regex.data() + span.end;
            const ImU32 color = span.kind == RegexSpanKind::Plain   ? plain
                                : span.kind == RegexSpanKind::Group ? group
                                                                    : selected;
            draw->AddText(at, color, begin, end);
            // The next span begins where this one ended, measured in the same font.
            at.x += ImGui::CalcTextSize(begin, end).x;
        }
        draw->PopClipRect();
    }
    // Waits until the overlay is drawn, because the cached spans are offsets into the old
    // config_.regex.
    if (changed) set_regex(std::move(text));

    ImGui::SameLine();
    // Matches the check in generate(), which does nothing for a stored set.
    ImGui::BeginDisabled(key_.has_value());
    if (util::icon_button(ui, ui::icons::MAGIC_WAND, "Generate regex")) generate();
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (util::icon_button(ui, ui::icons::COPY, "Copy to clipboard")) {
        ui::copy_to_clipboard(config_.regex);
        // The toasts are out of reach here, so show_content() reads this flag and shows the
        // message.
        copied_ = true;
    }
}

// Draws the form from top to bottom and applies edits as they happen, so the lower parts already
// see what was changed above them in the same frame. The response is filled only by a successful
// "Apply".
ColumnEditorResponse ColumnEditorView::show_content(ui::UiContext& ui, AppCtx& ctx) {
    ColumnEditorResponse response;
    heading(ui, "Name");
    // Asked for once after open_new(); repeating it would hold the focus in the name box.
    if (focus_name_) {
        ImGui::SetKeyboardFocusHere();
        focus_name_ = false;
    }
    ImGui::SetNextItemWidth(-1);
    ImGui::InputTextWithHint("##set_name", "The name of the column set", &config_.name);

    // A stored set is edited without the test data box.
    if (!key_) {
        heading(ui, "Test data");
        std::string text = test_data_;
        const float height =
            ImGui::GetTextLineHeight() * 4 + 2 * ImGui::GetStyle().FramePadding.y;
        if (ui::input_multiline_with_hint("##test_data", TEST_DATA_HINT, text, ImVec2(-1, height)))
            set_test_data(std::move(text));
    }

    heading(ui, "Regex");
    if (config_.kind == ColumnSetKind::Json) {
        ImGui::TextDisabled("Columns come from the JSON fields of each line; other lines show "
                            "in the content column.");
    } else {
        draw_regex_box(ui);
        if (copied_) {
            ctx.toasts.info(COPIED);
            copied_ = false;
        }
    }
    if (offers_json()) {
        if (ImGui::Button(JSON_BUTTON)) columns_from_json();
        util::hover_text("List the fields of the log's first 1,000 JSON lines as columns");
    }
    // The blocker gives the same reason, but only as a tooltip on the button; this line keeps it
    // in view.
    if (reserved_used_ && config_.kind == ColumnSetKind::Regex)
        ImGui::TextUnformatted(with_braces(RESERVED_MESSAGE, reserved_names()).c_str());

    heading(ui, "Columns");
    ImGui::TextWrapped("Select the column which will show the row content if the regex does not "
                       "match (usually your log message column).");
    // At the end when no column is marked, in which case the blocker asks for a choice.
    const auto content = std::find_if(config_.column_data.begin(), config_.column_data.end(),
                                      [](const CustomColumnData& c) { return c.is_default; });
    if (ImGui::BeginCombo("##content_column",
                          content != config_.column_data.end() ? content->name.c_str()
                                                               : "No selection")) {
        for (auto& column : config_.column_data) {
            if (!column.ty.is_custom()) continue;
            // The column's own id keeps entries with equal names apart.
            ImGui::PushID(column.id.to_string().c_str());
            if (ImGui::Selectable(column.name.c_str(), column.is_default))
                for (auto& other : config_.column_data) other.is_default = &other == &column;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::TextWrapped("Facets are attributes of your data that consist of a limited number of "
                       "unique values, e.g. the log-level.");
    // The column list scrolls on its own, so "Apply" stays in sight below it.
    const float below = ImGui::GetFrameHeightWithSpacing() + BLOCK_GAP + ImGui::GetStyle().ItemSpacing.y;
    // At least three rows stay visible in a low window; the form then runs past the bottom edge
    // instead of squeezing the list away.
    const float list_height = std::max(ImGui::GetFrameHeightWithSpacing() * 3,
                                       ImGui::GetContentRegionAvail().y - below);
    ImGui::BeginChild("columns", ImVec2(0, list_height));
    draw_columns(ui, ctx);
    ImGui::EndChild();

    ImGui::Dummy(ImVec2(0, BLOCK_GAP));
    // Evaluated after the columns were drawn, so a rename made in this frame already counts.
    const auto blocker = apply_blocker();
    ImGui::BeginDisabled(blocker.has_value());
    if (ImGui::Button("Apply")) response.apply = apply(*ctx.config);
    ImGui::EndDisabled();
    if (blocker) hover_text_even_disabled(*blocker);
    if (key_) {
        ImGui::SameLine();
        // Removes the stored entry and closes the editor, leaving the response empty.
        if (ImGui::Button("Delete")) {
            if (ctx.config->custom_column_config) ctx.config->custom_column_config->erase(*key_);
            open = false;
        }
    }
    return response;
}

// Draws one row per column inside a reorderable list. Moves and renames are collected during the
// drawing and carried out afterwards, because both alter column_data while the rows hold
// references into it.
void ColumnEditorView::draw_columns(ui::UiContext& ui, AppCtx& ctx) {
    const bool json = config_.kind == ColumnSetKind::Json;
    std::optional<std::pair<size_t, std::string>> rename;
    bool focused_any = false;
    const auto move = ui::reorderable_list("custom_col_dnd", config_.column_data.size(), [&](size_t i) {
        // Widgets are told apart by the row's index, which the list pushes: an id made from the
        // column would change with each accepted key of a rename and end the edit.
        CustomColumnData& column = config_.column_data[i];
        const bool reserved_custom = column.ty.is_custom() && is_reserved_column_name(column.ty.name());
        util::rich_label(ui, util::icon(reserved_custom ? ui::icons::INFO : ui::icons::CHECK_CIRCLE));
        util::hover_text(reserved_custom ? "This column won't be available in log files"
                                         : "This column will be available in all of your logs");
        ImGui::SameLine();
        bool facet = column.facet.value_or(false);
        // A column without a facet setting gets an explicit false the first time it is drawn, even
        // with no click.
        if (ui::table_checkbox("Facet", &facet) || !column.facet) column.facet = facet;
        ImGui::SameLine();
        ui::table_checkbox("Visible", &column.visible);
        ImGui::SameLine();
        ImGui::SetNextItemWidth(200);
        std::string name = column.name;
        // Renaming works on a capture group, which a JSON column does not have, and built-in
        // columns keep their names.
        const bool editable = column.ty.is_custom() && !json;
        ImGui::BeginDisabled(!editable);
        if (ImGui::InputText("##name", &name)) rename = std::pair(i, name);
        ImGui::EndDisabled();
        if (ImGui::IsItemActive()) {
            focused_any = true;
            // Regex highlighting follows the name field being edited. draw_regex_box() ran earlier
            // in this frame, so the colour appears in the next one.
            selected_column = column.ty.is_custom() ? column.name : "";
        }
        ImGui::SameLine();
        std::string sample = column.sample;
        if (const auto it = json_distinct_.find(column.name); json && it != json_distinct_.end())
            sample += "  (" + std::to_string(it->second) +
                      (it->second >= JSON_DISTINCT_LIMIT ? "+" : "") + " distinct)";
        ImGui::TextUnformatted(sample.c_str());
    });
    // With no name field active, no group stays highlighted.
    if (!focused_any) selected_column.clear();
    if (move) ui::apply_move(config_.column_data, *move);
    // The expression box above still shows the old group name: draw the new one next frame.
    if (rename && rename_column(rename->first, rename->second, ctx.toasts)) ui.request_repaint();
}

}  // namespace trelvik
