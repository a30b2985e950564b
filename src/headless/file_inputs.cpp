/*
 * Turns what a user named into paths of files on disk: a descriptor is copied into a fresh
 * temporary folder, a directory is listed for log-like names, and a file's numbered siblings are
 * looked up beside it. StdinSpool::create runs the copy on the calling thread, or on one of its
 * own when following. That thread and the spool share two flags: stop_ asks it to end, done_ tells
 * that it ended without being asked.
 */
#include "headless/file_inputs.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "base/regex.hpp"

namespace trelvik {
namespace {

// Writes all of `data`; false on an error.
bool write_all(int fd, const char* data, size_t size) {
    // A write may take only part of the data: if 4096 of 65536 bytes go out, the next round starts
    // 4096 further on with 61440 left.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Copies `in` to `out` until its end, a failure, or (polling every 100 ms) `stop`; false when
// stopped.
bool copy_until_end(int in, int out, const std::atomic<bool>* stop) {
    char buffer[64 * 1024];
    // With a stop flag, a poll comes before each read, so a quiet input cannot block the thread
    // past the next look at the flag. Without one, the read itself blocks, and poll is used, with
    // no time limit, only after a read found a non-blocking input empty.
    bool wait = stop != nullptr;
    while (!stop || !stop->load()) {
        if (wait) {
            pollfd ready{in, POLLIN, 0};
            const int polled = ::poll(&ready, 1, stop ? 100 : -1);
            if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
            if (polled < 0) return true;
        }
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A non-blocking input (as some launchers hand it) has no data yet, not its end.
        wait = stop != nullptr || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0 || !write_all(out, buffer, size_t(n))) return true;
    }
    return false;
}

}  // namespace

Result<std::unique_ptr<StdinSpool>> StdinSpool::create(int fd, bool follow) {
    std::unique_ptr<StdinSpool> spool(new StdinSpool());
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/trelvik-stdin-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return make_error("cannot make a folder for standard input: " +
                          std::string(std::strerror(errno)));
    // mkdtemp has replaced the X's in the pattern with the real name. Once dir_ is set, an early
    // return below also removes the folder, through the destructor.
    spool->dir_ = pattern;
    spool->path_ = spool->dir_ / "stdin";
    const int out = ::open(spool->path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0)
        return make_error("cannot spool standard input: " + std::string(std::strerror(errno)));
    if (!follow) {
        copy_until_end(fd, out, nullptr);
        ::close(out);
        spool->done_->store(true);
        return spool;
    }
    // The copier leaves SIGINT and SIGTERM to the run's own handling: it starts with them
    // blocked.
    sigset_t signals{}, previous{};
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    // `stop` points into the spool, which is valid because the destructor joins the thread first.
    // `done` is a shared copy, so a holder of done() may outlive the spool.
    spool->copier_ = std::thread([fd, out, stop = &spool->stop_, done = spool->done_] {
        const bool ended = copy_until_end(fd, out, stop);
        ::close(out);
        if (ended) done->store(true);
    });
    // A thread inherits the signal mask at its creation, so the caller's own mask can be restored
    // straight away.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return spool;
}

StdinSpool::~StdinSpool() {
    // The flag must be set before the join, which would otherwise wait for the input to end. The
    // folder goes last, since the copier writes in it until then.
    stop_.store(true);
    if (copier_.joinable()) copier_.join();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

bool stdin_has_input(int fd) {
    struct stat info{};
    if (::fstat(fd, &info) != 0) return false;
    return S_ISFIFO(info.st_mode) || S_ISREG(info.st_mode) || S_ISSOCK(info.st_mode);
}

Result<std::vector<std::filesystem::path>> directory_logs(const std::filesystem::path& dir) {
    // "app.log.2.gz" passes as a name, ".log", the rotation ".2" and ".gz"; ".app.log" fails on
    // its leading dot and "app.json" on its ending.
    static const Result<Regex> LOG_NAME =
        Regex::compile(R"(^[^.].*\.(log|txt|out)(\.[0-9]+)?(\.(gz|zst))?$)");
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::error_code type_ec;
        if (!entry.is_regular_file(type_ec)) continue;
        if (LOG_NAME && LOG_NAME->is_match(entry.path().filename().string()))
            found.push_back(entry.path());
    }
    // A directory that cannot be opened yields no entries, so this is tested before the empty
    // list, which would blame missing logs instead.
    if (ec) return make_error("cannot read the directory " + dir.string() + ": " + ec.message());
    if (found.empty())
        return make_error("no log files in " + dir.string() + " (*.log, *.txt, *.out)");
    // The iterator has no defined order. This one is by text, so app.log.10 comes before
    // app.log.2.
    std::ranges::sort(found);
    return found;
}

std::vector<std::filesystem::path> rotated_siblings(const std::filesystem::path& file) {
    // Numeric keys put 2 before 10, and a multimap keeps both app.log.1 and app.log.1.gz under 1.
    std::multimap<long, std::filesystem::path> by_number;
    const std::string name = file.filename().string();
    const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string sibling = entry.path().filename().string();
        if (!sibling.starts_with(name + ".")) continue;
        std::string rest = sibling.substr(name.size() + 1);
        for (const std::string_view ending : {".gz", ".zst"})
            if (rest.ends_with(ending)) rest.resize(rest.size() - ending.size());
        // At most six digits are taken, so app.log.1234567 is passed over and stol below cannot
        // overflow.
        if (rest.empty() || !std::ranges::all_of(rest, [](char c) { return c >= '0' && c <= '9'; }) ||
            rest.size() > 6)
            continue;
        std::error_code type_ec;
        if (!entry.is_regular_file(type_ec)) continue;
        // For a bare "app.log" the sibling stays "app.log.1", not "./app.log.1", so it compares
        // equal to the same file named by the user.
        by_number.emplace(std::stol(rest), file.has_parent_path() ? entry.path()
                                                                   : entry.path().filename());
    }
    std::vector<std::filesystem::path> siblings;
    for (auto& [number, path] : by_number) siblings.push_back(std::move(path));
    return siblings;
}

}  // namespace trelvik
