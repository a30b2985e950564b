/*
 * Checks where the log directory lies, how level words are read and what a logged line looks like
 * on disk. The directory cases pass their sources in as values, while the level cases change a
 * real environment variable. The last test starts the logger in a temporary directory and matches
 * the whole file against one expression.
 */
#include <gtest/gtest.h>

#include <regex>

#include "base/log.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace trelvik {
namespace {

struct DirCase {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> passwd;
    std::optional<std::string> expected;  // absent: fails
};

TEST(DataDir, FollowsXdgHomeAndPasswordDatabase) {
    // An absolute XDG path wins and a relative one is ignored. An empty home counts like a missing
    // one and leads to the password database; with no source left the lookup fails.
    const DirCase cases[] = {
        {"/xdg", "/home/u", "/pw", "/xdg/trelvik"},
        {"relative/xdg", "/home/u", "/pw", "/home/u/.local/share/trelvik"},
        {std::nullopt, "/home/u", "/pw", "/home/u/.local/share/trelvik"},
        {std::nullopt, "", "/pw", "/pw/.local/share/trelvik"},
        {std::nullopt, std::nullopt, "/pw", "/pw/.local/share/trelvik"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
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
    EXPECT_FALSE(logging::parse_level("loud"));
    // This changes the environment of the whole test process, so the variable is removed again
    // before the last check.
    setenv(logging::LOG_LEVEL_ENV, "loud", 1);
    EXPECT_EQ(logging::level_from_environment(), spdlog::level::info);
    setenv(logging::LOG_LEVEL_ENV, "error", 1);
    EXPECT_EQ(logging::level_from_environment(), spdlog::level::err);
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
    SPDLOG_LOGGER_WARN(logger, "disk {} full", 3);
    // Lies below the debug level given to init. The match covers the entire text, so an extra line
    // would fail it.
    SPDLOG_LOGGER_TRACE(logger, "below the level");
    // Called without the macro, the logger gets no source location, which the file shows as
    // <unnamed>:0.
    logger->info("no source location");
    logging::flush();

    const std::string text = testing::read_file(*path);
    const std::regex line(
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} [+-]\d\d:\d\d\] WARN \[trelvik::log_test\] tests/base/log_test\.cpp:\d+: disk 3 full\n)"
        R"(\[[^\]]+\] INFO \[trelvik::log_test\] <unnamed>:0: no source location\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

}  // namespace
}  // namespace trelvik
