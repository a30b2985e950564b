#pragma once
// The Settings window: the proxy for cluster connections, edited in a buffer and written to the
// configuration only by "Save". "Close" drops unsaved edits; the window's own close control
// only hides it, keeping them. GUI thread only.
#include <imgui.h>

#include <optional>

#include "app/app_view.hpp"

namespace trelvik {

class SettingsView {
public:
    // The window is placed as a window of this size would be centred on the screen.
    static constexpr float WIDTH = 400;
    static constexpr float HEIGHT = 100;
    static constexpr double SAVED_TOAST_SECONDS = 3.5;

    // The buffer starts as a copy of the stored proxy settings (unchecked and empty when none).
    explicit SettingsView(const std::optional<ProxyConfig>& stored);

    // Opens the window, centred on the screen (again, if it is already open).
    void open();
    bool is_open() const { return open_; }
    // Draws the window while it is open and applies its buttons.
    void show(ui::UiContext& ui, AppCtx& ctx);

    const ProxyConfig& buffer() const { return buffer_; }

private:
    enum class Action { None, Close, Save };
    Action draw_window(ui::UiContext& ui);

    ProxyConfig buffer_;
    std::optional<ImVec2> position_;
    bool place_ = false;  // move the window to `position_` at its next drawing
    bool open_ = false;
};

}  // namespace trelvik
