// The program's entry: the command line, then either a headless run or the window (per-user
// directory and file logger, window icon, then the run loop).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "headless/command_line.hpp"
#include "headless/completion.hpp"
#include "headless/file_inputs.hpp"
#include "headless/headless_run.hpp"
#include "processing/record_arena.hpp"
#include "shell/startup.hpp"
#include "ui/embedded_assets.hpp"
#include "ui/native_window.hpp"

using namespace trelvik;

namespace {

// The per-user data directory, with the window's file logger started in its "logs" folder (a
// failure to start it goes to the standard error) and the oldest log files removed; the
// standard output gets the log lines too.
Result<std::filesystem::path> start_logging() {
    auto data_dir = logging::data_dir(logging::dir_sources_from_environment());
    if (!data_dir) {
        std::cerr << "Failed to init logger: " << data_dir.error().to_string() << "\n";
        return data_dir;
    }
    const auto logs_dir = *data_dir / "logs";
    const auto ready = logging::init(logs_dir, logging::level_from_environment());
    if (!ready) std::cerr << "Failed to init logger: " << ready.error().to_string() << "\n";
    if (ready) logging::prune_log_files(logs_dir);
    return data_dir;
}

// Writes out the log and tells, once, that it could not be written.
void stop_logging() {
    logging::shutdown();
    if (const auto report = logging::take_write_error_report())
        std::fprintf(stderr, "trelvik: %s\n", report->c_str());
}

// A headless run writes the program's log only when asked (--log-file): a run from a script or
// cron job leaves no file behind. Its standard output carries the run's output.
int run_headless_main(const HeadlessOptions& options) {
    tune_allocator();
    if (options.log_file) {
        const Status ready =
            logging::init_file(*options.log_file, logging::level_from_environment());
        if (!ready)
            std::fprintf(stderr, "trelvik: cannot write the log file: %s\n",
                         ready.error().to_string().c_str());
    } else {
        logging::set_level(spdlog::level::off);
    }
    SPDLOG_LOGGER_INFO(logging::get("trelvik"), "Starting Trelvik {} headless", TRELVIK_VERSION);
    HeadlessEnv env;
    const auto data_dir = logging::data_dir(logging::dir_sources_from_environment());
    if (data_dir) env.storage_path = *data_dir / STORAGE_FILE_NAME;
    const int status = run_headless(options, std::move(env));
    stop_logging();
    return status;
}

// Whether standard input is a pipe (`kubectl logs -f web | trelvik`); a file or socket there is
// left alone, as a launcher may hand one over that is not meant to be read.
bool stdin_is_pipe() {
    struct stat info{};
    return ::fstat(STDIN_FILENO, &info) == 0 && S_ISFIFO(info.st_mode);
}

// The window's files with standard input ("-", or a pipe when no file is named) spooled to a
// file that the tab follows until the input ends.
struct WindowFiles {
    std::vector<std::string> paths;
    std::unique_ptr<StdinSpool> stdin_spool;
    WriterEnds writer_ends;
};

Result<WindowFiles> window_files(std::vector<std::string> files) {
    if (files.empty() && stdin_is_pipe()) files.emplace_back("-");
    WindowFiles out;
    for (std::string& file : files) {
        if (file != "-") {
            out.paths.push_back(std::move(file));
            continue;
        }
        if (out.stdin_spool) return make_error("standard input (-) can be read once only");
        Result<std::unique_ptr<StdinSpool>> spool = StdinSpool::create(STDIN_FILENO, true);
        if (!spool) return std::unexpected(spool.error());
        out.stdin_spool = std::move(*spool);
        out.paths.push_back(out.stdin_spool->path().string());
        out.writer_ends.emplace(out.paths.back(), out.stdin_spool->done());
    }
    return out;
}

int run_window(const std::vector<std::string>& arguments) {
    // The allocator is set up for the log pipelines before any thread starts.
    tune_allocator();
    Result<WindowFiles> files = window_files(arguments);
    if (!files) {
        std::fprintf(stderr, "trelvik: %s\n", files.error().to_string().c_str());
        return EXIT_FAILED;
    }
    const auto data_dir = start_logging();
    const auto log = logging::get("trelvik");
    SPDLOG_LOGGER_INFO(log, "Starting Trelvik {}", TRELVIK_VERSION);

    // The window icon is part of the build and always decodes.
    auto icon = ui::decode_image(ui::assets::app_icon_png());
    if (!icon) {
        SPDLOG_LOGGER_ERROR(log, "Failed to load app icon: {}", icon.error().to_string());
        stop_logging();
        std::cerr << "Failed to load app icon\n";
        return 1;
    }

    // The window, with the storage beside the logs.
    ui::NativeOptions options;
    options.title = "Trelvik";
    options.width = 1600;
    options.height = 800;
    options.icon = std::move(*icon);
    if (data_dir) options.storage_path = *data_dir / STORAGE_FILE_NAME;

    // A failed start (no display, no OpenGL) or run is logged and told on the standard error,
    // and the exit status says so, for launchers and scripts.
    auto ran = ui::run_native(options, [&](ui::CreationContext& creation)
                                           -> Result<std::unique_ptr<ui::App>> {
        auto app = create_app(creation, files->paths, files->writer_ends);
        if (!app) return std::unexpected(app.error());
        return std::unique_ptr<ui::App>(std::move(*app));
    });
    if (!ran) {
        SPDLOG_LOGGER_ERROR(log, "Failed to run: {}", ran.error().to_string());
        std::fprintf(stderr, "trelvik: %s\n", ran.error().to_string().c_str());
    }
    SPDLOG_LOGGER_INFO(log, "Exiting");
    stop_logging();
    return ran ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const Result<CommandLine> command = parse_command_line(args);
    if (!command) {
        std::fprintf(stderr, "trelvik: %s\n\n%s", command.error().to_string().c_str(),
                     usage_text().c_str());
        return EXIT_FAILED;
    }
    if (std::holds_alternative<ShowHelp>(*command)) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    if (std::holds_alternative<ShowVersion>(*command)) {
        std::printf("trelvik %s\n", TRELVIK_VERSION);
        return 0;
    }
    if (const auto* complete = std::get_if<CompleteNames>(&*command))
        return print_completions(*complete, stdout);
    if (const auto* headless = std::get_if<HeadlessOptions>(&*command))
        return run_headless_main(*headless);
    return run_window(std::get<WindowRun>(*command).files);
}
