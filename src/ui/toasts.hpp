#pragma once
// Toast notifications: short messages stacked in the top-right corner of the window over
// everything else, fading in and out. A toast's time runs only while it is not hovered; a click
// dismisses it. GUI thread only.
#include <cstdint>
#include <deque>
#include <string>

#include "ui/ui_context.hpp"

namespace trelvik::ui {

enum class ToastKind { Info, Success, Warning, Error };

struct Toast {
    uint64_t id = 0;
    ToastKind kind = ToastKind::Info;
    std::string text;
    double duration = 0;  // seconds it stays, fades included
    double age = 0;       // seconds it has been shown
    bool shown = false;   // drawn once: its time runs from its first frame
};

class Toasts {
public:
    static constexpr double DEFAULT_DURATION = 4.0;
    static constexpr double FADE_IN = 0.15;
    static constexpr double FADE_OUT = 0.3;

    void add(ToastKind kind, std::string text, double duration = DEFAULT_DURATION);
    void info(std::string text, double duration = DEFAULT_DURATION);
    void success(std::string text, double duration = DEFAULT_DURATION);
    void warning(std::string text, double duration = DEFAULT_DURATION);
    void error(std::string text, double duration = DEFAULT_DURATION);

    // Draws the toasts below `top` (points from the window's top), ages them by this frame's
    // time, removes expired ones and asks `ui` for the repaints their animation needs.
    void show(UiContext& ui, float top = 0);

    const std::deque<Toast>& items() const { return toasts_; }
    bool empty() const { return toasts_.empty(); }

private:
    std::deque<Toast> toasts_;
    uint64_t next_id_ = 1;
};

}  // namespace trelvik::ui
