#pragma once
// The About window: the program's name and version and, once the update check has answered,
// whether this version is the newest. The check starts at the first opening and is reused on
// every later one. GUI thread only.
#include <imgui.h>

#include <optional>
#include <string>

#include "app/app_view.hpp"
#include "runtime/promise.hpp"
#include "sources/update_check.hpp"

namespace trelvik {

class AboutView {
public:
    // The window is placed as a window of this size would be centred on the screen.
    static constexpr float WIDTH = 400;
    static constexpr float HEIGHT = 100;

    // Starts the update check on the first call, then centres and opens the window.
    void open(AppCtx& ctx);
    bool is_open() const { return open_; }
    // Draws the window while it is open.
    void show(ui::UiContext& ui);

private:
    std::string version_{APP_VERSION};
    std::optional<Promise<Result<UpdateCheckResponse>>> promise_;
    std::optional<ImVec2> position_;
    bool place_ = false;  // move the window to `position_` at its next drawing
    bool open_ = false;
};

}  // namespace trelvik
