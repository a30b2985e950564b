#pragma once
// The desktop around the window: the default web browser and the clipboard.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace trelvik::ui {

// Opens `url` in the default browser with xdg-open. The URL is passed as one argument, never
// through a shell; an empty URL or one starting with '-' (which xdg-open would read as an
// option) is refused. Returns once xdg-open has started. Any thread.
Status open_url(std::string_view url);

// The system clipboard, through ImGui's platform hooks. GUI thread only.
void copy_to_clipboard(const std::string& text);
std::string clipboard_text();

}  // namespace trelvik::ui
