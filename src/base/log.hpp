#pragma once
// The program's own log: one spdlog logger per target ("trelvik::<module>"), all writing to
// the same sinks (the run's log file and standard output, plus any a test adds). Warnings and
// errors are written out at once, the rest within a second (a flush thread that takes no
// signals). A sink that cannot be written (a full disk) never ends the program: its failures
// are counted, and reported once by whoever asks (take_write_error_report).
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace trelvik::logging {

// The environment variable that sets the level, e.g. TRELVIK_LOG=debug.
inline constexpr const char* LOG_LEVEL_ENV = "TRELVIK_LOG";
inline constexpr const char* LOG_PATTERN = "[%Y-%m-%d %H:%M:%S.%f %z] %* [%n] %@: %v";

// Where the per-user directory comes from; each is absent when unset.
struct DirSources {
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    std::function<std::optional<std::string>()> passwd_home;  // the password database's entry
};

// The per-user data directory "trelvik": $XDG_DATA_HOME/trelvik when that is absolute, else
// <home>/.local/share/trelvik, home from $HOME when set and not empty, else the password database.
Result<std::filesystem::path> data_dir(const DirSources& sources);
DirSources dir_sources_from_environment();

// A level word (error, warn, warning, info, debug, trace, off; any case); nothing if invalid.
std::optional<spdlog::level::level_enum> parse_level(std::string_view spec);
// The level named by TRELVIK_LOG, or info when it is unset or invalid.
spdlog::level::level_enum level_from_environment();

// Where else the log lines go besides the file: standard output, or nowhere (when standard
// output carries the program's own output).
enum class Echo { Stdout, None };

// How many of the window's log files "trelvik.<start time>.log" a start keeps (its own included).
inline constexpr size_t KEPT_LOG_FILES = 20;

// Opens "<logs_dir>/trelvik.<start time>.log" (creating the folder) and adds it, and with
// `Echo::Stdout` a copy to standard output, to the shared sinks. Returns the file's path.
Result<std::filesystem::path> init(const std::filesystem::path& logs_dir,
                                   spdlog::level::level_enum level, Echo echo = Echo::Stdout);
// Opens `path` (appended to, its folder created) as the log's one file.
Status init_file(const std::filesystem::path& path, spdlog::level::level_enum level);
// Removes the oldest "trelvik.*.log" files of `logs_dir` until `keep` are left; returns how
// many were removed. Other files are left alone.
size_t prune_log_files(const std::filesystem::path& logs_dir, size_t keep = KEPT_LOG_FILES);

// The logger of a target; created on first use, sharing the sinks.
std::shared_ptr<spdlog::logger> get(const std::string& target);

// A target name as a template argument.
template <std::size_t N>
struct TargetName {
    char text[N];
    constexpr TargetName(const char (&name)[N]) { std::copy_n(name, N, text); }
};

// A module's logger, looked up once. A module declares
//   constexpr auto logger = logging::module_logger<"trelvik::log_view">;
// and writes SPDLOG_LOGGER_INFO(logger(), ...).
template <TargetName Target>
const std::shared_ptr<spdlog::logger>& module_logger() {
    static const std::shared_ptr<spdlog::logger> log = get(Target.text);
    return log;
}

void set_level(spdlog::level::level_enum level);
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);
// Applies the program's line format to a sink (tests use it on their capture sinks).
void apply_pattern(spdlog::sinks::sink& sink);
// Writes out buffered records.
void flush();
// The last flush at exit: writes out what is buffered, stops the flush thread and closes the
// sinks `init` added (later records go only to sinks a test added).
void shutdown();

// How often writing the log failed since `init`.
uint64_t write_error_count();
// The first time after `init` that writing failed, one text that says how often and why (the
// first failure's message); nothing before any failure and after the report was taken once.
std::optional<std::string> take_write_error_report();

}  // namespace trelvik::logging
