#pragma once
// Keyboard shortcuts over ImGui 1.86's key arrays, which the SDL backend (and the test harness)
// fill by SDL scancode. GUI thread only, inside a frame.
#include <SDL_keyboard.h>
#include <SDL_keycode.h>
#include <SDL_scancode.h>
#include <imgui.h>

namespace trelvik::ui {

enum class Modifier { None, Ctrl, CtrlShift };

// True when the key that types `key` in the current keyboard layout went down in this frame
// with exactly the given modifiers (Alt and Super up): Ctrl+W is the key labelled W on any
// layout. The key is then consumed: later IsKeyPressed() calls in this frame, and while it
// stays held, do not see it, so no widget also acts on it.
bool consume_shortcut(Modifier modifier, SDL_Keycode key);

// The key that types `key` in the current layout; where no layout is known (SDL's keyboard is
// not set up, as in headless tests) or no key of the layout types it, the key at its place on a
// US keyboard.
SDL_Scancode scancode_for(SDL_Keycode key);

// Fills io.KeyMap with the scancodes of ImGui's named keys, as the SDL backend does.
void install_key_map(ImGuiIO& io);

}  // namespace trelvik::ui
