/*
 * Runs ImGui frames without a renderer and records what each one submits, so that tests can find
 * widgets by label and read the drawn text. Link-time wrappers forward to the real ImGui functions
 * and report to the harness in `active`, which is set only while frame() runs. That method empties
 * the records, calls the draw callback and then moves the results into the last_ members, which
 * the finders read. Input setters only change ImGui's IO state, so a frame must follow before a
 * widget reacts; the click, drag and shortcut helpers combine both in the right order.
 */
#include "gui_harness.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstring>

#include "support/wait.hpp"

namespace trelvik::testing {
namespace {

// The harness whose frame is running; the ImGui hooks below report to it.
GuiHarness* active = nullptr;

}  // namespace
}  // namespace trelvik::testing

// ImGui 1.86 has no item hooks without its test engine, so the test executables are linked with
// --wrap for ItemAdd (every widget reports its rectangle there), for the GetID overloads that
// take a label (most widgets hash their label there), for PushID(label), for TextUnformatted
// (labels, headings and tooltips are drawn with it) and for ImDrawList::AddText with a font (all
// text ImGui renders, text-box hints included, ends there). See CMakeLists.txt.
extern "C" {
// The linker wraps by symbol name, so these declarations spell out the mangled C++ names, and
// extern "C" keeps them from being mangled again. Member functions take their object as an
// explicit first parameter, which is how the Itanium ABI passes `this`. If ImGui changes a
// signature, the symbol changes with it, and the declaration, the wrapper and the linker option
// must all follow.
bool __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* nav_bb,
                                              ImGuiItemFlags flags);
ImGuiID __real__ZN11ImGuiWindow5GetIDEPKcS1_(ImGuiWindow* window, const char* str,
                                            const char* str_end);
ImGuiID __real__ZN5ImGui5GetIDEPKc(const char* str);
void __real__ZN5ImGui6PushIDEPKc(const char* str_id);
void __real__ZN5ImGui15TextUnformattedEPKcS1_(const char* text, const char* text_end);
void __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(
    ImDrawList* self, const ImFont* font, float font_size, const ImVec2& pos, ImU32 col,
    const char* text_begin, const char* text_end, float wrap_width,
    const ImVec4* cpu_fine_clip_rect);

bool __wrap__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* nav_bb,
                                              ImGuiItemFlags flags) {
    // The real call comes first because its result tells whether the item is clipped. Items with
    // id 0, such as plain text, are not recorded.
    const bool visible = __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(bb, id, nav_bb, flags);
    if (trelvik::testing::active && id != 0)
        trelvik::testing::active->record_item(id, bb.Min, bb.Max, !visible);
    return visible;
}

ImGuiID __wrap__ZN11ImGuiWindow5GetIDEPKcS1_(ImGuiWindow* window, const char* str,
                                            const char* str_end) {
    const ImGuiID id = __real__ZN11ImGuiWindow5GetIDEPKcS1_(window, str, str_end);
    if (trelvik::testing::active) trelvik::testing::active->record_label(id, str, str_end);
    return id;
}

// Menu items push their label as an id and submit an unlabelled selectable, whose id is then
// the pushed one.
void __wrap__ZN5ImGui6PushIDEPKc(const char* str_id) {
    __real__ZN5ImGui6PushIDEPKc(str_id);
    // Has to follow the real call, which puts the hashed id on top of the window's stack.
    if (trelvik::testing::active)
        trelvik::testing::active->record_label(GImGui->CurrentWindow->IDStack.back(), str_id, nullptr);
}

void __wrap__ZN5ImGui15TextUnformattedEPKcS1_(const char* text, const char* text_end) {
    if (trelvik::testing::active && text)
        trelvik::testing::active->record_text(text, text_end ? text_end : text + std::strlen(text));
    __real__ZN5ImGui15TextUnformattedEPKcS1_(text, text_end);
}

void __wrap__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(
    ImDrawList* self, const ImFont* font, float font_size, const ImVec2& pos, ImU32 col,
    const char* text_begin, const char* text_end, float wrap_width,
    const ImVec4* cpu_fine_clip_rect) {
    if (trelvik::testing::active && text_begin) {
        const char* end = text_end ? text_end : text_begin + std::strlen(text_begin);
        trelvik::testing::active->record_painted(text_begin, end, font_size, col);
    }
    __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(
        self, font, font_size, pos, col, text_begin, text_end, wrap_width, cpu_fine_clip_rect);
}

// This overload calls the window's GetID from inside ImGui's own source file, where --wrap does
// not redirect the call, so it needs a wrapper of its own.
ImGuiID __wrap__ZN5ImGui5GetIDEPKc(const char* str) {
    const ImGuiID id = __real__ZN5ImGui5GetIDEPKc(str);
    if (trelvik::testing::active) trelvik::testing::active->record_label(id, str, nullptr);
    return id;
}
}

namespace trelvik::testing {

GuiHarness::GuiHarness(ImVec2 display_size) : display_size_(display_size) {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // Without these files no window layout is loaded or saved, so one test run cannot influence
    // the next.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display_size_;
    ui::install_key_map(io);
    auto installed = ui_.install_fonts();
    // Fatal gtest assertions return from the function and cannot be used in a constructor, so the
    // failure is only recorded.
    if (!installed) ADD_FAILURE() << "fonts: " << installed.error().to_string();
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t{1}));  // no renderer: any id
}

GuiHarness::~GuiHarness() {
    // If a draw callback throws, frame() never resets the pointer. Clearing it here keeps the
    // hooks from reporting to a destroyed harness.
    if (active == this) active = nullptr;
    ImGui::DestroyContext(context_);
}

ui::FrameRequests GuiHarness::frame(const Draw& draw) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = display_size_;
    io.DeltaTime = delta_time_;
    // The exchange empties the queue, so dropped files are delivered to exactly one frame.
    if (auto begun = ui_.begin_frame(std::exchange(pending_drops_, {})); !begun)
        ADD_FAILURE() << "begin_frame: " << begun.error().to_string();
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t{1}));

    labels_.clear();
    items_.clear();
    texts_.clear();
    painted_.clear();
    // Set before NewFrame and cleared after Render, so items and text that ImGui submits by itself
    // in those calls are recorded too.
    active = this;
    ImGui::NewFrame();
    draw();
    ui_.handle_zoom_keys();
    ImGui::Render();
    active = nullptr;
    // Until these moves the finders answer from the previous frame, even when the draw callback
    // calls them. The clear() calls are needed because a moved-from vector has no guaranteed
    // content.
    last_items_ = std::move(items_);
    items_.clear();
    last_texts_ = std::move(texts_);
    texts_.clear();
    last_painted_ = std::move(painted_);
    painted_.clear();
    ++frame_count_;
    return ui_.end_frame();
}

// Only the last frame's requests are returned; those of earlier frames are dropped, and a count of
// zero gives default ones.
ui::FrameRequests GuiHarness::frames(int count, const Draw& draw) {
    ui::FrameRequests last;
    for (int i = 0; i < count; ++i) last = frame(draw);
    return last;
}

void GuiHarness::set_delta_time(float seconds) { delta_time_ = seconds; }

// Like the other input setters, this writes to the current ImGui context, the one whose harness
// was constructed or ran a frame last. With two harnesses alive, run a frame of the intended one
// first.
void GuiHarness::move_mouse(ImVec2 pos) { ImGui::GetIO().MousePos = pos; }

void GuiHarness::mouse_down(ImGuiMouseButton button) { ImGui::GetIO().MouseDown[button] = true; }

void GuiHarness::mouse_up(ImGuiMouseButton button) { ImGui::GetIO().MouseDown[button] = false; }

void GuiHarness::set_modifiers(bool ctrl, bool shift, bool alt) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    io.KeyAlt = alt;
}

void GuiHarness::key_down(SDL_Scancode key) { ImGui::GetIO().KeysDown[key] = true; }

void GuiHarness::key_up(SDL_Scancode key) { ImGui::GetIO().KeysDown[key] = false; }

void GuiHarness::type_text(std::string_view utf8) {
    // ImGui expects a zero-terminated string, which a string_view does not guarantee, hence the
    // copy.
    ImGui::GetIO().AddInputCharactersUTF8(std::string(utf8).c_str());
}

void GuiHarness::drop_files(std::vector<std::optional<std::string>> paths) {
    for (auto& path : paths) pending_drops_.push_back({std::move(path)});
}

// Takes three frames: hover, press and release. An ordinary ImGui button reports its click in the
// release frame.
void GuiHarness::click(ImVec2 pos, const Draw& draw, ImGuiMouseButton button) {
    press(pos, draw, button);
    release(draw, button);
}

void GuiHarness::press(ImVec2 pos, const Draw& draw, ImGuiMouseButton button) {
    move_mouse(pos);
    // This frame lets the widget become hovered before the next one sees the button go down.
    frame(draw);
    mouse_down(button);
    frame(draw);
}

void GuiHarness::release(const Draw& draw, ImGuiMouseButton button) {
    mouse_up(button);
    frame(draw);
}

// Leaves the button held at the last point, so that a test can look at the drag in progress; the
// caller ends it with release().
void GuiHarness::drag(ImVec2 from, const std::vector<ImVec2>& path, const Draw& draw) {
    press(from, draw);
    for (const ImVec2& point : path) {
        move_mouse(point);
        frame(draw);
    }
}

void GuiHarness::drag_to(ImVec2 from, ImVec2 to, const Draw& draw) {
    // Goes through a point near the middle, so the drag is seen moving before it arrives: from (0,
    // 0) to (10, 20) it passes (5, 11).
    drag(from, {ImVec2((from.x + to.x) / 2, (from.y + to.y) / 2 + 1), to}, draw);
}

bool GuiHarness::click_item(std::string_view label, const Draw& draw) {
    // The position comes from the last finished frame, so the item must have been drawn already.
    // If it is not found, no frame runs.
    const auto item = find_item(label);
    if (!item) return false;
    click(item->center(), draw);
    return true;
}

void GuiHarness::press_shortcut(ui::Modifier modifier, SDL_Scancode key, const Draw& draw) {
    // Every modifier except None holds Ctrl, and CtrlShift adds Shift. The second frame runs with
    // all keys up, so pressing the same shortcut again counts as a new press.
    set_modifiers(modifier != ui::Modifier::None, modifier == ui::Modifier::CtrlShift);
    key_down(key);
    frame(draw);
    key_up(key);
    set_modifiers(false);
    frame(draw);
}

bool GuiHarness::frames_until(const std::function<bool()>& done, const Draw& draw,
                              std::chrono::steady_clock::duration limit) {
    // A condition that already holds costs no frame, so the recorded items and texts stay those of
    // the earlier frame.
    if (done()) return true;
    // Checked right after each frame, so the frame that saw the change is the latest one.
    return wait_until(
        [&] {
            frame(draw);
            return done();
        },
        limit, std::chrono::milliseconds(5));
}

std::optional<ItemInfo> GuiHarness::find_item(std::string_view label) const {
    for (const ItemInfo& item : last_items_) {
        const std::string_view full = item.label;
        // The part after "##" is never displayed, so "Save##toolbar" is found as "Save" or by its
        // full label. Without "##", find gives npos and substr keeps the whole label. When several
        // items match, the first submitted wins.
        const std::string_view visible = full.substr(0, full.find("##"));
        if (!full.empty() && (full == label || visible == label)) return item;
    }
    return std::nullopt;
}

std::optional<ItemInfo> GuiHarness::find_item(ImGuiID id) const {
    for (const ItemInfo& item : last_items_)
        if (item.id == id) return item;
    return std::nullopt;
}

void GuiHarness::record_label(ImGuiID id, const char* begin, const char* end) {
    if (!begin) return;
    // The first label recorded for an id in a frame is kept. Menu items rely on this: their
    // unlabelled selectable hashes to the id just pushed, and overwriting would replace the name
    // with an empty one.
    labels_.try_emplace(id, begin, end ? end : begin + std::strlen(begin));
}

void GuiHarness::record_item(ImGuiID id, ImVec2 min, ImVec2 max, bool clipped) {
    ItemInfo item{id, min, max, {}, {}, clipped};
    // Widgets hash their label before they submit the rectangle, so the label is already known
    // here. An item whose id came from no recorded label keeps an empty one and can only be found
    // by id.
    if (const auto it = labels_.find(id); it != labels_.end()) item.label = it->second;
    if (const ImGuiWindow* window = ImGui::GetCurrentWindowRead()) item.window = window->Name;
    items_.push_back(std::move(item));
}

std::optional<PaintedText> GuiHarness::find_painted(std::string_view text) const {
    for (const PaintedText& painted : last_painted_)
        if (painted.text == text) return painted;
    return std::nullopt;
}

void GuiHarness::record_painted(const char* begin, const char* end, float font_size,
                                ImU32 color) {
    const ImGuiWindow* window = GImGui->CurrentWindow;
    painted_.push_back({window ? window->Name : "", {begin, end}, font_size, color});
}

// The hook calls this before ImGui decides whether the text is visible, so text scrolled out of
// view is listed as well.
void GuiHarness::record_text(const char* begin, const char* end) {
    texts_.push_back({GImGui->CurrentWindow ? GImGui->CurrentWindow->Name : "", {begin, end}});
}

// Each text is followed by a line feed, the last one included, so searching for "3\n" does not
// match a cell that shows 30.
std::string GuiHarness::joined_texts() const {
    std::string joined;
    for (const DrawnText& drawn : last_texts_) {
        joined += drawn.text;
        joined += '\n';
    }
    return joined;
}

std::string GuiHarness::frame_text(const Draw& draw) {
    frame(draw);
    return joined_texts();
}

}  // namespace trelvik::testing
