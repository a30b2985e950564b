// Saving a log to a file: the bytes written (every line's content and a line feed, whatever the
// facet filters show), the failures that start no job, and a save that cannot finish while the
// log keeps taking lines and can be cleared.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "logview_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/wait.hpp"
#include "ui/icons.hpp"
#include "workspace/save_log_data_view.hpp"

namespace trelvik::testing {
namespace {

using namespace std::chrono_literals;

SaveLogDataView::PickFile choose(std::filesystem::path path) {
    return [path]() -> Result<std::optional<std::filesystem::path>> { return path; };
}

// A log as services write them: request lines, a JSON payload, a stack trace whose frames have
// no timestamp, text beyond ASCII, a line over 1 KB, a line with no timestamp at all and one
// whose timestamp is not the cluster's form (nine fraction digits); a save gives every line
// back as the file holds it.
struct SampleLog {
    std::string file;      // what the file holds
    std::string expected;  // what a save of it writes
};

SampleLog sample_log() {
    const std::string long_payload(1500, 'x');
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"2024-05-01T10:00:00.000000001Z ", "INFO GET /api/orders 200 12ms"},
        {"2024-05-01T10:00:01.500000000Z ",
         R"(ERROR payment failed {"order":"A-17","amount":12.5,"currency":"EUR"})"},
        {"", "java.lang.IllegalStateException: card declined"},
        {"", "    at com.shop.pay.Gateway.charge(Gateway.java:42)"},
        {"2024-05-01T10:00:02.000000000Z ", "INFO Größe geprüft – 東京 ✓"},
        {"2024-05-01T10:00:03.000000000Z ", "INFO payload=" + long_payload},
        {"", "plain line without a stamp"},
        {"", "2024-05-01T10:00:03.250Z WARN clock source changed"},
        {"2024-05-01T10:00:04.250000000Z ", "ERROR retry budget exhausted"},
    };
    SampleLog log;
    for (const auto& [stamp, content] : lines) {
        log.file += stamp + content + "\n";
        log.expected += stamp + content + "\n";
    }
    return log;
}

// `count` lines a second apart, each with a JSON payload of about 200 bytes: enough to fill a
// pipe's buffer many times over.
std::string busy_lines(size_t count, size_t first = 0) {
    std::string text;
    for (size_t i = first; i < first + count; ++i) {
        char line[512];
        std::snprintf(line, sizeof line,
                      "2024-05-01T%02zu:%02zu:%02zu.%09zuZ INFO worker-%zu done "
                      "{\"batch\":%zu,\"items\":%zu,\"queue\":\"orders-eu-west\","
                      "\"trace\":\"4bf92f3577b34da6a3ce929d0e0e4736\",\"note\":\"%s\"}\n",
                      i / 3600, i / 60 % 60, i % 60, i, i % 7, i, i * 3 % 100,
                      "bestätigt; zugestellt an Lager Nord, Regal 7, Fach 3");
        text += line;
    }
    return text;
}

TEST(SaveLog, WritesEveryLineOfTheLogNotOnlyTheFilteredOnes) {
    LogViewFixture f;
    const SampleLog log = sample_log();
    f.open_file(f.dir.write("shop.log", log.file));
    ASSERT_TRUE(f.wait_rows(9));
    // Show ERROR records only (the stack trace stays with its line): the save still covers
    // every line.
    f.wrapper->apply_column_config(level_facet_set());
    ASSERT_TRUE(f.wait_until([&] { return !f.snapshot().facets().empty(); }));
    FacetFilters filters;
    filters.set_checked("level", "ERROR", true);
    f.commands().apply_facet_filters(filters);
    ASSERT_TRUE(f.wait_until([&] {
        const LogSnapshot shown = f.snapshot();
        return shown.facet_filters_active() && shown.shown().size() == 4;
    }));

    LogCapture capture;
    const auto path = f.dir.path() / "saved.log";
    f.dir.write("saved.log", "an older file that the save replaces entirely\n");
    SaveLogDataView(choose(path)).save(f.commands().line_taker());
    ASSERT_TRUE(
        wait_until([&] { return capture.count("Done saving to file") == 1; }, WAIT_LIMIT, 5ms));
    EXPECT_EQ(read_file(path), log.expected);
    EXPECT_EQ(capture.count("Saving 9 lines to file " + path.string()), 1u);
    EXPECT_EQ(capture.count("Failed to write"), 0u);
}

TEST(SaveLog, FailuresBeforeTheJobStartNothing) {
    LogViewFixture f;
    f.open_file(f.dir.write("app.log", numbered_lines(5)));
    ASSERT_TRUE(f.wait_rows(5));
    const SaveLogDataView::LineTaker lines = f.commands().line_taker();
    const auto missing_dir = f.dir.path() / "no" / "such" / "dir" / "out.log";
    const struct {
        const char* name;
        SaveLogDataView::PickFile pick;
        size_t write_failures;
        size_t dialog_failures;
    } cases[] = {
        {"cancelled", [] { return Result<std::optional<std::filesystem::path>>(std::nullopt); },
         0, 0},
        {"uncreatable", choose(missing_dir), 1, 0},
        {"no dialog",
         [] { return Result<std::optional<std::filesystem::path>>(make_error("no display")); }, 0,
         1},
    };
    for (const auto& c : cases) {
        LogCapture capture;
        SaveLogDataView(c.pick).save(lines);
        std::this_thread::sleep_for(100ms);  // a job, had one started, would have logged by now
        EXPECT_EQ(capture.count("Failed to write file: No such file or directory"),
                  c.write_failures)
            << c.name;
        EXPECT_EQ(capture.count("Failed to open the save dialog: no display"), c.dialog_failures)
            << c.name;
        EXPECT_EQ(capture.count("Saving "), 0u) << c.name;
        EXPECT_EQ(capture.count("Done saving to file"), 0u) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(missing_dir));
}

TEST(SaveLog, AnEmptyLogGivesAnEmptyFile) {
    LogViewFixture f;
    f.open_file(f.dir.write("empty.log", ""));
    LogCapture capture;
    const auto path = f.dir.path() / "empty-save.log";
    ASSERT_TRUE(start_save_job(path, f.commands().line_taker()));
    ASSERT_TRUE(
        wait_until([&] { return capture.count("Done saving to file") == 1; }, WAIT_LIMIT, 5ms));
    EXPECT_EQ(capture.count("Saving 0 lines to file "), 1u);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(SaveLog, ASaveThatCannotFinishStallsNeitherIngestNorClearing) {
    // The save goes into a pipe that nobody reads yet, so the job blocks in its first writes;
    // meanwhile the log must keep taking lines and "Clear log data" must go through.
    LogViewFixture f;
    const auto log_path = f.dir.write("busy.log", busy_lines(3000));
    f.open_file(log_path);
    ASSERT_TRUE(f.wait_rows(3000));
    const auto fifo = f.dir.path() / "save.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // lets the save open it
    ASSERT_GE(reader, 0);
    LogCapture capture;
    ASSERT_TRUE(start_save_job(fifo, f.commands().line_taker()));
    ASSERT_TRUE(
        wait_until([&] { return capture.count("Saving 3000 lines") == 1; }, WAIT_LIMIT, 5ms));

    std::ofstream(log_path, std::ios::app) << busy_lines(500, 3000);
    EXPECT_TRUE(f.wait_rows(3500)) << "the processor waited for the save";
    f.click(LogViewFixture::control(ui::icons::BROOM, LogView::CLEAR_LOG_DATA));
    EXPECT_TRUE(f.wait_rows(0));
    EXPECT_EQ(capture.count("Done saving to file"), 0u) << "the pipe should still be full";

    // Drained, the pipe gets exactly the 3000 lines the log held when the save began.
    ::fcntl(reader, F_SETFL, 0);
    std::string saved;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(reader, buffer, sizeof buffer);
        if (got <= 0) break;
        saved.append(buffer, size_t(got));
    }
    ::close(reader);
    EXPECT_TRUE(
        wait_until([&] { return capture.count("Done saving to file") == 1; }, WAIT_LIMIT, 5ms));
    std::string expected;
    std::istringstream lines(busy_lines(3000));
    for (std::string line; std::getline(lines, line);) expected += line + "\n";
    EXPECT_EQ(saved.size(), expected.size());
    EXPECT_TRUE(saved == expected);
}

}  // namespace
}  // namespace trelvik::testing
