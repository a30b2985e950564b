#pragma once
// The native window and its run loop: SDL2 + OpenGL 3 + ImGui. The loop draws a frame on input,
// when a frame asks for another one, and when request_repaint() is called from any thread; in
// between it sleeps in SDL_WaitEventTimeout and uses no CPU. SIGTERM and the window's close
// control both end in SDL's quit event. Runs on the main thread, which becomes the GUI thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "ui/storage.hpp"
#include "ui/ui_context.hpp"

namespace trelvik::ui {

// Decoded RGBA pixels, row by row.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4 bytes
};

// Decodes a PNG (or any format stb_image reads) into 8-bit RGBA.
Result<RgbaImage> decode_image(std::span<const uint8_t> data);

// The application the run loop drives. GUI thread only.
class App {
public:
    virtual ~App() = default;
    // Draws one frame. Called between ImGui::NewFrame() and ImGui::Render().
    virtual void update(UiContext& ui) = 0;
    // Persists state: called after a frame that asked for it (UiContext::request_save), every
    // `autosave_interval` and once after the last frame.
    virtual void save(KeyValueStorage& storage) = 0;
    // How writing the storage file after `save` went (a full disk, a read-only folder); a failed
    // write is tried again after `NativeOptions::save_retry_interval`.
    virtual void saved(const Status& result) { (void)result; }
};

// What the creation callback gets, once, before the first frame.
struct CreationContext {
    UiContext& ui;
    KeyValueStorage* storage;  // null when the program has no storage
};

using AppCreator = std::function<Result<std::unique_ptr<App>>(CreationContext&)>;

struct NativeOptions {
    std::string title = "Trelvik";
    int width = 1600;   // initial inner size in points
    int height = 800;
    std::optional<RgbaImage> icon;
    // The storage file; none when absent.
    std::optional<std::filesystem::path> storage_path;
    std::chrono::milliseconds autosave_interval{30'000};
    std::chrono::milliseconds save_retry_interval{5'000};  // after a failed write
};

// Opens the window, creates the application and runs frames until the window closes. Errors
// of window or graphics set-up, of the creation callback and of the last save are returned.
Status run_native(const NativeOptions& options, const AppCreator& create);

}  // namespace trelvik::ui
