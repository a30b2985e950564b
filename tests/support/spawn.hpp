#pragma once
// Starting a program (most often the program under test) as a child process of a test, with
// its environment and its standard streams where the test wants them.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace trelvik::testing {

// The test's own environment with `overrides` ("NAME=value") in place of the variables of
// those names.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides);

// Where a child's standard stream goes: a descriptor it takes (`fd`), else a file, written
// afresh for output; an input with neither reads /dev/null, an output with neither is the
// test's own.
struct StreamTo {
    int fd = -1;
    std::filesystem::path file;

    static StreamTo descriptor(int fd) {
        StreamTo to;
        to.fd = fd;
        return to;
    }
    static StreamTo path(std::filesystem::path file) {
        StreamTo to;
        to.file = std::move(file);
        return to;
    }
};

struct ChildStreams {
    StreamTo in, out, err;
    std::vector<int> close;  // descriptors the child must not keep (a pipe's other end)
};

// Starts `argv` (argv[0] a path) with exactly `env`; its pid, -1 when it could not start.
pid_t spawn_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const ChildStreams& streams = {});

// Waits for `pid` to end; its exit status, -1 when a signal ended it.
int wait_for_exit(pid_t pid);

}  // namespace trelvik::testing
