// The program's entry: per-user directory and file logger, window icon, then the run loop.
#include <cstdio>
#include <iostream>

#include "shell/startup.hpp"
#include "base/log.hpp"
#include "processing/record_arena.hpp"
#include "ui/embedded_assets.hpp"
#include "ui/native_window.hpp"

using namespace trelvik;


int main(int argc, char** argv) {
    // The allocator is set up for the log pipelines before any thread starts.
    tune_allocator();
    // 1. and 2. The per-user data directory and the log file in its "logs" folder.
    const auto data_dir = logging::data_dir(logging::dir_sources_from_environment());
    const auto logger_ready =
        data_dir ? logging::init(*data_dir / "logs", logging::level_from_environment())
                 : Result<std::filesystem::path>(std::unexpected(data_dir.error()));
    if (!logger_ready) std::cerr << "Failed to init logger: " << logger_ready.error().to_string() << "\n";
    const auto log = logging::get("trelvik");
    SPDLOG_LOGGER_INFO(log, "Starting Trelvik {}", TRELVIK_VERSION);

    // 3. The window icon is part of the build and always decodes.
    auto icon = ui::decode_image(ui::assets::app_icon_png());
    if (!icon) {
        SPDLOG_LOGGER_ERROR(log, "Failed to load app icon: {}", icon.error().to_string());
        logging::flush();
        std::cerr << "Failed to load app icon\n";
        return 1;
    }

    // 4. The window, with the storage beside the logs.
    ui::NativeOptions options;
    options.title = "Trelvik";
    options.width = 1600;
    options.height = 800;
    options.icon = std::move(*icon);
    if (data_dir) options.storage_path = *data_dir / STORAGE_FILE_NAME;
    const std::optional<std::string> path_argument =
        argc > 1 ? std::optional<std::string>(argv[1]) : std::nullopt;

    // 5. Application creation; 6. a failed run is logged and the program still exits with 0.
    auto ran = ui::run_native(options, [&](ui::CreationContext& creation)
                                           -> Result<std::unique_ptr<ui::App>> {
        auto app = create_app(creation, path_argument);
        if (!app) return std::unexpected(app.error());
        return std::unique_ptr<ui::App>(std::move(*app));
    });
    if (!ran) SPDLOG_LOGGER_ERROR(log, "Failed to run: {}", ran.error().to_string());
    SPDLOG_LOGGER_INFO(log, "Exiting");
    logging::flush();
    return 0;
}
