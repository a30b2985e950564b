#include "ui/input_queue.hpp"

namespace trelvik::ui {

void InputQueue::begin_frame() {
    keys_.clear();
    buttons_.clear();
}

std::vector<SDL_Event> InputQueue::take() {
    std::vector<SDL_Event> out;
    while (!events_.empty() && !releases_pressed(events_.front())) {
        note(events_.front());
        out.push_back(events_.front());
        events_.pop_front();
    }
    return out;
}

bool InputQueue::releases_pressed(const SDL_Event& event) const {
    if (event.type == SDL_KEYUP) return keys_.contains(event.key.keysym.scancode);
    if (event.type == SDL_MOUSEBUTTONUP) return buttons_.contains(event.button.button);
    return false;
}

void InputQueue::note(const SDL_Event& event) {
    if (event.type == SDL_KEYDOWN) keys_.insert(event.key.keysym.scancode);
    if (event.type == SDL_MOUSEBUTTONDOWN) buttons_.insert(event.button.button);
}

}  // namespace trelvik::ui
