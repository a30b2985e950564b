/*
 * Turns a list of paths into running readers and reports on them. Starting spawns one
 * `follow_file` task per path, each with its own status slot and a callback that counts the files
 * which have reached their end for the first time. When that count runs out, the shared `read_`
 * flag goes up, and the status query reports it together with a copy of the rows the readers keep.
 * The remaining functions work out tab titles and recognise compressed files by their first bytes.
 */
#include "sources/file_source.hpp"

#include <unistd.h>

#include <array>

#include "base/text.hpp"
#include "runtime/runtime.hpp"
#include "sources/compressed_file.hpp"
#include "sources/file_log_stream.hpp"

namespace trelvik {
namespace {

std::vector<std::string> names_of(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> names;
    names.reserve(paths.size());
    for (const auto& path : paths) names.push_back(path.string());
    return names;
}

// Ended sets neither flag: a file whose writer closed it is no trouble, yet it is not shown as
// complete either.
StatusRow row_of(const FileStatusEntry& entry) {
    StatusRow row;
    row.name = entry.path;
    row.state = std::string(file_state_name(entry.state));
    row.trouble = entry.state == FileState::Waiting || entry.state == FileState::Removed ||
                  entry.state == FileState::Failed;
    row.message = entry.message;
    row.complete = entry.state == FileState::Complete;
    return row;
}

}  // namespace

// Reading with `pread` at offset 0 leaves the descriptor's position alone for whoever reads it
// next. A shorter file is judged by the bytes it has; a descriptor that cannot seek, such as a
// pipe, makes the call fail and gives false.
bool reads_as_plain_text(int fd) {
    std::array<char, 4> head{};
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    if (got < 0) return false;
    return detect_compression(std::string_view(head.data(), size_t(got))) == Compression::None;
}

std::string file_log_title(const std::filesystem::path& path) {
    // The last component that names something: "logs/app.log/" is "app.log",
    // while a path that ends in ".." or is only a root has no name.
    for (auto it = path.end(); it != path.begin();) {
        const std::filesystem::path& part = *--it;
        const std::string& text = part.native();
        // "logs/app.log/" splits into "logs", "app.log" and an empty part, so the walk from the
        // back skips one part and takes "app.log".
        if (text.empty() || text == ".") continue;
        if (text == ".." || part == path.root_name() || part == path.root_directory()) break;
        return is_valid_utf8(text) ? text : "File";
    }
    return "File";
}

std::string file_log_title(const std::vector<std::filesystem::path>& paths) {
    if (paths.empty()) return "File";
    std::string title = file_log_title(paths.front());
    // Three paths that begin with "logs/app.log" give "app.log +2".
    if (paths.size() > 1) title += " +" + std::to_string(paths.size() - 1);
    return title;
}

FileSource::FileSource(std::vector<std::filesystem::path> paths, std::function<void()> on_change,
                       WriterEnds writer_ends)
    : paths_(std::move(paths)),
      status_(FileStatus::create(names_of(paths_), std::move(on_change))),
      writer_ends_(std::move(writer_ends)) {}

void FileSource::start(Runtime& runtime, ReaderWiring wiring) {
    // The log is read once every file has reached its end.
    auto waiting = std::make_shared<std::atomic<size_t>>(paths_.size());
    const bool several = paths_.size() > 1;
    for (size_t i = 0; i < paths_.size(); ++i) {
        // Each reader has its own `first` flag while all share `waiting`: with two files, one that
        // reaches its end twice still lowers the count only from 2 to 1. Once the count is 0,
        // every further end of file calls `all_read` again, so that callback has to bear repeats.
        auto at_end = [waiting, first = std::make_shared<std::atomic<bool>>(true), read = read_,
                       all_read = wiring.end_of_file] {
            if (first->exchange(false)) waiting->fetch_sub(1);
            if (waiting->load() != 0) return;
            read->store(true, std::memory_order_relaxed);
            if (all_read) all_read();
        };
        Rc<LogSource> source =
            several ? LogSource::for_file(paths_[i].string(), uint32_t(i)) : Rc<LogSource>();
        const auto writer = writer_ends_.find(paths_[i].string());
        WriterDone writer_done = writer == writer_ends_.end() ? nullptr : writer->second;
        // The captures are moved into the by-value parameters of the coroutine, so a running
        // reader depends neither on this lambda nor on the `FileSource`.
        runtime.spawn([path = paths_[i], stop = wiring.stop, sender = wiring.sender,
                       blocking = runtime.blocking_executor(), at_end = std::move(at_end),
                       source = std::move(source), status = status_->slot(i),
                       writer_done = std::move(writer_done)]() mutable {
            return follow_file(std::move(path), std::move(stop), std::move(sender), blocking,
                               std::move(at_end), std::move(source), std::move(status),
                               std::move(writer_done));
        });
    }
}

SourceProgress FileSource::add_status(SourceStatus& status) const {
    std::vector<FileStatusEntry> files = status_->snapshot();
    // The rows must be built before the next step moves the entries away. Both lists are appended
    // to, so what `status` already holds stays.
    for (const FileStatusEntry& entry : files) status.rows.push_back(row_of(entry));
    status.files.insert(status.files.end(), std::make_move_iterator(files.begin()),
                        std::make_move_iterator(files.end()));
    const bool read = read_->load(std::memory_order_relaxed);
    return SourceProgress{read, read};
}

}  // namespace trelvik
