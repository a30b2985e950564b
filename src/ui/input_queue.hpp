#pragma once
// The window's events, handed to ImGui frame by frame so that no press and its release land in
// the same frame. ImGui 1.86 reads key and button state once per frame, so a key pressed and
// released between two frames (a quick tap, xdotool, a remote desktop) would never reach a
// widget or shortcut. GUI thread only.
#include <SDL_events.h>

#include <deque>
#include <set>
#include <vector>

namespace trelvik::ui {

class InputQueue {
public:
    void push(const SDL_Event& event) { events_.push_back(event); }
    bool empty() const { return events_.empty(); }

    // Starts a new frame: nothing counts as pressed in it yet.
    void begin_frame();
    // The queued events that may go into the current frame, in order: all of them up to the
    // first release of any key or button after a press in this frame, or the first second
    // change of one key or button (held-key repeats aside). The rest stay queued for the next
    // frame. So a frame ends in the state of its last press: Ctrl+F stays Ctrl+F when Ctrl is
    // released before F, as xdotool does. Typed text after a key press also waits: the press
    // may move the keyboard focus (Ctrl+F to the search box), and the text belongs where the
    // focus lands.
    std::vector<SDL_Event> take();

private:
    bool changes_again(const SDL_Event& event) const;
    void note(const SDL_Event& event);

    std::deque<SDL_Event> events_;
    std::set<SDL_Scancode> keys_;  // pressed or released in the current frame
    std::set<Uint8> buttons_;
    bool pressed_ = false;      // a key or button went down in the current frame
    bool key_pressed_ = false;  // a key went down in the current frame
};

}  // namespace trelvik::ui
