/*
 * Lists the namespaces of one kube context as checkboxes and shares the ticked ones with the
 * program through AppCtx. A KubeContextSelected message or the Refresh button starts a query, and
 * every frame asks its promise for the answer. The checkboxes write straight into the rows inside
 * that answer; a changed box copies the ticked rows into the selection and publishes
 * NamespacesSelected.
 */
#include "browse/namespace_list_view.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include "app/util.hpp"
#include "base/log.hpp"
#include "sources/kube_svc.hpp"
#include "ui/icons.hpp"
#include "ui/widgets.hpp"

namespace trelvik {
namespace {

constexpr auto logger = logging::module_logger<"trelvik::namespace_list_view">;

}  // namespace

NamespaceListView::NamespaceListView(Subscription subscription)
    : subscription_(std::move(subscription)) {}

const std::vector<NamespaceData>* NamespaceListView::rows() const {
    if (!query_) return nullptr;
    const auto* result = query_->ready();
    return result && result->has_value() ? &**result : nullptr;
}

void NamespaceListView::show(ui::UiContext& ui, AppCtx& ctx) {
    // Boxes and fields get an outline: the styles draw their frames in nearly the panel colour.
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, FRAME_BORDER);
    show_content(ui, ctx);
    ImGui::PopStyleVar();
}

void NamespaceListView::show_content(ui::UiContext& ui, AppCtx& ctx) {
    selector_.show(ctx);
    if (auto message = subscription_.poll()) {
        if (const auto* selected = message->get<AppMsg::KubeContextSelected>())
            load(ctx, selected->context);
    }
    ImGui::Separator();
    draw_action_row(ui, ctx);
    ImGui::Separator();
    draw_list(ui, ctx);
}

void NamespaceListView::load(AppCtx& ctx, const std::string& context) {
    if (!ctx.kube_svc) return;
    query_stop_ = StopSource();  // stops the query of the context shown before
    // The token comes from the source just made; taken before the replacement, it would belong to
    // the old source and stop together with the old query.
    show_query(ctx.kube_svc->get_namespaces(context, ctx.proxy_config_ref(), query_stop_.token()));
}

// Raising the counter makes the name cache notice the new rows: two contexts with 12 namespaces
// each have the same count, and the filter would go on matching the old names.
void NamespaceListView::show_query(Query query) {
    query_ = std::move(query);
    ++query_generation_;
}

void NamespaceListView::draw_action_row(const ui::UiContext& ui, AppCtx& ctx) {
    ImGui::BeginDisabled(!ctx.kube_ctx);
    if (util::icon_button(ui, ui::icons::ARROWS_CLOCKWISE, "Refresh") && ctx.kube_ctx)
        load(ctx, *ctx.kube_ctx);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    ImGui::InputTextWithHint("##namespace_filter", "Filter namespaces", &filter_);
    ImGui::EndDisabled();
}

std::optional<size_t> NamespaceListView::draw_list(ui::UiContext& ui, AppCtx& ctx) {
    if (!query_) return std::nullopt;
    auto* result = query_->ready();
    if (!result) {
        ui::spinner(ui);
        return std::nullopt;
    }
    if (!result->has_value()) {
        SPDLOG_LOGGER_ERROR(logger(), "Failed to load namespaces: {}", result->error().to_string());
        ctx.toasts.error("Failed to load namespaces");
        // Reported once: the answer becomes an empty list until the next query.
        *result = std::vector<NamespaceData>{};
    }
    // A reference into the promise's answer, not a copy, so that a tick lasts into the next frame.
    auto& rows = **result;
    if (rows.empty()) {
        empty_list_label("No namespaces");
        return std::nullopt;
    }
    const std::optional<size_t> changed = draw_table(ui, rows);
    if (changed) update_selection(ctx, rows, *changed);
    return changed;
}

// Collects the indexes of the rows that pass the filter, then draws only those. The result is an
// index into rows: with dev, test, prod and the filter "pro", visible is {2}, and ticking the
// first line shown returns 2. Hidden rows keep their ticks.
std::optional<size_t> NamespaceListView::draw_table(const ui::UiContext& ui,
                                                    std::vector<NamespaceData>& rows) {
    names_.update(query_generation_, rows.size(), [&](size_t i) { return rows[i].name; });
    const std::string lowered_filter = to_lower_ascii(filter_);
    std::vector<size_t> visible;
    visible.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        if (names_.matches(i, lowered_filter)) visible.push_back(i);
    if (visible.empty()) {
        empty_list_label("No namespace matches the filter");
        return std::nullopt;
    }

    const float row_height = util::get_row_height(ui);
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(style.CellPadding.x, 0));
    // A checkbox as high as a row, so that every row has the same height.
    const float font_size = ImGui::GetFontSize();
    // A frame is the font size plus the padding above and below: a row of 20 with a font of 14
    // gives 3, and a row lower than the font gives 0.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(style.FramePadding.x, std::max(0.0f, (row_height - font_size) / 2)));
    std::optional<size_t> changed;
    if (ImGui::BeginTable("##namespaces", 1, ImGuiTableFlags_ScrollY)) {
        ImGui::TableSetupColumn("Namespace", ImGuiTableColumnFlags_WidthStretch);
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(visible.size()), row_height);
        while (clipper.Step()) {
            for (int n = clipper.DisplayStart; n < clipper.DisplayEnd; ++n) {
                ImGui::TableNextRow(ImGuiTableRowFlags_None, row_height);
                ImGui::TableSetColumnIndex(0);
                NamespaceData& row = rows[visible[static_cast<size_t>(n)]];
                ImGui::PushID(n);
                const std::string label = row.display_name + "##ns";
                if (ui::table_checkbox(label.c_str(), &row.selected))
                    changed = visible[static_cast<size_t>(n)];
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar(2);
    return changed;
}

// `changed` must be an index into rows. Ticking "All" clears dev and prod; ticking dev clears
// "All" but leaves prod as it was.
void NamespaceListView::update_selection(AppCtx& ctx, std::vector<NamespaceData>& rows,
                                         size_t changed) {
    // "All" and single namespaces exclude each other, whichever way the box changed.
    const bool changed_is_all = rows[changed].is_all;
    for (auto& row : rows)
        if (row.is_all != changed_is_all) row.selected = false;

    std::vector<NamespaceData> ticked;
    for (const auto& row : rows)
        if (row.selected) ticked.push_back(row);
    // No tick gives an empty optional, not an empty vector, so readers need to test only for
    // presence.
    selection_ = ticked.empty() ? std::nullopt : std::optional(std::move(ticked));
    ctx.selected_namespaces = selection_;
    // Sent after ctx is updated, because the message carries no rows and the pod list reads them
    // from ctx.
    ctx.publish(AppMsg::NamespacesSelected{});
}

}  // namespace trelvik
