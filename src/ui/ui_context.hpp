#pragma once
// The drawing context the run loop hands to the application every frame: fonts, the dark and
// light styles, zoom, repaint requests, the close request and this frame's dropped files.
// Owned by the run loop (or a headless test harness). GUI thread only, except repaint_handle().
#include <imgui.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "ui/fonts.hpp"
#include "ui/repaint.hpp"

namespace trelvik::ui {

enum class Theme { Dark, Light };

// An item dropped onto the window; the path is absent when it was not valid UTF-8 text.
struct DroppedFile {
    std::optional<std::string> path;
};

inline constexpr float MIN_ZOOM = 0.2f;
inline constexpr float MAX_ZOOM = 5.0f;

// What the application asked of the run loop during one frame.
struct FrameRequests {
    bool close = false;                     // close the window after this frame
    bool repaint = false;                   // draw another frame right away
    std::optional<double> repaint_after;    // or draw one after this many seconds
    bool save = false;                      // persist the application's state after this frame
};

class UiContext {
public:
    explicit UiContext(RepaintHandle repaint = {});
    UiContext(const UiContext&) = delete;
    UiContext& operator=(const UiContext&) = delete;

    // Fonts. install_fonts() builds the text styles into ImGui's atlas at the current zoom.
    Status install_fonts();
    const FontRegistry& fonts() const { return fonts_; }
    ImFont* font(TextStyle style) const { return fonts_.font(style); }

    // Styles. Both are stored; the theme selects which one ImGui uses.
    void set_styles(const ImGuiStyle& dark, const ImGuiStyle& light);
    void set_theme(Theme theme);
    Theme theme() const { return theme_; }
    bool dark_mode() const { return theme_ == Theme::Dark; }

    // Zoom: points per logical pixel of the window, clamped to [MIN_ZOOM, MAX_ZOOM]. A change
    // takes effect at the start of the next frame, with the font atlas rebuilt for it.
    float zoom_factor() const { return pending_zoom_; }
    void set_zoom_factor(float zoom);
    // Ctrl+Plus / Ctrl+Minus change the zoom by 0.1 and Ctrl+0 resets it; the run loop checks
    // them after the application's frame, so the application may consume the keys first.
    void handle_zoom_keys();

    // Repaint: `request_repaint` asks for another frame after this one; `request_repaint_after`
    // for one within `seconds` (the earliest request of a frame wins).
    const RepaintHandle& repaint_handle() const { return repaint_; }
    // Both are const: any drawing code may ask for frames.
    void request_repaint() const;
    void request_repaint_after(double seconds) const;

    // Asks the run loop to persist the application's state (App::save) once the current frame
    // is done.
    void request_save() const { requests_.save = true; }

    // Asks the run loop to close the window once the current frame is done.
    void close_window() { requests_.close = true; }
    bool close_requested() const { return requests_.close; }

    // Items dropped onto the window since the previous frame, in drop order.
    std::span<const DroppedFile> dropped_files() const { return dropped_; }

    // Frame hooks for the run loop. begin_frame() applies a pending zoom (rebuilding fonts and
    // calling `on_fonts_rebuilt`, where the renderer re-uploads the atlas texture) and must run
    // before ImGui::NewFrame(); end_frame() returns and clears this frame's requests.
    void set_display_scale(float pixels_per_point);  // the window's own HiDPI factor
    void set_on_fonts_rebuilt(std::function<void()> callback);
    Status begin_frame(std::vector<DroppedFile> dropped);
    FrameRequests end_frame();

private:
    float raster_scale() const { return pending_zoom_ * display_scale_; }
    void apply_style();

    RepaintHandle repaint_;
    FontRegistry fonts_;
    bool fonts_wanted_ = false;
    std::optional<ImGuiStyle> dark_style_;
    std::optional<ImGuiStyle> light_style_;
    Theme theme_ = Theme::Light;
    float pending_zoom_ = 1.0f;
    float display_scale_ = 1.0f;
    std::function<void()> on_fonts_rebuilt_;
    std::vector<DroppedFile> dropped_;
    mutable FrameRequests requests_;
};

}  // namespace trelvik::ui
