/*
 * Checks the program's log from the choice of its folder and level to the lines on disk, failing
 * writes and the removal of old files. The logging functions share one set-up: a test that writes
 * first calls `init` or `init_file`, then fetches a logger by name, and reads the file only after
 * a flush or a wait. Write failures are not thrown to the code that logs; they are counted and
 * kept as a report that can be taken once. `expect_write_failures_reported` holds that sequence
 * and runs against both a full device and a full filesystem.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "base/log.hpp"
#include "support/files.hpp"
#include "support/full_disk.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace trelvik {
namespace {

// One set of places to look for the data folder; an absent value stands for a variable that is not
// set or a password database without an answer.
struct DirCase {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> passwd;
    std::optional<std::string> expected;  // absent: fails
};

// The order is XDG, then HOME, then the password database. A relative XDG path is ignored, and an
// empty HOME counts as unset, so "" with "/pw" ends in "/pw/.local/share/trelvik".
TEST(DataDir, FollowsXdgHomeAndPasswordDatabase) {
    const DirCase cases[] = {
        {"/xdg", "/home/u", "/pw", "/xdg/trelvik"},
        {"relative/xdg", "/home/u", "/pw", "/home/u/.local/share/trelvik"},
        {std::nullopt, "/home/u", "/pw", "/home/u/.local/share/trelvik"},
        {std::nullopt, "", "/pw", "/pw/.local/share/trelvik"},
        {std::nullopt, std::nullopt, "/pw", "/pw/.local/share/trelvik"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The password entry is passed as a function, not a value. It captures `c` by reference,
        // which is fine because `sources` does not outlive this pass of the loop.
        logging::DirSources sources{c.xdg, c.home, [&] { return c.passwd; }};
        auto dir = logging::data_dir(sources);
        if (!c.expected) {
            ASSERT_FALSE(dir);
            EXPECT_EQ(dir.error().to_string(), "Failed to get project dirs");
            continue;
        }
        ASSERT_TRUE(dir);
        EXPECT_EQ(dir->string(), *c.expected);
    }
}

TEST(LogLevel, PlainWordsAndFallback) {
    EXPECT_EQ(logging::parse_level("debug"), spdlog::level::debug);
    EXPECT_EQ(logging::parse_level("WARN"), spdlog::level::warn);
    EXPECT_EQ(logging::parse_level("trace"), spdlog::level::trace);
    // An unknown word gives no level at all; the fallback to info is made by
    // `level_from_environment`, as the next lines show.
    EXPECT_FALSE(logging::parse_level("loud"));
    setenv(logging::LOG_LEVEL_ENV, "loud", 1);
    EXPECT_EQ(logging::level_from_environment(), spdlog::level::info);
    setenv(logging::LOG_LEVEL_ENV, "error", 1);
    EXPECT_EQ(logging::level_from_environment(), spdlog::level::err);
    // The environment belongs to the whole process, so the variable is removed again; otherwise
    // "error" would still be set for tests that run later.
    unsetenv(logging::LOG_LEVEL_ENV);
    EXPECT_EQ(logging::level_from_environment(), spdlog::level::info);
}

// The real file the run writes, read back after a flush.
TEST(LogFile, LineFormatOnDisk) {
    testing::TempDir dir;
    auto path = logging::init(dir.path() / "logs", spdlog::level::debug);
    ASSERT_TRUE(path) << path.error().to_string();
    EXPECT_EQ(path->parent_path(), dir.path() / "logs");
    EXPECT_TRUE(path->filename().string().starts_with("trelvik."));
    EXPECT_EQ(path->extension(), ".log");

    auto logger = logging::get("trelvik::log_test");
    // The macros record the source file and line. The direct `info` call below carries no
    // location, which the formatter prints as `<unnamed>:0`.
    SPDLOG_LOGGER_WARN(logger, "disk {} full", 3);
    SPDLOG_LOGGER_TRACE(logger, "below the level");
    logger->info("no source location");
    // Both kept lines may still be buffered, and the info line is not written through at once, so
    // the file is read only after this flush.
    logging::flush();

    const std::string text = testing::read_file(*path);
    const std::regex line(
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} [+-]\d\d:\d\d\] WARN \[trelvik::log_test\] tests/base/log_test\.cpp:\d+: disk 3 full\n)"
        R"(\[[^\]]+\] INFO \[trelvik::log_test\] <unnamed>:0: no source location\n)");
    // `regex_match` must cover the whole file, so a trace line that slipped past the debug level
    // would fail here too.
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

// Warnings are on disk when the call returns, other lines within a second, not at exit.
TEST(LogFile, LinesReachTheFileAsTheyAreLogged) {
    testing::TempDir dir;
    const auto path = dir.path() / "diag" / "run.log";
    ASSERT_TRUE(logging::init_file(path, spdlog::level::info));
    auto logger = logging::get("trelvik::log_test");
    SPDLOG_LOGGER_WARN(logger, "Pod payments-api-7c9d8 restarted: exit code 137 (OOMKilled)");
    // There is no flush before this read on purpose: a warning has to be in the file already.
    EXPECT_NE(testing::read_file(path).find("OOMKilled"), std::string::npos);
    SPDLOG_LOGGER_INFO(logger, "Attached to shop/web-1/app");
    // The info line may lag, so the file is polled every 20 ms; the 10 s limit leaves room for a
    // slow machine.
    EXPECT_TRUE(testing::wait_until(
        [&] { return testing::read_file(path).find("Attached to") != std::string::npos; },
        std::chrono::seconds(10), std::chrono::milliseconds(20)));
    logging::shutdown();
    EXPECT_EQ(logging::write_error_count(), 0u);
}

// Logs a run's worth of lines (some over 1 KB) into a log file that cannot be written: nothing
// is thrown, the other sinks get every line, and the failure is reported once.
void expect_write_failures_reported(const std::filesystem::path& target) {
    // Opening the target succeeds even when it has no room; only the writes fail, so the start of
    // logging reports nothing.
    ASSERT_TRUE(logging::init_file(target, spdlog::level::info));
    testing::LogCapture capture;  // after the failing file among the sinks
    auto logger = logging::get("trelvik::log_test");
    // The padding makes the warnings alone about 390 KB, so the failure does not stay hidden in a
    // write buffer.
    const std::string trace(1300, 'x');
    for (int i = 0; i < 300; ++i) {
        SPDLOG_LOGGER_WARN(logger, "Stream shop/web-{}/app ended: {}", i, trace);
        SPDLOG_LOGGER_INFO(logger, R"({{"level":"info","msg":"Bestellung {} übermittelt"}})",
                           i);
    }
    logging::flush();
    logging::shutdown();
    // The capture sits behind the failing sink, so one exception escaping from the file sink would
    // leave this count short of 300.
    EXPECT_EQ(capture.count("Stream shop/web-"), 300u);
    EXPECT_EQ(capture.count("\u00fcbermittelt"), 300u);
    EXPECT_GT(logging::write_error_count(), 0u);
    const auto report = logging::take_write_error_report();
    ASSERT_TRUE(report);
    EXPECT_NE(report->find("No space left on device"), std::string::npos) << *report;
    EXPECT_NE(report->find(target.string()), std::string::npos) << *report;
    // Taking the report also clears it, so a second call finds nothing.
    EXPECT_FALSE(logging::take_write_error_report()) << "reported once";
}

// Linux lets this device be opened for writing and then fails each write with ENOSPC.
TEST(LogFile, AFullDeviceLosesLinesAndNothingElse) {
    expect_write_failures_reported("/dev/full");
}

TEST(LogFile, AFullFilesystemLosesLinesAndNothingElse) {
    testing::FullDisk disk;
    if (disk.unavailable()) GTEST_SKIP() << *disk.unavailable();
    expect_write_failures_reported(disk.path() / "trelvik.log");
}

TEST(LogFile, AFolderThatCannotBeMadeIsAnError) {
    testing::TempDir dir;
    // A regular file stands where a parent folder is needed, so creating "logs" below it must
    // fail, and the error has to name that path.
    const auto blocker = dir.write("file", "not a folder");
    const Status ready = logging::init_file(blocker / "logs" / "run.log", spdlog::level::info);
    ASSERT_FALSE(ready);
    EXPECT_NE(ready.error().to_string().find(blocker.string()), std::string::npos);
    logging::shutdown();
}

// The window keeps its newest log files; names sort by their start time.
TEST(LogFile, PruningKeepsTheNewestLogFilesAndNothingElseGoes) {
    testing::TempDir dir;
    std::vector<std::string> logs;
    for (int day = 1; day <= 25; ++day) {
        char name[64];
        // The day is padded to two digits because the order of names has to equal the order of
        // time; unpadded, day 10 would sort before day 2.
        std::snprintf(name, sizeof name, "trelvik.2026-12-%02d_09-30-00.125.log", day);
        logs.push_back(name);
        dir.write(name, "[2026-12-01 09:30:00.125000 +00:00] INFO [trelvik] main.cpp:1: x\n");
    }
    dir.write("notes.txt", "keep");
    // This name shares the prefix of a log file but does not end in ".log", so pruning must leave
    // it.
    dir.write("trelvik.log.gz", "keep");
    EXPECT_EQ(logging::prune_log_files(dir.path(), logging::KEPT_LOG_FILES), 5u);
    // 25 files less the 5 removed leaves 20: indexes 0 to 4, days 1 to 5, are gone.
    for (size_t i = 0; i < logs.size(); ++i)
        EXPECT_EQ(std::filesystem::exists(dir.path() / logs[i]), i >= 5) << logs[i];
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "trelvik.log.gz"));
    EXPECT_EQ(logging::prune_log_files(dir.path(), logging::KEPT_LOG_FILES), 0u);
    // A missing folder counts as nothing to prune, not as an error.
    EXPECT_EQ(logging::prune_log_files(dir.path() / "missing", 1), 0u);
}

}  // namespace
}  // namespace trelvik
