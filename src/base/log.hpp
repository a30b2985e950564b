#pragma once
// The program's own log: one spdlog logger per target ("trelvik::<module>"), all writing to
// the same sinks (the run's log file and standard output, plus any a test adds).
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstddef>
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

// Opens "<logs_dir>/trelvik.<start time>.log" (creating the folder) and adds it, and with
// `Echo::Stdout` a copy to standard output, to the shared sinks. Returns the file's path.
Result<std::filesystem::path> init(const std::filesystem::path& logs_dir,
                                   spdlog::level::level_enum level, Echo echo = Echo::Stdout);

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
// Writes out buffered records; called once at exit.
void flush();

}  // namespace trelvik::logging
