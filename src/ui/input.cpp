/*
 * Turns a typed character into a physical key and tests it against ImGui's key state, which is
 * indexed by scancode. consume_shortcut() resolves its symbol through scancode_for() on every
 * call, and only a full match changes state. That state lives in ImGuiIO, so the first matching
 * call in a frame wins and a second one returns false.
 */
#include "ui/input.hpp"

#include <cfloat>

namespace trelvik::ui {

SDL_Scancode scancode_for(SDL_Keycode key) {
    if (const SDL_Scancode mapped = SDL_GetScancodeFromKey(key); mapped != SDL_SCANCODE_UNKNOWN)
        return mapped;
    // Keycodes that stand for no character, such as the arrows, carry their scancode beside this
    // mask bit.
    if (key & SDLK_SCANCODE_MASK) return static_cast<SDL_Scancode>(key & ~SDLK_SCANCODE_MASK);
    if (key >= SDLK_a && key <= SDLK_z)
        return static_cast<SDL_Scancode>(SDL_SCANCODE_A + (key - SDLK_a));
    // Digit scancodes run from 1 to 9 with 0 after them, so SDLK_3 gives SDL_SCANCODE_1 + 2, while
    // 0 needs its own case below.
    if (key >= SDLK_1 && key <= SDLK_9)
        return static_cast<SDL_Scancode>(SDL_SCANCODE_1 + (key - SDLK_1));
    switch (key) {
        case SDLK_0: return SDL_SCANCODE_0;
        case SDLK_EQUALS: return SDL_SCANCODE_EQUALS;
        case SDLK_MINUS: return SDL_SCANCODE_MINUS;
        default: return SDL_SCANCODE_UNKNOWN;
    }
}

bool consume_shortcut(Modifier modifier, SDL_Keycode symbol) {
    const SDL_Scancode key = scancode_for(symbol);
    ImGuiIO& io = ImGui::GetIO();
    const bool ctrl = modifier != Modifier::None;
    const bool shift = modifier == Modifier::CtrlShift;
    // An exact match: Ctrl+Shift+F does not also fire Ctrl+F.
    if (io.KeyCtrl != ctrl || io.KeyShift != shift || io.KeyAlt || io.KeySuper) return false;
    if (key <= 0 || key >= static_cast<int>(IM_ARRAYSIZE(io.KeysDown))) return false;
    // The duration is 0 only in the frame of the press, negative while the key is up and positive
    // while it is held.
    if (io.KeysDownDuration[key] != 0.0f) return false;
    // A duration that never reads as "just pressed" nor as a repeat until the key is released.
    io.KeysDownDuration[key] = FLT_MAX;
    return true;
}

void install_key_map(ImGuiIO& io) {
    io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
    io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
    io.KeyMap[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
    io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
    io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
    io.KeyMap[ImGuiKey_Insert] = SDL_SCANCODE_INSERT;
    io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
    // ImGui's text fields use these letters for select all, copy, paste, cut, redo and undo.
    io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
    io.KeyMap[ImGuiKey_Y] = SDL_SCANCODE_Y;
    io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
}

}  // namespace trelvik::ui
