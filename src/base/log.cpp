/*
 * Builds the program's log from named spdlog loggers that share one fan-out sink. data_dir() and
 * level_from_environment() can supply the folder and level; init() then opens the run's file and
 * attaches it to that sink. get() works before or after init(), because loggers hold the shared
 * sink and not the real ones, but records written while no sink is attached are lost. The current
 * level sits behind its own mutex: get() copies it into new loggers, set_level() stores it and
 * updates existing ones.
 */
#include "base/log.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <spdlog/details/fmt_helper.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "base/text.hpp"

namespace trelvik::logging {
namespace {

// Level names in upper case: ERROR, WARN, INFO, DEBUG, TRACE.
class UpperLevelFlag : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        std::string_view name = "TRACE";
        switch (msg.level) {
            case spdlog::level::critical:
            case spdlog::level::err: name = "ERROR"; break;
            case spdlog::level::warn: name = "WARN"; break;
            case spdlog::level::info: name = "INFO"; break;
            case spdlog::level::debug: name = "DEBUG"; break;
            default: break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    // spdlog clones a flag for each place in the pattern that uses it; with no state to carry
    // over, a new object will do.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<UpperLevelFlag>();
    }
};

// "file:line", with "<unnamed>" for a record without a file and 0 for one without a line.
class SourceFlag : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const std::string_view file =
            msg.source.filename && *msg.source.filename ? msg.source.filename : "<unnamed>";
        dest.append(file.data(), file.data() + file.size());
        dest.push_back(':');
        spdlog::details::fmt_helper::append_int(msg.source.line, dest);
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<SourceFlag>();
    }
};

// The flags go in before set_pattern(), which compiles the pattern and looks up each letter then.
// '@' replaces spdlog's own flag of that letter. A sink takes ownership of its formatter, so each
// call builds a new one.
std::unique_ptr<spdlog::formatter> make_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<UpperLevelFlag>('*').add_flag<SourceFlag>('@').set_pattern(LOG_PATTERN);
    return formatter;
}

// All loggers write to this one sink, which fans out to the real ones.
std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sink() {
    // Built on first use, so a logger made during static initialisation finds it ready. Level
    // trace leaves the filtering to the loggers and the real sinks.
    static auto sink = [] {
        auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
        dist->set_level(spdlog::level::trace);
        return dist;
    }();
    return sink;
}

std::mutex& level_mutex() {
    static std::mutex mutex;
    return mutex;
}

spdlog::level::level_enum& current_level() {
    static spdlog::level::level_enum level = spdlog::level::info;
    return level;
}

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// strftime stops at whole seconds, so the milliseconds are added by hand in three digits: 7 ms
// after 09:05:02 local time ends in "_09-05-02.007".
std::string file_time_stamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&secs, &local);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char buffer[64];
    const size_t len = std::strftime(buffer, sizeof buffer, "%Y-%m-%d_%H-%M-%S", &local);
    return std::string(buffer, len) + fmt::format(".{:03}", millis);
}

}  // namespace

Result<std::filesystem::path> data_dir(const DirSources& sources) {
    // An empty or relative value is not absolute, so "data" falls through to the home folder.
    if (sources.xdg_data_home && std::filesystem::path(*sources.xdg_data_home).is_absolute())
        return std::filesystem::path(*sources.xdg_data_home) / "trelvik";
    std::optional<std::string> home = sources.home;
    if (!home || home->empty()) home = sources.passwd_home ? sources.passwd_home() : std::nullopt;
    if (!home || home->empty()) return make_error("Failed to get project dirs");
    return std::filesystem::path(*home) / ".local" / "share" / "trelvik";
}

DirSources dir_sources_from_environment() {
    DirSources sources;
    sources.xdg_data_home = env("XDG_DATA_HOME");
    sources.home = env("HOME");
    // Kept as a function so that the lookup runs only if data_dir() needs it. The path is copied
    // because getpwuid() returns storage that a later call may overwrite.
    sources.passwd_home = []() -> std::optional<std::string> {
        const passwd* entry = getpwuid(getuid());
        if (entry == nullptr || entry->pw_dir == nullptr) return std::nullopt;
        return std::string(entry->pw_dir);
    };
    return sources;
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view spec) {
    const std::string word = to_lower_ascii(spec);
    if (word == "error") return spdlog::level::err;
    if (word == "warn" || word == "warning") return spdlog::level::warn;
    if (word == "info") return spdlog::level::info;
    if (word == "debug") return spdlog::level::debug;
    if (word == "trace") return spdlog::level::trace;
    if (word == "off") return spdlog::level::off;
    return std::nullopt;
}

spdlog::level::level_enum level_from_environment() {
    const auto spec = env(LOG_LEVEL_ENV);
    if (!spec) return spdlog::level::info;
    return parse_level(*spec).value_or(spdlog::level::info);
}

// The level stays set even when the folder or file cannot be opened; no sink has been added then.
// Each successful call adds sinks beside those already attached.
Result<std::filesystem::path> init(const std::filesystem::path& logs_dir,
                                   spdlog::level::level_enum level, Echo echo) {
    set_level(level);
    std::error_code ec;
    std::filesystem::create_directories(logs_dir, ec);
    if (ec) return make_error("cannot create " + logs_dir.string() + ": " + ec.message());
    const auto path = logs_dir / ("trelvik." + file_time_stamp() + ".log");
    std::shared_ptr<spdlog::sinks::sink> file_sink;
    try {
        file_sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), false);
    } catch (const spdlog::spdlog_ex& ex) {
        return make_error(ex.what());
    }
    // Format first: once the sink is attached, other threads may write to it.
    apply_pattern(*file_sink);
    add_sink(file_sink);
    if (echo == Echo::None) return path;
    auto stdout_sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    apply_pattern(*stdout_sink);
    add_sink(stdout_sink);
    return path;
}

std::shared_ptr<spdlog::logger> get(const std::string& target) {
    static std::mutex mutex;
    // Held from lookup to registration, so two threads cannot both create one target;
    // register_logger() throws on a name already taken.
    std::lock_guard lock(mutex);
    if (auto existing = spdlog::get(target)) return existing;
    auto logger = std::make_shared<spdlog::logger>(target, shared_sink());
    {
        std::lock_guard level_lock(level_mutex());
        logger->set_level(current_level());
    }
    // No record causes a flush by its level; buffered lines wait for flush() or a full buffer.
    logger->flush_on(spdlog::level::off);
    spdlog::register_logger(logger);
    return logger;
}

// The stored level serves loggers made later, apply_all() those already registered. The level lock
// is released before spdlog takes its registry lock.
void set_level(spdlog::level::level_enum level) {
    {
        std::lock_guard lock(level_mutex());
        current_level() = level;
    }
    spdlog::apply_all([level](const std::shared_ptr<spdlog::logger>& l) { l->set_level(level); });
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) { shared_sink()->add_sink(std::move(sink)); }

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    shared_sink()->remove_sink(sink);
}

void apply_pattern(spdlog::sinks::sink& sink) { sink.set_formatter(make_formatter()); }

void flush() { shared_sink()->flush(); }

}  // namespace trelvik::logging
