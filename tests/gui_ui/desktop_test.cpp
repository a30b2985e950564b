// Opening URLs: the URL reaches xdg-open as one argument, never through a shell.
#include "ui/desktop.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/temp_dir.hpp"

namespace trelvik::ui {
namespace {

using testing::read_file;
using testing::TempDir;

// Puts a fake xdg-open first on PATH for the test's lifetime; it writes its arguments, one
// per line, to a file.
class FakeXdgOpen {
public:
    FakeXdgOpen() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        const auto script = dir_.write("bin/xdg-open",
                                       "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done"
                                       " > \"" + (dir_.path() / "args.tmp").string() + "\"\n"
                                       "/bin/mv \"" + (dir_.path() / "args.tmp").string() + "\" \"" +
                                       args_path().string() + "\"\n");
        ::chmod(script.c_str(), 0755);
        ::setenv("PATH", (dir_.path() / "bin").c_str(), 1);
    }
    ~FakeXdgOpen() { ::setenv("PATH", old_path_.c_str(), 1); }

    std::filesystem::path args_path() const { return dir_.path() / "args"; }
    const std::filesystem::path& dir() const { return dir_.path(); }

    // The arguments xdg-open got, waiting up to 5 s for it to run.
    std::string wait_for_args() const {
        for (int i = 0; i < 500 && !std::filesystem::exists(args_path()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return read_file(args_path());
    }

private:
    TempDir dir_;
    std::string old_path_;
};

TEST(OpenUrl, PassesTheUrlAsOneArgumentWithoutAShell) {
    FakeXdgOpen xdg;
    const std::string marker = (xdg.dir() / "pwned").string();
    const std::string url = "https://example.org/a b?q=\"x\"&r=$(touch " + marker + ");`id`";
    ASSERT_TRUE(open_url(url));
    EXPECT_EQ(xdg.wait_for_args(), url + "\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(OpenUrl, RefusesUrlsXdgOpenWouldMisreadAndReportsAMissingProgram) {
    FakeXdgOpen xdg;
    for (const char* url : {"", "--help", "-x"}) {
        SCOPED_TRACE(url);
        const auto opened = open_url(url);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().to_string().rfind("Failed to open URL", 0), 0u);
    }
    ::setenv("PATH", xdg.dir().c_str(), 1);  // no xdg-open there
    const auto missing = open_url("https://example.org");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().to_string().find("cannot start xdg-open"), std::string::npos);
}

}  // namespace
}  // namespace trelvik::ui
