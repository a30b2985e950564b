#pragma once
// Small widgets ImGui 1.86 lacks: a drag number field that shows and accepts its value as text of
// the caller's choosing, a busy spinner, a checkbox that shows on table rows, a multi-line text
// box with a hint and a toolbar row that wraps. They know nothing of what
// the numbers mean.
// GUI thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/ui_context.hpp"

namespace trelvik::ui {

struct DragValueOptions {
    double speed = 1;  // value change per point dragged
    int64_t min = INT64_MIN;
    int64_t max = INT64_MAX;
    std::function<std::string(int64_t)> format;              // the text shown for a value
    std::function<std::optional<int64_t>(std::string_view)> parse;  // typed text; none: ignored
};

// A frame showing format(value). Dragging it sideways changes the value by `speed` per point; a
// click (a press released without dragging) or Tab turns it into a text field whose text is
// parsed on every edit; Enter, Escape or a click elsewhere ends the editing. The value is kept
// within [min, max]. `id` is not shown. Returns true in a frame in which the value changed.
bool drag_value(const char* id, int64_t& value, const DragValueOptions& options,
                float width = 0);

// A busy spinner of `radius` points centred in the remaining space of the current region; it
// asks for a frame SPINNER_FRAME_SECONDS later so that it keeps turning.
inline constexpr double SPINNER_FRAME_SECONDS = 1.0 / 12;
void spinner(UiContext& ui, float radius = 10);

// ImGui's checkbox with a one-point frame: in a table whose row colour is the frame colour, an
// unticked box is otherwise invisible.
bool table_checkbox(const char* label, bool* value);

// A multi-line text box of `size` bound to `text` that shows `hint` while the text is empty
// (ImGui's own multi-line box has no hint). Returns true in a frame in which the text changed.
bool input_multiline_with_hint(const char* label, const char* hint, std::string& text,
                               ImVec2 size);

// Places toolbar items left to right in the current region, starting a new row when the next
// one does not fit.
class ToolbarRow {
public:
    ToolbarRow();

    // Call before drawing an item `width` points wide.
    void place(float width);
    // Room left on the current row after the last item.
    float remaining() const;
    // The width of a whole row: the widest item that fits.
    float width() const { return limit_ - start_; }

private:
    float start_;
    float limit_;
    bool first_ = true;
};

}  // namespace trelvik::ui
