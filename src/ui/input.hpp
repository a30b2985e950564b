#pragma once
// Keyboard shortcuts over ImGui 1.86's key arrays. Keys are SDL scancodes, which is how the SDL
// backend (and the test harness) fill io.KeysDown. GUI thread only, inside a frame.
#include <SDL_scancode.h>
#include <imgui.h>

namespace trelvik::ui {

enum class Modifier { None, Ctrl, CtrlShift };

// True when `key` went down in this frame with exactly the given modifiers (Alt and Super up).
// The key is then consumed: later IsKeyPressed() calls in this frame, and while it stays held,
// do not see it, so no widget also acts on it.
bool consume_shortcut(Modifier modifier, SDL_Scancode key);

// Fills io.KeyMap with the scancodes of ImGui's named keys, as the SDL backend does.
void install_key_map(ImGuiIO& io);

}  // namespace trelvik::ui
