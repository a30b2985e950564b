#include "headless/text_count.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "sources/file_source.hpp"

namespace trelvik {
namespace {

// Large reads: a read's cost is mostly its copy, and fewer of them leave the
// cutter longer runs of whole lines.
constexpr size_t READ_BYTES = size_t(4) << 20;

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

TextCount::TextCount(std::span<const SearchRef> searches) : searches_(searches) {
    counts_.found.assign(searches.size(), 0);
}

void TextCount::feed(std::string_view bytes) {
    if (nuls_.pending() || std::memchr(bytes.data(), '\0', bytes.size())) {
        without_nul_.clear();
        nuls_.feed(bytes, without_nul_);
        bytes = without_nul_;
    }
    // One look at the whole block is quicker than one per line: a line that lies within the
    // block's valid start is valid itself, since it begins and ends beside ASCII bytes.
    block_ = bytes.data();
    block_valid_ = valid_utf8_prefix(bytes);
    cutter_.feed(bytes, [this](std::string_view line) { count_line(line); });
    block_valid_ = 0;
}

void TextCount::finish() {
    if (nuls_.pending()) {
        // The run of NULs the data ended with is part of the held line.
        without_nul_.clear();
        nuls_.finish(without_nul_);
        cutter_.feed(without_nul_, [this](std::string_view line) { count_line(line); });
    }
    if (!cutter_.partial().empty()) count_line(cutter_.partial());
    cutter_.clear();
}

void TextCount::count_line(std::string_view line) {
    // The text the searches see is the stored one, with bytes that are not UTF-8 replaced.
    std::string_view text = line;
    const auto at = reinterpret_cast<uintptr_t>(line.data());
    const auto block = reinterpret_cast<uintptr_t>(block_);
    const bool in_valid_block = at >= block && at + line.size() <= block + block_valid_;
    if (!in_valid_block && !is_valid_utf8(line)) {
        repaired_.clear();
        append_utf8_lossy(line, repaired_);
        text = repaired_;
    }
    ++counts_.lines;
    bool matched = false;
    for (size_t i = 0; i < searches_.size(); ++i) {
        if (!searches_[i]->matches(text)) continue;
        ++counts_.found[i];
        matched = true;
    }
    if (matched) ++counts_.matched_lines;
}

FileCount count_file(const std::filesystem::path& path, TextCount& count,
                     const std::function<bool()>& interrupted) {
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) return FileCount::Unplain;
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return FileCount::Unplain;
    if (!reads_as_plain_text(file.fd)) return FileCount::Unplain;
    (void)::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const auto buffer = std::make_unique_for_overwrite<char[]>(READ_BYTES);
    while (true) {
        if (interrupted && interrupted()) return FileCount::Interrupted;
        const ssize_t read = ::read(file.fd, buffer.get(), READ_BYTES);
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) return FileCount::Unplain;
        if (read == 0) break;
        count.feed(std::string_view(buffer.get(), size_t(read)));
    }
    count.finish();
    return FileCount::Counted;
}

}  // namespace trelvik
