// The window's events split into frames so that each frame ends in the state of its last press,
// and a shortcut typed faster than one frame still fires once.
#include "ui/input_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_harness.hpp"
#include "ui/input.hpp"

namespace trelvik::ui {
namespace {

// Events in a short form: "k+F" / "k-F" key F down / up, "m+1" / "m-1" mouse button 1, "t" text.
SDL_Event event(const std::string& text) {
    // Zeroing the event leaves the unset fields defined. For "t", text[1] is the string's
    // terminating null, so reading it is valid and down is simply unused.
    SDL_Event e{};
    const bool down = text[1] == '+';
    if (text[0] == 'k') {
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        // SDL looks the key up by its name, such as "Left Ctrl", and describe() turns the scancode
        // back into that name, so expected frames can use the same spelling as the input.
        e.key.keysym.scancode = SDL_GetScancodeFromName(text.substr(2).c_str());
    } else if (text[0] == 'm') {
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = static_cast<Uint8>(std::stoi(text.substr(2)));
    } else {
        e.type = SDL_TEXTINPUT;
    }
    return e;
}

std::string describe(const SDL_Event& e) {
    switch (e.type) {
        case SDL_KEYDOWN: return std::string("k+") + SDL_GetScancodeName(e.key.keysym.scancode);
        case SDL_KEYUP: return std::string("k-") + SDL_GetScancodeName(e.key.keysym.scancode);
        case SDL_MOUSEBUTTONDOWN: return "m+" + std::to_string(e.button.button);
        case SDL_MOUSEBUTTONUP: return "m-" + std::to_string(e.button.button);
        default: return "t";
    }
}

// Queues every event, then takes frames until the queue is empty.
std::vector<std::vector<std::string>> frames_of(const std::vector<std::string>& events) {
    InputQueue queue;
    for (const auto& text : events) queue.push(event(text));
    std::vector<std::vector<std::string>> frames;
    // The limit of ten frames keeps a queue that never drains from hanging the test; the longest
    // case below needs four, so such a queue shows up as a mismatch.
    while (!queue.empty() && frames.size() < 10) {
        queue.begin_frame();
        std::vector<std::string> frame;
        for (const SDL_Event& e : queue.take()) frame.push_back(describe(e));
        frames.push_back(frame);
    }
    return frames;
}

// In these cases a release or text that follows a press opens a new frame, and so does pressing
// again what was just released. In "order kept after a split", k-A leaves the frame of k+A, k+B
// may join k-A because it is another key, and k-C comes after the press of B and so needs a third
// frame.
TEST(InputQueueTest, EachFrameEndsInTheStateOfItsLastPress) {
    struct Case {
        const char* name;
        std::vector<std::string> events;
        std::vector<std::vector<std::string>> frames;
    };
    const std::vector<Case> cases = {
        {"tap", {"k+F", "k-F"}, {{"k+F"}, {"k-F"}}},
        {"shortcut", {"k+Left Ctrl", "k+F", "k-F", "k-Left Ctrl"},
         {{"k+Left Ctrl", "k+F"}, {"k-F", "k-Left Ctrl"}}},
        {"release of an earlier press", {"k-F", "t", "m-1"}, {{"k-F", "t", "m-1"}}},
        {"click", {"m+1", "m-1", "t"}, {{"m+1"}, {"m-1", "t"}}},
        {"double click", {"m+1", "m-1", "m+1", "m-1"}, {{"m+1"}, {"m-1"}, {"m+1"}, {"m-1"}}},
        {"release and press again", {"k-F", "k+F"}, {{"k-F"}, {"k+F"}}},
        {"other keys go on", {"k+A", "k+B", "k-B"}, {{"k+A", "k+B"}, {"k-B"}}},
        {"order kept after a split", {"k+A", "k-A", "k+B", "k-C"},
         {{"k+A"}, {"k-A", "k+B"}, {"k-C"}}},
        {"text after a shortcut goes where it moved the focus",
         {"k+Left Ctrl", "k+F", "t", "k-F", "k-Left Ctrl"},
         {{"k+Left Ctrl", "k+F"}, {"t", "k-F", "k-Left Ctrl"}}},
        {"fast typing: one character a frame", {"k+P", "t", "k-P", "k+A", "t", "k-A"},
         {{"k+P"}, {"t", "k-P", "k+A"}, {"t", "k-A"}}},
        {"modifier released first, as xdotool does", {"k+Left Ctrl", "k+F", "k-Left Ctrl", "k-F"},
         {{"k+Left Ctrl", "k+F"}, {"k-Left Ctrl", "k-F"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(frames_of(c.events), c.frames) << c.name;
}

TEST(InputQueueTest, AShortcutTypedWithinOneFrameFiresOnce) {
    testing::GuiHarness gui;
    int fired = 0;
    // Each drawn frame adds at most one, so a shortcut seen in two frames would give 2.
    const auto draw = [&] { fired += consume_shortcut(Modifier::Ctrl, SDLK_f) ? 1 : 0; };
    InputQueue queue;
    for (const char* e : {"k+Left Ctrl", "k+F", "k-Left Ctrl", "k-F"}) queue.push(event(e));
    // The run loop's way: each frame gets what the queue hands it, as the SDL backend would.
    while (!queue.empty()) {
        queue.begin_frame();
        for (const SDL_Event& e : queue.take()) {
            // Reading the key member is valid because only key events were queued above.
            const SDL_Scancode key = e.key.keysym.scancode;
            if (key == SDL_SCANCODE_LCTRL) {
                // The modifier takes the state of the Ctrl event itself. The queue splits the four
                // events into {Ctrl down, F down} and {Ctrl up, F up}, so F goes down in a frame
                // that still has Ctrl held.
                gui.set_modifiers(e.type == SDL_KEYDOWN);
            } else if (e.type == SDL_KEYDOWN) {
                gui.key_down(key);
            } else {
                gui.key_up(key);
            }
        }
        gui.frame(draw);
    }
    // One more frame after the queue is empty would reveal a shortcut that fires late or repeats.
    gui.frame(draw);
    EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace trelvik::ui
