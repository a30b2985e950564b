/*
 * Draws short notices as a stack of small ImGui windows at the right edge of the main viewport,
 * oldest on top, each fading in, resting and fading out. The four kind-named methods go through
 * `add`, which only queues; drawing, ageing, mouse handling and removal happen in `show`, meant to
 * run once per frame. A toast's `age` drives its opacity and its removal, and `show` ends by
 * asking for the next frame just when one is needed, so resting toasts cause no constant
 * redrawing.
 */
#include "ui/toasts.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <utility>

#include "ui/icons.hpp"

namespace trelvik::ui {
namespace {

constexpr float MARGIN = 10;
constexpr float GAP = 6;
constexpr float TEXT_WIDTH = 320;
const ImVec2 PADDING{10, 8};

const char* icon_of(ToastKind kind) {
    switch (kind) {
        case ToastKind::Info: return icons::INFO;
        case ToastKind::Success: return icons::CHECK_CIRCLE;
        case ToastKind::Warning: return icons::WARNING;
        case ToastKind::Error: return icons::X_CIRCLE;
    }
    return icons::INFO;
}

ImVec4 color_of(ToastKind kind) {
    switch (kind) {
        case ToastKind::Info: return ImVec4(70 / 255.f, 141 / 255.f, 198 / 255.f, 1);
        case ToastKind::Success: return ImVec4(46 / 255.f, 160 / 255.f, 67 / 255.f, 1);
        case ToastKind::Warning: return ImVec4(230 / 255.f, 160 / 255.f, 40 / 255.f, 1);
        case ToastKind::Error: return ImVec4(220 / 255.f, 60 / 255.f, 60 / 255.f, 1);
    }
    return ImVec4(1, 1, 1, 1);
}

// Opacity of a toast at its age: rises over FADE_IN, falls over the last FADE_OUT seconds.
float opacity(const Toast& toast) {
    const double in = toast.age / Toasts::FADE_IN;
    const double out = (toast.duration - toast.age) / Toasts::FADE_OUT;
    // The smaller ramp is the one in force: halfway through FADE_IN it gives 0.5, while in the
    // resting phase both exceed 1 and the clamp yields 1.
    return static_cast<float>(std::clamp(std::min(in, out), 0.0, 1.0));
}

}  // namespace

void Toasts::add(ToastKind kind, std::string text, double duration) {
    // The minimum duration keeps the two fades from overlapping, so even a duration of 0 reaches
    // full opacity, at age FADE_IN.
    toasts_.push_back({next_id_++, kind, std::move(text), std::max(duration, FADE_IN + FADE_OUT), 0});
}

void Toasts::info(std::string text, double duration) { add(ToastKind::Info, std::move(text), duration); }
void Toasts::success(std::string text, double duration) {
    add(ToastKind::Success, std::move(text), duration);
}
void Toasts::warning(std::string text, double duration) {
    add(ToastKind::Warning, std::move(text), duration);
}
void Toasts::error(std::string text, double duration) {
    add(ToastKind::Error, std::move(text), duration);
}

void Toasts::show(UiContext& ui, float top) {
    if (toasts_.empty()) return;
    const ImGuiIO& io = ImGui::GetIO();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImFont* icon_font = ui.font(TextStyle::Icon);
    float y = viewport->Pos.y + top + MARGIN;
    double next_change = 1e9;
    bool animating = false;

    int slot = 0;  // window names are reused, so a long run does not pile up ImGui windows
    for (Toast& toast : toasts_) {
        const float icon_width =
            icon_font ? icon_font->CalcTextSizeA(point_size(TextStyle::Icon), FLT_MAX, 0,
                                                 icon_of(toast.kind)).x
                      : 0;
        // The window size is set before its contents exist, so the text is measured here with the
        // same wrap width, and the 8 points below match the `SameLine` spacing; change them
        // together or the text gets clipped.
        const ImVec2 text = ImGui::CalcTextSize(toast.text.c_str(), nullptr, false, TEXT_WIDTH);
        const ImVec2 size(PADDING.x * 2 + icon_width + 8 + text.x,
                          PADDING.y * 2 + std::max(text.y, point_size(TextStyle::Icon)));
        const ImVec2 pos(viewport->Pos.x + viewport->Size.x - MARGIN - size.x, y);
        // Heights differ with wrapping, so positions accumulate: a toast 30 high puts the next one
        // 36 lower.
        y += size.y + GAP;

        ImGui::SetNextWindowPos(pos);
        ImGui::SetNextWindowSize(size);
        ImGui::PushStyleVar(ImGuiStyleVar_Alpha, opacity(toast));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, PADDING);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 4);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
        const std::string name = "##toast" + std::to_string(slot++);
        const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                                       ImGuiWindowFlags_NoFocusOnAppearing;
        ImGui::Begin(name.c_str(), nullptr, flags);
        // Repeated each frame, since a window that is clicked would otherwise come to cover the
        // toasts.
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        {
            ScopedFont font(ui.fonts(), TextStyle::Icon);
            ImGui::TextColored(color_of(toast.kind), "%s", icon_of(toast.kind));
        }
        ImGui::SameLine(0, 8);
        // The wrap position is relative to the window, not a width, hence the cursor offset past
        // the icon.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + TEXT_WIDTH);
        ImGui::TextUnformatted(toast.text.c_str());
        ImGui::PopTextWrapPos();
        const bool hovered = ImGui::IsWindowHovered();
        if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
            toast.age = std::max(toast.age, toast.duration - FADE_OUT);  // fade out now
        ImGui::End();
        ImGui::PopStyleVar(4);

        // A toast added while the window was idle starts its time with the frame that shows it,
        // not with the idle time before that frame.
        const bool first_frame = !std::exchange(toast.shown, true);
        // Hovering stops the clock so the text can be read, but not once the fade-out has begun;
        // that exception lets a clicked toast vanish under the pointer.
        if (!first_frame && (!hovered || toast.age >= toast.duration - FADE_OUT))
            toast.age += io.DeltaTime;
        const bool fading = toast.age < FADE_IN || toast.age >= toast.duration - FADE_OUT;
        animating = animating || fading;
        // A resting toast next changes when its fade-out starts: with duration 5 and age 2, in 3 -
        // FADE_OUT seconds. A hovered one has no such moment, as its age stands still.
        if (!fading && !hovered) next_change = std::min(next_change, toast.duration - FADE_OUT - toast.age);
    }
    // Erasing waits until the loop is over because it would invalidate the iteration. An expiring
    // toast has already set `animating`, so one more frame follows and clears it from the screen.
    std::erase_if(toasts_, [](const Toast& toast) { return toast.age >= toast.duration; });
    if (animating) {
        ui.request_repaint();
    } else if (next_change < 1e9) {
        ui.request_repaint_after(next_change);
    }
}

}  // namespace trelvik::ui
