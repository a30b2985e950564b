/*
 * Holds the per-frame state shared by the run loop and the drawing code. Setters only record the
 * zoom and display scale; begin_frame() compares their product with the scale of the built fonts
 * and rebuilds on a difference. Requests gather in requests_ during the frame, and end_frame()
 * hands them over and starts afresh.
 */
#include "ui/ui_context.hpp"

#include <algorithm>
#include <cmath>

#include "ui/input.hpp"

namespace trelvik::ui {
namespace {

constexpr float ZOOM_STEP = 0.1f;

float clamp_zoom(float zoom) {
    // Rounding to tenths stops float error from building up over repeated steps; 1.26 becomes 1.3,
    // and 0.1 is then raised to MIN_ZOOM.
    const float rounded = std::round(zoom * 10.0f) / 10.0f;
    return std::clamp(rounded, MIN_ZOOM, MAX_ZOOM);
}

}  // namespace

UiContext::UiContext(RepaintHandle repaint) : repaint_(std::move(repaint)) {}

Status UiContext::install_fonts() {
    // From here on begin_frame() may rebuild the fonts by itself.
    fonts_wanted_ = true;
    auto built = fonts_.build(*ImGui::GetIO().Fonts, raster_scale());
    if (!built) return built;
    ImGui::GetIO().FontDefault = fonts_.font(TextStyle::Body);
    if (on_fonts_rebuilt_) on_fonts_rebuilt_();
    return {};
}

void UiContext::set_styles(const ImGuiStyle& dark, const ImGuiStyle& light) {
    dark_style_ = dark;
    light_style_ = light;
    apply_style();
}

void UiContext::set_theme(Theme theme) {
    theme_ = theme;
    apply_style();
}

void UiContext::apply_style() {
    const auto& style = theme_ == Theme::Dark ? dark_style_ : light_style_;
    // Before set_styles() has run there is nothing to copy, so a theme chosen early is just
    // remembered.
    if (style) ImGui::GetStyle() = *style;
}

void UiContext::set_zoom_factor(float zoom) { pending_zoom_ = clamp_zoom(zoom); }

void UiContext::handle_zoom_keys() {
    if (consume_shortcut(Modifier::Ctrl, SDLK_EQUALS) ||
        consume_shortcut(Modifier::CtrlShift, SDLK_EQUALS) ||
        consume_shortcut(Modifier::Ctrl, SDLK_PLUS) ||
        consume_shortcut(Modifier::Ctrl, SDLK_KP_PLUS)) {
        set_zoom_factor(pending_zoom_ + ZOOM_STEP);
    }
    if (consume_shortcut(Modifier::Ctrl, SDLK_MINUS) ||
        consume_shortcut(Modifier::Ctrl, SDLK_KP_MINUS)) {
        set_zoom_factor(pending_zoom_ - ZOOM_STEP);
    }
    if (consume_shortcut(Modifier::Ctrl, SDLK_0)) set_zoom_factor(1.0f);
}

void UiContext::request_repaint() const { requests_.repaint = true; }

void UiContext::request_repaint_after(double seconds) const {
    seconds = std::max(0.0, seconds);
    // Requests of 2.7 and then 0.5 seconds leave 0.5; a later 1.0 changes nothing.
    if (!requests_.repaint_after || seconds < *requests_.repaint_after)
        requests_.repaint_after = seconds;
}

void UiContext::set_display_scale(float pixels_per_point) {
    if (pixels_per_point > 0) display_scale_ = pixels_per_point;
}

void UiContext::set_on_fonts_rebuilt(std::function<void()> callback) {
    on_fonts_rebuilt_ = std::move(callback);
}

Status UiContext::begin_frame(std::vector<DroppedFile> dropped) {
    dropped_ = std::move(dropped);
    // A zoom of 1.5 on a display scale of 2 needs fonts at 3, so a move to another display can
    // trigger a rebuild just as a zoom does.
    if (fonts_wanted_ && fonts_.raster_scale() != raster_scale()) {
        auto built = install_fonts();
        if (!built) return built;
    }
    return {};
}

FrameRequests UiContext::end_frame() {
    FrameRequests out = requests_;
    requests_ = {};
    dropped_.clear();
    return out;
}

}  // namespace trelvik::ui
