/*
 * Routes every logger made by `get` through one fan-out sink, so sinks can come and go while the
 * loggers stay the same, and a logger made before `init` writes to the file once that is attached.
 * `init` or `init_file` sets the level, clears the failure count, starts the flush thread and
 * attaches guarded sinks; `shutdown` stops the thread, flushes and detaches them. Write failures
 * go into a separate counter, read through `write_error_count` and `take_write_error_report`. The
 * level, the counter and the list of own sinks each have their own mutex.
 */
#include "base/log.hpp"

#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>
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
        // Trace and any level not listed below keep this default; critical is folded into ERROR.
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
    // The pattern formatter clones its custom flags when it is cloned itself; this flag has no
    // state, so a new object serves as the copy.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<UpperLevelFlag>();
    }
};

// "file:line", with "<unnamed>" for a record without a file and 0 for one without a line.
class SourceFlag : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        // The pointer is null for a record logged without a source location, so it is tested
        // before its first character is read.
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

std::unique_ptr<spdlog::formatter> make_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // The flags must be added before the pattern is set, because set_pattern compiles the pattern
    // and resolves each flag at that moment. '@' is also one of spdlog's own flags; the custom one
    // takes precedence.
    formatter->add_flag<UpperLevelFlag>('*').add_flag<SourceFlag>('@').set_pattern(LOG_PATTERN);
    return formatter;
}

// All loggers write to this one sink, which fans out to the real ones.
std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sink() {
    static auto sink = [] {
        auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
        // Lets every level through, because the filtering is done by the loggers, see `set_level`.
        dist->set_level(spdlog::level::trace);
        return dist;
    }();
    return sink;
}

// Failures to write the log: counted, the first one's message kept, reported once. Never
// written to the log itself (that would fail again).
struct WriteErrors {
    std::mutex mutex;
    uint64_t count = 0;
    std::string first;
    bool reported = false;

    void note(std::string_view what) {
        std::lock_guard lock(mutex);
        // Only the first message is kept, so a disk that stays full raises the count without using
        // more memory.
        if (count++ == 0) first = what;
    }
    void reset() {
        std::lock_guard lock(mutex);
        count = 0;
        first.clear();
        reported = false;
    }
};

WriteErrors& write_errors() {
    static WriteErrors errors;
    return errors;
}

void note_write_error(std::string_view what) { write_errors().note(what); }

// A sink whose write and flush failures are counted instead of thrown, so that a full disk
// loses log lines and nothing else (and the other sinks still get every line).
class GuardedSink final : public spdlog::sinks::sink {
public:
    explicit GuardedSink(std::shared_ptr<spdlog::sinks::sink> inner) : inner_(std::move(inner)) {}

    void log(const spdlog::details::log_msg& msg) override {
        guarded([&] { inner_->log(msg); });
    }
    void flush() override {
        guarded([&] { inner_->flush(); });
    }
    void set_pattern(const std::string& pattern) override {
        guarded([&] { inner_->set_pattern(pattern); });
    }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        inner_->set_formatter(std::move(formatter));
    }

private:
    // Stops every exception here, because one leaving a sink would end the fan-out loop before the
    // sinks after it got the line.
    template <class F>
    static void guarded(F&& write) {
        try {
            write();
        } catch (const std::exception& ex) {
            note_write_error(ex.what());
        } catch (...) {
            note_write_error("unknown failure");
        }
    }

    std::shared_ptr<spdlog::sinks::sink> inner_;
};

// The sinks `init` added, for `shutdown`.
struct OwnSinks {
    std::mutex mutex;
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
};

OwnSinks& own_sinks() {
    static OwnSinks own;
    return own;
}

void add_own_sink(std::shared_ptr<spdlog::sinks::sink> inner) {
    auto sink = std::make_shared<GuardedSink>(std::move(inner));
    // The formatter is set before the sink is attached, so no line reaches it in spdlog's default
    // format.
    apply_pattern(*sink);
    {
        std::lock_guard lock(own_sinks().mutex);
        own_sinks().sinks.push_back(sink);
    }
    add_sink(std::move(sink));
}

constexpr std::chrono::seconds FLUSH_INTERVAL{1};

// Counts the failures spdlog reports itself (a record that cannot be formatted, say).
void on_logger_error(const std::string& message) { note_write_error(message); }

// The error handlers, for every logger (ours are given theirs when made), and spdlog's flush
// thread, started with every signal blocked: SIGINT and SIGTERM go to the threads that take
// them (a headless run's interrupt watch, SDL's handler), never to this one.
void start_writing() {
    spdlog::set_error_handler(on_logger_error);
    sigset_t all{};
    sigset_t previous{};
    sigfillset(&all);
    // A new thread inherits the signal mask of the thread that creates it, so the block has to
    // surround flush_every and can be lifted right after.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    spdlog::flush_every(FLUSH_INTERVAL);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// The sink's constructor opens the file and throws on failure, which becomes an error result here.
// The `false` means no truncation: an existing file is appended to.
Result<std::shared_ptr<spdlog::sinks::sink>> open_file_sink(const std::filesystem::path& path) {
    try {
        return std::shared_ptr<spdlog::sinks::sink>(
            std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), false));
    } catch (const std::exception& ex) {
        return make_error(ex.what());
    }
}

std::mutex& level_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The caller must hold `level_mutex()` for as long as it uses the reference.
spdlog::level::level_enum& current_level() {
    static spdlog::level::level_enum level = spdlog::level::info;
    return level;
}

// Unlike `env_value`, this tells an unset variable (nothing) from an empty one (an empty string),
// so callers deal with the empty case themselves.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string file_time_stamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&secs, &local);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char buffer[64];
    const size_t len = std::strftime(buffer, sizeof buffer, "%Y-%m-%d_%H-%M-%S", &local);
    // Padding to three digits (7 ms gives ".007") keeps all names equally wide, which the sort by
    // name in `prune_log_files` relies on.
    return std::string(buffer, len) + fmt::format(".{:03}", millis);
}

}  // namespace

// Tries XDG_DATA_HOME, then the home variable, then the password database, which is asked only
// when the first two fail. A relative XDG_DATA_HOME is ignored and an empty home counts as
// missing. Home "/home/u" gives "/home/u/.local/share/trelvik".
Result<std::filesystem::path> data_dir(const DirSources& sources) {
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
    sources.passwd_home = []() -> std::optional<std::string> {
        const passwd* entry = getpwuid(getuid());
        if (entry == nullptr || entry->pw_dir == nullptr) return std::nullopt;
        // Copied, because getpwuid returns a pointer into storage that a later call may overwrite.
        return std::string(entry->pw_dir);
    };
    return sources;
}

// Case is ignored, so "WARN" and "Warning" both give warn. "critical" is not accepted although
// spdlog has that level; coming from the environment it falls back to info.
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

Result<std::filesystem::path> init(const std::filesystem::path& logs_dir,
                                   spdlog::level::level_enum level, Echo echo) {
    set_level(level);
    // Cleared before any sink of this run is attached, so the count and the one-time report start
    // afresh with it.
    write_errors().reset();
    start_writing();
    // The echo is attached first so that it works even when the directory or the file below fails.
    // After such an error the flush thread and the echo stay in place until `shutdown`.
    if (echo == Echo::Stdout) add_own_sink(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    std::error_code ec;
    std::filesystem::create_directories(logs_dir, ec);
    if (ec) return make_error("cannot create " + logs_dir.string() + ": " + ec.message());
    const auto path = logs_dir / ("trelvik." + file_time_stamp() + ".log");
    auto file_sink = open_file_sink(path);
    if (!file_sink) return std::unexpected(file_sink.error());
    add_own_sink(std::move(*file_sink));
    return path;
}

Status init_file(const std::filesystem::path& path, spdlog::level::level_enum level) {
    set_level(level);
    write_errors().reset();
    start_writing();
    std::error_code ec;
    // A bare file name such as "run.log" has no parent to create; `ec` then stays clear and the
    // check below passes.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return make_error("cannot create " + path.parent_path().string() + ": " + ec.message());
    auto file_sink = open_file_sink(path);
    if (!file_sink) return std::unexpected(file_sink.error());
    add_own_sink(std::move(*file_sink));
    return {};
}

size_t prune_log_files(const std::filesystem::path& logs_dir, size_t keep) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // A missing or unreadable directory sets `ec`, which ends the loop at once with nothing
    // listed, and the function returns 0.
    for (std::filesystem::directory_iterator it(logs_dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("trelvik.") && name.ends_with(".log") && it->is_regular_file(ec))
            files.push_back(it->path());
    }
    if (files.size() <= keep) return 0;
    // The start time in the name sorts as the time does.
    std::ranges::sort(files);
    size_t removed = 0;
    // With 5 files and `keep` 3, indexes 0 and 1 go, the two oldest. A file that cannot be removed
    // is left in place and not counted.
    for (size_t i = 0; i + keep < files.size(); ++i)
        if (std::filesystem::remove(files[i], ec)) ++removed;
    return removed;
}

std::shared_ptr<spdlog::logger> get(const std::string& target) {
    static std::mutex mutex;
    // Lookup and registration share one lock: register_logger throws when the name is taken, so
    // two threads asking for the same new target must not both get past the lookup.
    std::lock_guard lock(mutex);
    if (auto existing = spdlog::get(target)) return existing;
    auto logger = std::make_shared<spdlog::logger>(target, shared_sink());
    {
        std::lock_guard level_lock(level_mutex());
        logger->set_level(current_level());
    }
    // Warnings and errors are flushed at once; lower levels wait for the flush thread or a call of
    // `flush`.
    logger->flush_on(spdlog::level::warn);
    logger->set_error_handler(on_logger_error);
    spdlog::register_logger(logger);
    return logger;
}

void set_level(spdlog::level::level_enum level) {
    {
        std::lock_guard lock(level_mutex());
        current_level() = level;
    }
    // apply_all reaches only registered loggers; the level stored above is for those `get` makes
    // later.
    spdlog::apply_all([level](const std::shared_ptr<spdlog::logger>& l) { l->set_level(level); });
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) { shared_sink()->add_sink(std::move(sink)); }

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    shared_sink()->remove_sink(sink);
}

void apply_pattern(spdlog::sinks::sink& sink) { sink.set_formatter(make_formatter()); }

void flush() {
    // The fan-out sink passes a sink's failure on; the guarded ones count theirs.
    try {
        shared_sink()->flush();
    } catch (const std::exception& ex) {
        note_write_error(ex.what());
    }
}

void shutdown() {
    // The order matters: the periodic flushing ends first, then the last lines are flushed while
    // the sinks are still attached.
    spdlog::flush_every(std::chrono::seconds(0));  // stops and joins the flush thread
    flush();
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
    {
        std::lock_guard lock(own_sinks().mutex);
        // Swapping empties the list, so a second call removes nothing, and the sinks are detached
        // without holding its lock. Sinks attached directly through `add_sink` are not in the list
        // and stay.
        sinks.swap(own_sinks().sinks);
    }
    for (const auto& sink : sinks) remove_sink(sink);
}

uint64_t write_error_count() {
    std::lock_guard lock(write_errors().mutex);
    return write_errors().count;
}

std::optional<std::string> take_write_error_report() {
    WriteErrors& errors = write_errors();
    std::lock_guard lock(errors.mutex);
    if (errors.count == 0 || errors.reported) return std::nullopt;
    // Later failures still raise the count, but no further report is given until `init` or
    // `init_file` resets the record.
    errors.reported = true;
    return fmt::format("the program's log could not be written ({} {}): {}", errors.count,
                       errors.count == 1 ? "failure" : "failures", errors.first);
}

}  // namespace trelvik::logging
