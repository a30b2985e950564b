/*
 * Draws the log store form and turns what it holds into a request for a tab. show binds the ImGui
 * widgets straight to the members of form_, so typed text sits there unchecked until Open is
 * pressed. open then hands the form and the current time to store_selection_of, which gives either
 * a selection or an error about the first field it cannot read. On success the connection's name
 * and the selection are published as AppMsg::OpenStore; on failure the reason goes into error_,
 * which show draws under the button until the next Open.
 */
#include "browse/store_view.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <cmath>

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/time.hpp"

namespace trelvik {
namespace {

constexpr auto logger = logging::module_logger<"trelvik::store_view">;
constexpr double NANOS_PER_HOUR = 3600.0 * 1e9;
// 366 days, so a leap year still fits: 8784 hours.
constexpr float MAX_HOURS = 24.0f * 366;
constexpr float RIGHT_MARGIN = 2;

// The non-empty, trimmed items of a comma-separated list.
std::vector<std::string> list_items(std::string_view text) {
    std::vector<std::string> items;
    // For "a, ,b" this takes "a", drops the blank item, takes "b" and stops because no comma
    // follows. Duplicates are kept.
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = trim(text.substr(0, comma));
        if (!item.empty()) items.emplace_back(item);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return items;
}

// Blank text is a success without a value, meaning an open end, so callers must test the Result
// first and the optional inside it second.
Result<std::optional<int64_t>> time_field(std::string_view text, std::string_view name) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return std::optional<int64_t>();
    const std::optional<DateTime> time = parse_rfc3339(trimmed);
    const std::optional<int64_t> nanos = time ? time->timestamp_nanos() : std::nullopt;
    if (!nanos)
        return make_error("the '" + std::string(name) + "' time '" + outside_text(trimmed) +
                          "' is not an RFC 3339 time like 2026-03-01T08:00:00Z");
    return nanos;
}

void full_width() {
    // Holds for the next widget only, hence the call before each field. ImGui gives zero and
    // negative widths meanings of their own, so a very narrow pane is held at 1.
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - RIGHT_MARGIN, 1.0f));
}

}  // namespace

Result<store::StoreSelection> store_selection_of(const StoreForm& form,
                                                 std::chrono::system_clock::time_point now) {
    store::StoreSelection selection;
    selection.namespaces = list_items(form.namespaces);
    selection.pods = list_items(form.pods);
    if (const std::string_view label = trim(form.label); !label.empty()) {
        // Splits at the first equals sign: "a=b=c" gives key "a" and value "b=c", and "app=" gives
        // an empty value. The label is already trimmed, so " =x" counts as having no key.
        const size_t equals = label.find('=');
        if (equals == std::string_view::npos || equals == 0)
            return make_error("the label '" + outside_text(label) + "' is not key=value");
        selection.labels.emplace_back(trim(label.substr(0, equals)),
                                      trim(label.substr(equals + 1)));
    }
    if (form.last_hours) {
        // Written as a negation so that NaN, which fails every comparison, is refused as well. The
        // upper bound also keeps the nanoseconds below within int64_t.
        if (!(form.hours > 0) || form.hours > MAX_HOURS)
            return make_error("the number of hours must be above 0 and at most a year");
        const int64_t now_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
        selection.from_ns = now_ns - static_cast<int64_t>(std::llround(form.hours * NANOS_PER_HOUR));
        return selection;
    }
    Result<std::optional<int64_t>> from = time_field(form.from, "from");
    if (!from) return std::unexpected(from.error());
    Result<std::optional<int64_t>> to = time_field(form.to, "to");
    if (!to) return std::unexpected(to.error());
    // Checked only when both ends are given; equal times are refused too.
    if (*from && *to && **from >= **to)
        return make_error("the 'from' time must come before the 'to' time");
    selection.from_ns = *from;
    selection.to_ns = *to;
    return selection;
}

void StoreView::show(ui::UiContext&, AppCtx& ctx) {
    connection_combo(ctx);
    ImGui::TextUnformatted("Namespaces (comma-separated, empty: all)");
    full_width();
    ImGui::InputText("##store-namespaces", &form_.namespaces);
    ImGui::TextUnformatted("Pods (comma-separated, empty: all)");
    full_width();
    ImGui::InputText("##store-pods", &form_.pods);
    ImGui::TextUnformatted("Label (key=value)");
    full_width();
    ImGui::InputText("##store-label", &form_.label);
    range_fields();
    if (ImGui::Button("Open")) open(ctx);
    // Passed through "%s" because the message can quote typed text, and a percent sign in it must
    // not be read as a format.
    if (!error_.empty()) ImGui::TextWrapped("%s", error_.c_str());
}

void StoreView::connection_combo(AppCtx& ctx) {
    if (!ctx.config->store_connections) return;
    const std::vector<StoreConnectionConfig>& connections = *ctx.config->store_connections;
    // Picks the first connection when the name held is empty or has left the configuration. With
    // an empty list the old name stays, and open refuses it.
    if (!connections.empty() && !find_store_connection(*ctx.config, connection_))
        connection_ = connections.front().name;
    full_width();
    if (!ImGui::BeginCombo("##store-connection", connection_.c_str())) return;
    for (const StoreConnectionConfig& connection : connections) {
        const bool current = connection.name == connection_;
        if (ImGui::Selectable(connection.name.c_str(), current)) connection_ = connection.name;
        if (current) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
}

void StoreView::range_fields() {
    if (ImGui::RadioButton("The last", form_.last_hours)) form_.last_hours = true;
    ImGui::SameLine();
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * 4);
    ImGui::InputFloat("hours##store-hours", &form_.hours, 0, 0, "%.1f");
    if (ImGui::RadioButton("From-to (RFC 3339)", !form_.last_hours)) form_.last_hours = false;
    // The from and to texts stay in form_ while their fields are hidden, so switching back shows
    // them again.
    if (form_.last_hours) return;
    full_width();
    ImGui::InputTextWithHint("##store-from", "from, e.g. 2026-03-01T08:00:00Z", &form_.from);
    full_width();
    ImGui::InputTextWithHint("##store-to", "to (empty: now)", &form_.to);
}

void StoreView::open(AppCtx& ctx) {
    error_.clear();
    // Looked up again here because open is public and can run without connection_combo having
    // picked a valid name.
    if (!find_store_connection(*ctx.config, connection_)) {
        error_ = "Choose a log store connection.";
        return;
    }
    Result<store::StoreSelection> selection =
        store_selection_of(form_, std::chrono::system_clock::now());
    if (!selection) {
        error_ = "Cannot open: " + selection.error().to_string();
        SPDLOG_LOGGER_INFO(logger(), "Log store tab not opened: {}", selection.error().to_string());
        return;
    }
    ctx.publish(AppMsg::OpenStore{connection_, std::move(*selection)});
}

}  // namespace trelvik
