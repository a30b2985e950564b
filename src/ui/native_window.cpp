#include "ui/native_window.hpp"

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <stb_image.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <ctime>
#include <string_view>
#include <utility>

#include "base/log.hpp"
#include "base/text.hpp"
#include "ui/file_dialog.hpp"
#include "ui/frame_pacing.hpp"
#include "ui/input_queue.hpp"

namespace trelvik::ui {
namespace {

// Frames drawn after an input event: ImGui shows the effect of some input (an opened pop-up,
// a hover state) only one or two frames later.
constexpr int INPUT_FRAMES = 3;
// Frames driven by background work are paced to the display; where the display does not say
// its refresh rate, to this many per second.
constexpr int DEFAULT_REFRESH_RATE = 60;
// While a save dialog is open its events are handled this often, whether frames are drawn or not.
constexpr std::chrono::milliseconds DIALOG_PUMP_INTERVAL{30};

constexpr auto logger = logging::module_logger<"trelvik::native_window">;

// The process's CPU time between two readings of std::clock: a software renderer rasterizes on
// several threads, so a frame may cost more CPU than its wall time. Zero where the clock fails.
std::chrono::steady_clock::duration cpu_time_between(std::clock_t before, std::clock_t after) {
    if (before == std::clock_t(-1) || after == std::clock_t(-1) || after < before) return {};
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(double(after - before) / CLOCKS_PER_SEC));
}

std::unexpected<Error> sdl_error(const std::string& what) {
    return make_error(what + ": " + SDL_GetError());
}

// Wakes the loop from any thread with one SDL user event; requests made while one is still
// queued are folded into it.
class Waker {
public:
    explicit Waker(Uint32 event_type) : event_type_(event_type) {}

    void wake() {
        if (!alive_.load() || pending_.exchange(true)) return;
        SDL_Event event{};
        event.type = event_type_;
        if (SDL_PushEvent(&event) != 1) pending_ = false;
    }
    void consumed() { pending_ = false; }
    void shut_down() { alive_ = false; }
    Uint32 event_type() const { return event_type_; }

private:
    const Uint32 event_type_;
    std::atomic<bool> pending_{false};
    std::atomic<bool> alive_{true};
};

// Without a display SDL falls back to drivers that draw into memory ("offscreen", "dummy"): the
// window would run where nobody sees it. Those are taken only when SDL_VIDEODRIVER asks for them.
Status check_display() {
    const std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (driver != "offscreen" && driver != "dummy") return {};
    if (const char* asked = SDL_getenv("SDL_VIDEODRIVER"); asked && *asked) return {};
    return make_error("Failed to create the window: no display to show it on (DISPLAY and "
                      "WAYLAND_DISPLAY are unset or cannot be reached)");
}

// Opens the storage file; an unreadable one is kept aside, never overwritten.
std::optional<KeyValueStorage> open_storage(const std::optional<std::filesystem::path>& path) {
    if (!path) return std::nullopt;
    auto storage = KeyValueStorage::open(*path);
    if (storage) return std::move(*storage);
    const auto aside = path->string() + ".unreadable-" + std::to_string(std::time(nullptr));
    std::error_code ec;
    std::filesystem::rename(*path, aside, ec);
    SPDLOG_LOGGER_WARN(logger(), "Failed to read the storage, starting empty: {}{}",
                       storage.error().to_string(), ec ? "" : " (kept as " + aside + ")");
    return KeyValueStorage::empty(*path);
}

// Stores the application's state; the application hears how the write went.
Status save(App& app, std::optional<KeyValueStorage>& storage) {
    if (!storage) return {};
    app.save(*storage);
    Status flushed = storage->flush();
    if (!flushed)
        SPDLOG_LOGGER_ERROR(logger(), "Failed to write the storage: {}", flushed.error().to_string());
    app.saved(flushed);
    return flushed;
}

// SDL, the window, the GL context and ImGui with its backends, torn down in reverse order.
class Platform {
public:
    static Result<std::unique_ptr<Platform>> create(const NativeOptions& options);
    ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    SDL_Window* window() const { return window_; }
    float display_scale() const;
    // The shortest time between two frames: one refresh of the window's display.
    std::chrono::nanoseconds frame_interval() const;

private:
    Platform() = default;
    bool sdl_ = false;
    SDL_Window* window_ = nullptr;
    SDL_GLContext gl_ = nullptr;
    bool imgui_ = false;
    bool sdl_backend_ = false;
    bool gl_backend_ = false;
};

Result<std::unique_ptr<Platform>> Platform::create(const NativeOptions& options) {
    std::unique_ptr<Platform> p(new Platform());
    // A click on an unfocused window also reaches the widget under the pointer, and the
    // screen saver runs as with any desktop program (SDL blocks it by default, as for games).
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return sdl_error("Failed to initialise SDL");
    p->sdl_ = true;
    if (const Status shown = check_display(); !shown) return std::unexpected(shown.error());
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    const auto flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    p->window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                  SDL_WINDOWPOS_CENTERED, options.width, options.height, flags);
    if (!p->window_) return sdl_error("Failed to create the window");
    if (options.icon) {
        auto& icon = *options.icon;
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<uint8_t*>(icon.pixels.data()), icon.width, icon.height, 32, icon.width * 4,
            SDL_PIXELFORMAT_RGBA32);
        if (surface) {
            SDL_SetWindowIcon(p->window_, surface);
            SDL_FreeSurface(surface);
        }
    }
    p->gl_ = SDL_GL_CreateContext(p->window_);
    if (!p->gl_) return sdl_error("Failed to create the OpenGL context");
    SDL_GL_MakeCurrent(p->window_, p->gl_);
    SDL_GL_SetSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    p->imgui_ = true;
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // layout is not persisted between runs
    io.LogFilename = nullptr;
    p->sdl_backend_ = ImGui_ImplSDL2_InitForOpenGL(p->window_, p->gl_);
    if (!p->sdl_backend_) return make_error("Failed to initialise the SDL backend");
    p->gl_backend_ = ImGui_ImplOpenGL3_Init("#version 150");
    if (!p->gl_backend_ || !ImGui_ImplOpenGL3_CreateDeviceObjects())
        return make_error("Failed to initialise the OpenGL renderer");
    return p;
}

Platform::~Platform() {
    if (gl_backend_) ImGui_ImplOpenGL3_Shutdown();
    if (sdl_backend_) ImGui_ImplSDL2_Shutdown();
    if (imgui_) ImGui::DestroyContext();
    if (gl_) SDL_GL_DeleteContext(gl_);
    if (window_) SDL_DestroyWindow(window_);
    if (sdl_) SDL_Quit();
}

float Platform::display_scale() const {
    int w = 0, h = 0, pixels_w = 0, pixels_h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    SDL_GL_GetDrawableSize(window_, &pixels_w, &pixels_h);
    return w > 0 ? static_cast<float>(pixels_w) / static_cast<float>(w) : 1.0f;
}

std::chrono::nanoseconds Platform::frame_interval() const {
    SDL_DisplayMode mode{};
    const int display = SDL_GetWindowDisplayIndex(window_);
    int rate = DEFAULT_REFRESH_RATE;
    if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0)
        rate = mode.refresh_rate;
    return std::chrono::nanoseconds(1'000'000'000 / rate);
}

// The loop's state between frames.
class RunLoop {
public:
    RunLoop(const NativeOptions& options, Platform& platform, Waker& waker, UiContext& ui)
        : options_(options), platform_(platform), waker_(waker), ui_(ui) {}

    Status run(App& app, std::optional<KeyValueStorage>& storage);

private:
    using Clock = std::chrono::steady_clock;

    void wait_for_events();
    // Hands the queued events that belong to this frame to ImGui and the loop.
    void handle_queued();
    void handle(const SDL_Event& event);
    // Waits until one display refresh has passed since the last frame began, taking events.
    void pace();
    // Handles an open save dialog's events when they are due; its answer is drawn at once.
    void pump_dialogs(Clock::time_point now);
    // When the loop next has to wake without an event: a frame asked for at a time, a dialog.
    std::optional<Clock::time_point> next_timer() const;
    // The time from one frame's start to the next: a display refresh, longer for frames that
    // only show background work.
    Clock::duration frame_interval(Clock::time_point now) const;
    Status draw_frame(App& app);
    // Saves now; a failed save is tried again after the retry interval, not the autosave one.
    void save_now(App& app, std::optional<KeyValueStorage>& storage);
    int wait_timeout_ms() const;

    const NativeOptions& options_;
    Platform& platform_;
    Waker& waker_;
    UiContext& ui_;
    int frames_wanted_ = INPUT_FRAMES;
    std::optional<Clock::time_point> repaint_at_;
    Clock::time_point last_save_ = Clock::now();
    std::vector<DroppedFile> dropped_;
    InputQueue input_;
    std::optional<Clock::time_point> last_frame_;  // when the last frame began
    Clock::duration last_update_{};                // how long its views took
    Clock::duration last_draw_{};                  // how long the whole frame took
    Clock::duration last_cost_{};  // ... or the CPU time it took, where that is longer
    bool timed_frame_ = false;     // the next frame is one a view asked for at a time
    Clock::time_point last_pump_ = Clock::now();   // when a save dialog's events were handled
    bool input_frame_ = true;                      // input arrived since the last frame
    Clock::time_point last_input_ = Clock::now();  // when the last input event came
    bool save_wanted_ = false;                     // the last frame asked for a save
    bool save_failed_ = false;                     // the last save could not be written
    bool quit_ = false;
    // The pointer as the last mouse event placed it, in window coordinates. The SDL backend
    // reads X11's global pointer state, which warped pointers (xdotool, remote desktops) leave
    // stale; the events are always current.
    std::optional<ImVec2> mouse_;
    bool mouse_in_window_ = false;
};

std::optional<RunLoop::Clock::time_point> RunLoop::next_timer() const {
    std::optional<Clock::time_point> at = repaint_at_;
    if (save_dialogs_open()) at = std::min(at.value_or(Clock::time_point::max()),
                                           last_pump_ + DIALOG_PUMP_INTERVAL);
    return at;
}

void RunLoop::pump_dialogs(Clock::time_point now) {
    if (!save_dialogs_open() || now - last_pump_ < DIALOG_PUMP_INTERVAL) return;
    last_pump_ = now;
    if (!pump_save_dialogs()) return;
    // The user answered a dialog: as with input, the frame that shows it comes at once.
    frames_wanted_ = std::max(frames_wanted_, 1);
    input_frame_ = true;
    last_input_ = now;
}

int RunLoop::wait_timeout_ms() const {
    auto deadline = last_save_ + options_.autosave_interval;
    if (const auto timer = next_timer()) deadline = std::min(deadline, *timer);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, 60'000));
}

void RunLoop::wait_for_events() {
    input_.begin_frame();
    SDL_Event event;
    bool have = frames_wanted_ > 0 || !input_.empty()
                    ? SDL_PollEvent(&event) != 0
                    : SDL_WaitEventTimeout(&event, wait_timeout_ms()) != 0;
    while (have) {
        input_.push(event);
        have = SDL_PollEvent(&event) != 0;
    }
    handle_queued();
}

void RunLoop::handle_queued() {
    for (const SDL_Event& event : input_.take()) handle(event);
    // What is left waits for the next frame.
    if (!input_.empty()) frames_wanted_ = std::max(frames_wanted_, 1);
}

RunLoop::Clock::duration RunLoop::frame_interval(Clock::time_point now) const {
    return ui::frame_interval(
        {std::chrono::duration_cast<Clock::duration>(platform_.frame_interval()), last_draw_,
         last_cost_, now - last_input_, input_frame_, timed_frame_});
}

void RunLoop::pace() {
    if (!last_frame_) return;
    // An input event, or a dialog's answer, while waiting shortens the wait to a display refresh.
    for (auto now = Clock::now(); !quit_; now = Clock::now()) {
        pump_dialogs(now);
        // A frame asked for at a time that comes while waiting is not held back further.
        if (repaint_at_ && now >= *repaint_at_) {
            repaint_at_.reset();
            timed_frame_ = true;
        }
        const auto due = *last_frame_ + frame_interval(now);
        if (now >= due) break;
        const auto timer = next_timer();
        const auto wake = timer ? std::min(due, *timer) : due;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now);
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, static_cast<int>(left.count()) + 1) == 0) continue;
        input_.push(event);
        handle_queued();
    }
}

void RunLoop::handle(const SDL_Event& event) {
    ImGui_ImplSDL2_ProcessEvent(&event);
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
        // The SDL backend reads the modifiers as they are now, after every queued event; a
        // shortcut whose keys were released before this frame would lose its Ctrl. The event
        // carries the modifiers as they were when it happened.
        ImGuiIO& io = ImGui::GetIO();
        const Uint16 mod = event.key.keysym.mod;
        SPDLOG_LOGGER_TRACE(logger(), "Key {} {} (modifiers {:#x})",
                            SDL_GetScancodeName(event.key.keysym.scancode),
                            event.type == SDL_KEYDOWN ? "down" : "up", mod);
        io.KeyShift = (mod & KMOD_SHIFT) != 0;
        io.KeyCtrl = (mod & KMOD_CTRL) != 0;
        io.KeyAlt = (mod & KMOD_ALT) != 0;
        io.KeySuper = (mod & KMOD_GUI) != 0;
    }
    if (event.type == waker_.event_type()) {
        waker_.consumed();
        frames_wanted_ = std::max(frames_wanted_, 1);
        return;
    }
    switch (event.type) {
        case SDL_QUIT: quit_ = true; return;
        case SDL_WINDOWEVENT:
            if (event.window.windowID != SDL_GetWindowID(platform_.window())) break;
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                quit_ = true;
                return;
            }
            if (event.window.event == SDL_WINDOWEVENT_ENTER) mouse_in_window_ = true;
            if (event.window.event == SDL_WINDOWEVENT_LEAVE) mouse_in_window_ = false;
            break;
        case SDL_MOUSEMOTION:
            mouse_ = ImVec2(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
            mouse_in_window_ = true;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            mouse_ = ImVec2(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
            break;
        case SDL_DROPFILE:
        case SDL_DROPTEXT:
            if (event.drop.file) {
                if (event.type == SDL_DROPFILE) {
                    std::string path(event.drop.file);
                    const bool text = is_valid_utf8(path);
                    dropped_.push_back({text ? std::optional(std::move(path)) : std::nullopt});
                }
                SDL_free(event.drop.file);
            }
            break;
        default: break;
    }
    frames_wanted_ = std::max(frames_wanted_, INPUT_FRAMES);
    input_frame_ = true;
    last_input_ = Clock::now();
}

Status RunLoop::draw_frame(App& app) {
    ui_.set_display_scale(platform_.display_scale());
    if (auto begun = ui_.begin_frame(std::exchange(dropped_, {})); !begun) return begun;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // Zoom: ImGui lays out in points, the renderer scales points to pixels.
    ImGuiIO& io = ImGui::GetIO();
    const float zoom = ui_.zoom_factor();
    io.DisplaySize = ImVec2(io.DisplaySize.x / zoom, io.DisplaySize.y / zoom);
    io.DisplayFramebufferScale =
        ImVec2(io.DisplayFramebufferScale.x * zoom, io.DisplayFramebufferScale.y * zoom);
    // While a button is held the pointer may leave the window (SDL captures it).
    const bool button_held = SDL_GetMouseState(nullptr, nullptr) != 0;
    if (mouse_ && (mouse_in_window_ || button_held))
        io.MousePos = ImVec2(mouse_->x / zoom, mouse_->y / zoom);
    else
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);

    ImGui::NewFrame();
    const auto update_start = Clock::now();
    app.update(ui_);
    ui_.handle_zoom_keys();
    ImGui::Render();
    last_update_ = Clock::now() - update_start;

    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(platform_.window(), &width, &height);
    glViewport(0, 0, width, height);
    const ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glClearColor(clear.x, clear.y, clear.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(platform_.window());

    const FrameRequests requests = ui_.end_frame();
    if (requests.close) quit_ = true;
    if (requests.save) save_wanted_ = true;
    if (requests.repaint) frames_wanted_ = std::max(frames_wanted_, 1);
    if (requests.repaint_after) {
        const auto at = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(*requests.repaint_after));
        if (!repaint_at_ || at < *repaint_at_) repaint_at_ = at;
    }
    return {};
}

void RunLoop::save_now(App& app, std::optional<KeyValueStorage>& storage) {
    last_save_ = Clock::now();
    const bool failed = !save(app, storage);
    // The application may show a failure, or the end of one.
    if (std::exchange(save_failed_, failed) != failed) frames_wanted_ = std::max(frames_wanted_, 1);
    if (!failed) return;
    const auto retry = std::min(options_.save_retry_interval, options_.autosave_interval);
    last_save_ -= options_.autosave_interval - retry;
}

Status RunLoop::run(App& app, std::optional<KeyValueStorage>& storage) {
    while (!quit_) {
        wait_for_events();
        if (quit_) break;
        const auto now = Clock::now();
        pump_dialogs(now);
        if (repaint_at_ && now >= *repaint_at_) {
            repaint_at_.reset();
            frames_wanted_ = std::max(frames_wanted_, 1);
            timed_frame_ = true;
        }
        if (now - last_save_ >= options_.autosave_interval) save_now(app, storage);
        if (frames_wanted_ == 0) continue;
        // Requests that arrive while waiting for the display fold into this one frame.
        pace();
        if (quit_) break;
        --frames_wanted_;
        last_frame_ = Clock::now();
        input_frame_ = false;
        timed_frame_ = false;
        const std::clock_t cpu_before = std::clock();
        if (auto drawn = draw_frame(app); !drawn) return drawn;
        last_draw_ = Clock::now() - *last_frame_;
        last_cost_ = std::max(last_draw_, cpu_time_between(cpu_before, std::clock()));
        if (std::exchange(save_wanted_, false)) save_now(app, storage);
        // For benchmarks and diagnosis (TRELVIK_LOG=trace): the whole frame, and the views alone.
        using std::chrono::microseconds;
        SPDLOG_LOGGER_TRACE(logger(), "Frame drawn in {} us (views {} us)",
                            std::chrono::duration_cast<microseconds>(last_draw_).count(),
                            std::chrono::duration_cast<microseconds>(last_update_).count());
    }
    return {};
}

}  // namespace

Result<RgbaImage> decode_image(std::span<const uint8_t> data) {
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &width,
                                            &height, &channels, 4);
    if (!pixels) return make_error(std::string("cannot decode image: ") + stbi_failure_reason());
    RgbaImage image{width, height, {pixels, pixels + size_t(width) * size_t(height) * 4}};
    stbi_image_free(pixels);
    return image;
}

Status run_native(const NativeOptions& options, const AppCreator& create) {
    auto platform = Platform::create(options);
    if (!platform) return std::unexpected(platform.error());
    auto waker = std::make_shared<Waker>(SDL_RegisterEvents(1));
    UiContext ui(RepaintHandle([waker] { waker->wake(); }));
    ui.set_display_scale((*platform)->display_scale());
    ui.set_on_fonts_rebuilt([] {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    });

    std::optional<KeyValueStorage> storage = open_storage(options.storage_path);
    CreationContext creation{ui, storage ? &*storage : nullptr};
    auto app = create(creation);
    if (!app) {
        waker->shut_down();
        return std::unexpected(app.error());
    }
    RunLoop loop(options, **platform, *waker, ui);
    Status ran = loop.run(**app, storage);
    const Status saved = save(**app, storage);
    app->reset();  // views go before ImGui and the window
    waker->shut_down();
    if (!ran) return ran;
    if (!saved) return std::unexpected(Error(saved.error()).context("cannot save the settings"));
    return {};
}

}  // namespace trelvik::ui
