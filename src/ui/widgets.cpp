/*
 * Draws small custom controls on top of ImGui. The number field is one widget with two faces: a
 * draggable frame, and a text box that replaces it under the same id from the frame after a click
 * or Tab until it is deactivated. Which face is up, and drag movement still too small to count,
 * live in ImGui's window storage between frames, while the value stays with the caller. The
 * toolbar row works from ImGui's last-item rectangle, so its results depend on the order of calls.
 */
#include "ui/widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace trelvik::ui {
namespace {

// Per-widget state in the window's storage, under keys derived from the widget's id.
struct DragValueState {
    ImGuiStorage* storage;
    ImGuiID id;

    // Seeding the hash with the widget's id keeps two fields of one window apart. A key never
    // written reads as false or 0, so a new field needs no setup.
    ImGuiID key(const char* what) const { return ImHashStr(what, 0, id); }
    bool editing() const { return storage->GetBool(key("editing")); }
    void set_editing(bool on) const { storage->SetBool(key("editing"), on); }
    bool focus_pending() const { return storage->GetBool(key("focus")); }
    void set_focus_pending(bool on) const { storage->SetBool(key("focus"), on); }
    bool dragged() const { return storage->GetBool(key("dragged")); }
    void set_dragged(bool on) const { storage->SetBool(key("dragged"), on); }
    // Drag distance not yet applied, in value units (below one step).
    float remainder() const { return storage->GetFloat(key("remainder")); }
    void set_remainder(float value) const { storage->SetFloat(key("remainder"), value); }
};

// The bounds are tested before the cast because INT64_MAX rounds up to 2^63 as a double, which
// int64_t cannot hold; >= returns options.max for it instead.
int64_t clamp_value(double value, const DragValueOptions& options) {
    const double low = static_cast<double>(options.min);
    const double high = static_cast<double>(options.max);
    if (value <= low) return options.min;
    if (value >= high) return options.max;
    return static_cast<int64_t>(value);
}

bool edit_as_text(const char* id, int64_t& value, const DragValueOptions& options, float width,
                  const DragValueState& state) {
    std::string text = options.format ? options.format(value) : std::to_string(value);
    char buffer[256];
    const size_t length = std::min(text.size(), sizeof(buffer) - 1);
    text.copy(buffer, length);
    buffer[length] = '\0';

    // SetKeyboardFocusHere() acts on the next widget, so it must precede InputText. The flag is
    // cleared at once, or the field would grab the focus again every frame.
    if (state.focus_pending()) {
        ImGui::SetKeyboardFocusHere();
        state.set_focus_pending(false);
    }
    ImGui::SetNextItemWidth(width);
    bool changed = false;
    // The field keeps the typed text while active; `buffer` only receives it on an edit.
    if (ImGui::InputText(id, buffer, sizeof(buffer), ImGuiInputTextFlags_AutoSelectAll)) {
        const std::optional<int64_t> parsed =
            options.parse ? options.parse(buffer) : std::optional<int64_t>();
        // Text that does not parse leaves the value alone. With max 100, typing 500 stores 100,
        // and typing 5000 next reports no change.
        if (parsed) {
            const int64_t next = std::clamp(*parsed, options.min, options.max);
            changed = next != value;
            value = next;
        }
    }
    // Deactivation can only follow activation, so the frames before the requested focus arrives do
    // not end the editing.
    if (ImGui::IsItemDeactivated()) state.set_editing(false);
    return changed;
}

// Lets a text box grow its std::string as imgui_stdlib does.
int resize_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag != ImGuiInputTextFlags_CallbackResize) return 0;
    auto* text = static_cast<std::string*>(data->UserData);
    // BufTextLen excludes the terminator, which std::string supplies itself. Resizing may move the
    // storage, so Buf must be pointed at it again.
    text->resize(size_t(data->BufTextLen));
    data->Buf = text->data();
    return 0;
}

}  // namespace

bool drag_value(const char* id, int64_t& value, const DragValueOptions& options, float width) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    // InputText hashes the same label on the same id stack, so both faces share this id and its
    // stored state.
    const ImGuiID item_id = window->GetID(id);
    const DragValueState state{ImGui::GetStateStorage(), item_id};
    const float w = width > 0 ? width : ImGui::CalcItemWidth();
    if (state.editing()) return edit_as_text(id, value, options, w, state);

    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect frame(pos, ImVec2(pos.x + w, pos.y + ImGui::GetFrameHeight()));
    // ItemSize() runs even when ItemAdd() then reports the frame as clipped, so the layout stays
    // the same while the field is scrolled out of sight.
    ImGui::ItemSize(frame, style.FramePadding.y);
    if (!ImGui::ItemAdd(frame, item_id, &frame, ImGuiItemFlags_Inputable)) return false;

    bool hovered = false;
    bool held = false;
    const bool released_on_item = ImGui::ButtonBehavior(frame, item_id, &hovered, &held);
    const bool tabbed_in =
        (GImGui->LastItemData.StatusFlags & ImGuiItemStatusFlags_FocusedByTabbing) != 0;

    bool changed = false;
    // A new press forgets the last drag; a stale flag would keep this press from counting as a
    // click.
    if (ImGui::IsItemActivated()) {
        state.set_dragged(false);
        state.set_remainder(0);
    }
    if (held && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
        state.set_dragged(true);
        // Only whole steps reach the value and the fraction is carried over: at speed 0.3, moving
        // 2 points gives 0.6 and no step, 2 more give 1.2, so one step and 0.2 kept. Truncating
        // towards zero makes leftward drags behave alike.
        const double moved = state.remainder() + ImGui::GetIO().MouseDelta.x * options.speed;
        const double whole = std::trunc(moved);
        state.set_remainder(static_cast<float>(moved - whole));
        if (whole != 0) {
            const int64_t next = clamp_value(static_cast<double>(value) + whole, options);
            changed = next != value;
            value = next;
        }
    }
    // ButtonBehavior also reports a release that ends a drag over the frame, hence the check of
    // the dragged flag.
    if ((released_on_item && !state.dragged()) || tabbed_in) {
        state.set_editing(true);
        state.set_focus_pending(true);
    }
    if (hovered || held) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);

    const ImGuiCol background = held      ? ImGuiCol_FrameBgActive
                                : hovered ? ImGuiCol_FrameBgHovered
                                          : ImGuiCol_FrameBg;
    ImGui::RenderNavHighlight(frame, item_id);
    ImGui::RenderFrame(frame.Min, frame.Max, ImGui::GetColorU32(background), true,
                       style.FrameRounding);
    const std::string text = options.format ? options.format(value) : std::to_string(value);
    ImGui::RenderTextClipped(frame.Min, frame.Max, text.c_str(), text.c_str() + text.size(),
                             nullptr, ImVec2(0.5f, 0.5f));
    return changed;
}

bool table_checkbox(const char* label, bool* value) {
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    const bool changed = ImGui::Checkbox(label, value);
    ImGui::PopStyleVar();
    return changed;
}

bool input_multiline_with_hint(const char* label, const char* hint, std::string& text,
                               ImVec2 size) {
    // The multi-line flag is one of ImGui's private ones, of another enumeration.
    constexpr ImGuiInputTextFlags flags =
        ImGuiInputTextFlags(ImGuiInputTextFlags_Multiline) | ImGuiInputTextFlags_CallbackResize;
    // The size passed is the capacity plus the terminator; when the text needs more, ImGui calls
    // resize_string, which gets the string through the last argument.
    return ImGui::InputTextEx(label, hint, text.data(), int(text.capacity()) + 1, size, flags,
                              resize_string, &text);
}

void spinner(UiContext& ui, float radius) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The 4 extra points leave room for the 3-point stroke, which reaches 1.5 points beyond the
    // radius on each side.
    const float height = std::max(avail.y, 2 * radius + 4);
    const ImVec2 center(origin.x + avail.x / 2, origin.y + height / 2);
    // The angle comes from the clock, at 6 radians a second or just under one turn, so the speed
    // does not depend on the frame rate.
    const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    constexpr float SWEEP = 1.5f * std::numbers::pi_v<float>;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PathArcTo(center, radius, start, start + SWEEP, 32);
    draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 3.0f);
    ImGui::Dummy(ImVec2(std::max(avail.x, 1.0f), height));
    // A dozen frames a second keep it turning at a small cost while the program waits.
    ui.request_repaint_after(SPINNER_FRAME_SECONDS);
}

ToolbarRow::ToolbarRow()
    : start_(ImGui::GetCursorScreenPos().x),
      limit_(ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x) {}

// Does nothing when the item does not fit, since ImGui already starts each item on a new line.
// With the limit at 300, the last item ending at 200 and a spacing of 8, a width of 92 stays on
// the row and 93 wraps. Call it once per item, with nothing else drawn in between.
void ToolbarRow::place(float width) {
    if (!first_) {
        const float next = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x;
        if (next + width <= limit_) ImGui::SameLine();
    }
    first_ = false;
}

// Valid only right after a toolbar item was drawn; negative when less than the spacing is left.
float ToolbarRow::remaining() const {
    return limit_ - ImGui::GetItemRectMax().x - ImGui::GetStyle().ItemSpacing.x;
}

}  // namespace trelvik::ui
