/*
 * Opens a file, checks its type and size on the open descriptor, then reads it into a string that
 * may grow to one byte past the limit, that extra byte being the proof of an oversized file.
 * Failures come back as error results, and each return after a successful open closes the
 * descriptor first.
 */
#include "base/bounded_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace trelvik {
namespace {

std::string cannot_read(const std::filesystem::path& path, int error) {
    return "cannot read " + path.string() + ": " + std::strerror(error);
}

}  // namespace

std::string byte_size_text(uintmax_t bytes) {
    constexpr uintmax_t MIB = uintmax_t(1) << 20;
    // The lower bounds keep zero out, since 0 % MIB is 0 as well: 0 gives "0 bytes".
    if (bytes >= MIB && bytes % MIB == 0) return std::to_string(bytes / MIB) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

Result<std::string> read_bounded_file(const std::filesystem::path& path, uintmax_t limit) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the type check
    // below then rejects it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return make_error(cannot_read(path, errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Saved first because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        return make_error(cannot_read(path, error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return make_error(path.string() +
                          (S_ISDIR(info.st_mode) ? " is a directory" : " is not a regular file"));
    }
    if (uintmax_t(info.st_size) > limit) {
        ::close(fd);
        return make_error(path.string() + " is larger than the limit of " +
                          byte_size_text(limit) + " (" + std::to_string(info.st_size) +
                          " bytes)");
    }
    std::string text;
    text.resize(size_t(info.st_size));
    size_t filled = 0;
    // A file that grows while it is read is cut at the limit rather than read without end.
    while (true) {
        if (filled == text.size()) {
            if (text.size() > limit) break;
            // Growing before the read keeps its count above zero; a zero-byte read returns 0 and
            // would pass for the end of the file. Under a large limit, a 100-byte file fills the
            // buffer, which grows to 65636; the next read returns 0 and the text is cut back to
            // 100.
            text.resize(std::min<uintmax_t>(limit + 1, text.size() + 64 * 1024));
        }
        const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return make_error(cannot_read(path, error));
        }
        if (n == 0) break;
        filled += size_t(n);
    }
    ::close(fd);
    if (filled > limit)
        return make_error(path.string() + " is larger than the limit of " + byte_size_text(limit));
    text.resize(filled);
    return text;
}

}  // namespace trelvik
