#pragma once
// The main window's layout as panels, drawn as borderless ImGui windows behind every floating
// window: a menu bar on top, an optional left side panel that the user resizes and that opens
// and closes with a short animation, and the central area that takes the rest. Draw them in
// that order each frame. GUI thread only.
#include <imgui.h>

#include <functional>
#include <string>

#include "ui/ui_context.hpp"

namespace trelvik::ui {

// The menu bar across the top of the window; `content` draws the menus. Returns its height.
float top_menu_panel(const std::function<void()>& content);

class SidePanel {
public:
    static constexpr double ANIMATION_TIME = 1.0 / 12.0;  // seconds to open or close

    SidePanel(std::string id, float default_width, float min_width, float max_width);

    // Draws the panel at the window's left edge from `top` down. While fully open it shows
    // `content`; while opening or closing it is drawn empty at the animated width. Returns the
    // width it takes this frame (0 when closed).
    float show(UiContext& ui, bool open, float top, ImU32 fill,
               const std::function<void()>& content);

    float width() const { return width_; }
    // 0 when closed, 1 when open.
    float openness() const { return openness_; }

private:
    std::string id_;
    float width_;
    float min_width_;
    float max_width_;
    float openness_ = 1.0f;
};

// The rest of the window, right of `left` and below `top`, filled with `fill` and with an inner
// margin of `margin` points on every side.
void central_panel(const char* id, float left, float top, ImU32 fill, float margin,
                   const std::function<void()>& content);

}  // namespace trelvik::ui
