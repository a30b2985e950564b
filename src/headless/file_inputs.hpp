#pragma once
// The files of a headless run as the user named them, made into the files the log reads:
// standard input ("-", or a pipe when nothing else is named) spooled to a file of a temporary
// folder, named "stdin"; a directory's log files; with --rotated, each file's rotated siblings
// (app.log.1, app.log.2.gz).
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "base/result.hpp"

namespace trelvik {

// Standard input copied to a file as it comes. Without following it is read to its end
// before `create` returns; following, a thread goes on copying until the input ends or the
// spool is destroyed. `done` is set once the input has ended and all of it is in the file.
class StdinSpool {
public:
    static Result<std::unique_ptr<StdinSpool>> create(int fd, bool follow);
    StdinSpool(const StdinSpool&) = delete;
    StdinSpool& operator=(const StdinSpool&) = delete;
    ~StdinSpool();

    const std::filesystem::path& path() const { return path_; }
    std::shared_ptr<const std::atomic<bool>> done() const { return done_; }

private:
    StdinSpool() = default;
    std::filesystem::path dir_;
    std::filesystem::path path_;
    std::atomic<bool> stop_ = false;
    std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
    std::thread copier_;
};

// Whether standard input carries something to read: a pipe or a file, not a terminal or a
// device such as /dev/null.
bool stdin_has_input(int fd);

// A directory's log files, by name: not hidden, named *.log, *.txt or *.out, perhaps with a
// rotation number and a .gz or .zst ending. An error when there is none.
Result<std::vector<std::filesystem::path>> directory_logs(const std::filesystem::path& dir);

// The rotated siblings of a file that exist: <name>.<n>, <name>.<n>.gz, <name>.<n>.zst, by
// number.
std::vector<std::filesystem::path> rotated_siblings(const std::filesystem::path& file);

}  // namespace trelvik
