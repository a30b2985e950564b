/*
 * Splits one ordered event stream into frames. take() tests the front event with changes_again()
 * against what note() recorded since begin_frame(), and stops at the first that must wait. It may
 * run several times in a frame, as the record lasts until the next begin_frame().
 */
#include "ui/input_queue.hpp"

namespace trelvik::ui {
namespace {

bool is_key(const SDL_Event& event) {
    // A held key's repeats change nothing ImGui reads as a new press.
    return (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) && event.key.repeat == 0;
}

bool is_button(const SDL_Event& event) {
    return event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP;
}

}  // namespace

void InputQueue::begin_frame() {
    keys_.clear();
    buttons_.clear();
    pressed_ = false;
    key_pressed_ = false;
}

std::vector<SDL_Event> InputQueue::take() {
    std::vector<SDL_Event> out;
    while (!events_.empty() && !changes_again(events_.front())) {
        // Recorded only after the test, or the event would block itself.
        note(events_.front());
        out.push_back(events_.front());
        events_.pop_front();
    }
    return out;
}

// With Ctrl down, F down, Ctrl up queued, the first two pass and the release waits. A release with
// no press before it in the frame passes.
bool InputQueue::changes_again(const SDL_Event& event) const {
    const bool release = event.type == SDL_KEYUP || event.type == SDL_MOUSEBUTTONUP;
    if (is_key(event)) return keys_.contains(event.key.keysym.scancode) || (release && pressed_);
    if (is_button(event)) return buttons_.contains(event.button.button) || (release && pressed_);
    if (event.type == SDL_TEXTINPUT) return key_pressed_;
    return false;
}

void InputQueue::note(const SDL_Event& event) {
    if (is_key(event)) keys_.insert(event.key.keysym.scancode);
    if (is_button(event)) buttons_.insert(event.button.button);
    if ((is_key(event) || is_button(event)) &&
        (event.type == SDL_KEYDOWN || event.type == SDL_MOUSEBUTTONDOWN))
        pressed_ = true;
    // Repeats do not count here, so text from a held key is not delayed.
    if (is_key(event) && event.type == SDL_KEYDOWN) key_pressed_ = true;
}

}  // namespace trelvik::ui
