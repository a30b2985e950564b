#pragma once
// The frame a tile behaviour draws a pane's view in. GUI thread only.
#include <functional>

namespace trelvik {

// Runs `content` inside a child region that fills the current window's remaining content
// region less `margin` points on every side, so the view is laid out and clipped within it.
void show_in_frame(const char* id, float margin, const std::function<void()>& content);

}  // namespace trelvik
