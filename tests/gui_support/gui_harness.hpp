#pragma once
// A headless ImGui for GUI tests: a real ImGui context with the program's embedded fonts built
// into its atlas (so text metrics are the real ones) and no window or renderer. A test queues
// input (mouse, keys, text, dropped files), runs frames of its draw function, and finds the
// items the last frame drew by label or id, for instance to click them.
//
//   GuiHarness gui;                                 // 1600 x 800 points
//   auto draw = [&] { ImGui::Begin("W"); if (ImGui::Button("Go##x")) ++n; ImGui::End(); };
//   gui.frame(draw);                                // items are known after a frame
//   ASSERT_TRUE(gui.click_item("Go", draw));        // hover, press, release: three frames
//
// ImGui hides a window in the frame that creates it, so a new window's items can be clicked from
// its second frame on. One harness at a time per process (it owns the current ImGui context).
// Test thread only.
#include <SDL_scancode.h>
#include <imgui.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/input.hpp"
#include "ui/ui_context.hpp"

namespace trelvik::testing {

// An item (widget) that a frame submitted.
struct ItemInfo {
    ImGuiID id = 0;
    ImVec2 min;             // screen rectangle in points
    ImVec2 max;
    std::string label;      // the text its id was made from ("Go##x"); empty for int/pointer ids
    std::string window;     // name of the window it is in
    bool clipped = false;   // outside the visible part of its window

    ImVec2 center() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
};

// A text that a frame drew with ImGui::TextUnformatted (labels, headings, tooltips).
struct DrawnText {
    std::string window;  // name of the window it is in
    std::string text;
};

// A text that a frame put into a draw list with a font (every label, button text and text-box
// hint ImGui renders), with its size and colour.
struct PaintedText {
    std::string window;  // name of the window being drawn
    std::string text;
    float font_size = 0;
    ImU32 color = 0;
};

class GuiHarness {
public:
    using Draw = std::function<void()>;

    explicit GuiHarness(ImVec2 display_size = ImVec2(1600, 800));
    ~GuiHarness();
    GuiHarness(const GuiHarness&) = delete;
    GuiHarness& operator=(const GuiHarness&) = delete;

    // The drawing context handed to code under test (fonts installed, default ImGui style).
    ui::UiContext& ui() { return ui_; }

    // Runs one frame of `draw` with the queued input and returns what the frame asked of the run
    // loop (close, repaint). Each frame advances time by the delta time (default 1/60 s).
    ui::FrameRequests frame(const Draw& draw);
    // Runs `count` frames; returns the requests of the last one.
    ui::FrameRequests frames(int count, const Draw& draw);

    // Input, applied from the next frame on. Keys are SDL scancodes, as in the program.
    void set_delta_time(float seconds);
    void move_mouse(ImVec2 pos);
    void mouse_down(ImGuiMouseButton button = ImGuiMouseButton_Left);
    void mouse_up(ImGuiMouseButton button = ImGuiMouseButton_Left);
    void set_modifiers(bool ctrl, bool shift = false, bool alt = false);
    void key_down(SDL_Scancode key);
    void key_up(SDL_Scancode key);
    void type_text(std::string_view utf8);
    // Items dropped onto the window before the next frame; nullopt is an item without a path.
    void drop_files(std::vector<std::optional<std::string>> paths);

    // Compound gestures, each running frames of `draw`:
    // move there (1 frame), press (1 frame), release (1 frame).
    void click(ImVec2 pos, const Draw& draw, ImGuiMouseButton button = ImGuiMouseButton_Left);
    // Move there (1 frame) and press (1 frame); the button stays down.
    void press(ImVec2 pos, const Draw& draw, ImGuiMouseButton button = ImGuiMouseButton_Left);
    // Release the button (1 frame).
    void release(const Draw& draw, ImGuiMouseButton button = ImGuiMouseButton_Left);
    // Press the left button at `from`, then move to each point of `path` (1 frame each); the
    // button stays down.
    void drag(ImVec2 from, const std::vector<ImVec2>& path, const Draw& draw);
    // Press at `from`, move past the drag threshold to `to` by way of the midpoint, and stay
    // there one frame; the button stays down.
    void drag_to(ImVec2 from, ImVec2 to, const Draw& draw);
    // Clicks the centre of the item found by find_item(label); false when there is none.
    bool click_item(std::string_view label, const Draw& draw);
    // Holds the modifiers and the key for one frame, then releases both for one frame.
    void press_shortcut(ui::Modifier modifier, SDL_Scancode key, const Draw& draw);
    // Runs frames of `draw`, one every 5 ms, until `done` holds (checked first and after each
    // frame); false when `limit` passed first.
    bool frames_until(const std::function<bool()>& done, const Draw& draw,
                      std::chrono::steady_clock::duration limit);

    // The items of the last frame, in submission order.
    const std::vector<ItemInfo>& items() const { return last_items_; }
    // The first item of the last frame whose label is `label`, either whole ("Go##x") or its
    // visible part before "##" ("Go").
    std::optional<ItemInfo> find_item(std::string_view label) const;
    std::optional<ItemInfo> find_item(ImGuiID id) const;
    int frame_count() const { return frame_count_; }

    // The texts of the last frame, in drawing order.
    const std::vector<DrawnText>& texts() const { return last_texts_; }
    // The same, one per line ("a\nb\n"), for substring checks.
    std::string joined_texts() const;
    // Runs one frame of `draw` and returns joined_texts().
    std::string frame_text(const Draw& draw);
    // The texts the last frame painted, in drawing order.
    const std::vector<PaintedText>& painted() const { return last_painted_; }
    // The first painted text of the last frame equal to `text`.
    std::optional<PaintedText> find_painted(std::string_view text) const;

    // Called by the ImGui hooks; not for tests.
    void record_text(const char* begin, const char* end);
    void record_painted(const char* begin, const char* end, float font_size, ImU32 color);
    void record_label(ImGuiID id, const char* begin, const char* end);
    void record_item(ImGuiID id, ImVec2 min, ImVec2 max, bool clipped);

private:
    ImGuiContext* context_ = nullptr;
    ui::UiContext ui_;
    ImVec2 display_size_;
    float delta_time_ = 1.0f / 60.0f;
    std::vector<ui::DroppedFile> pending_drops_;
    std::unordered_map<ImGuiID, std::string> labels_;  // this frame's id -> label
    std::vector<ItemInfo> items_;
    std::vector<ItemInfo> last_items_;
    std::vector<DrawnText> texts_;
    std::vector<DrawnText> last_texts_;
    std::vector<PaintedText> painted_;
    std::vector<PaintedText> last_painted_;
    int frame_count_ = 0;
};

}  // namespace trelvik::testing
