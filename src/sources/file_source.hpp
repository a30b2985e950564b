#pragma once
// The source of a file log: one reader per file (file_log_stream.hpp), several files merged by
// their lines' timestamps, each line with its file as its source. Read once every file has
// been read to its current end; it follows them until the log closes.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sources/file_status.hpp"
#include "sources/source.hpp"

namespace trelvik {

// A tab's title for a file: its name ("logs/app.log/" is "app.log"); "File" for a path that
// names nothing or whose name is not UTF-8.
std::string file_log_title(const std::filesystem::path& path);
// The first file's, then " +N" for the N others.
std::string file_log_title(const std::vector<std::filesystem::path>& paths);

// Whether the readers take the bytes of the open file `fd` as they are: false for a compressed
// file (known by its first bytes) or one whose first bytes cannot be read.
bool reads_as_plain_text(int fd);

class FileSource final : public Source {
public:
    // `on_change` runs after each change of a file's state (the view asks for a repaint); a file
    // named in `writer_ends` is followed until its writer tells its end, then read to it.
    FileSource(std::vector<std::filesystem::path> paths, std::function<void()> on_change,
               WriterEnds writer_ends = {});

    std::string_view kind() const override { return "files"; }
    std::string title() const override { return file_log_title(paths_); }
    void start(Runtime& runtime, ReaderWiring wiring) override;
    SourceProgress add_status(SourceStatus& status) const override;

private:
    std::vector<std::filesystem::path> paths_;
    std::shared_ptr<FileStatus> status_;
    WriterEnds writer_ends_;
    // Every file has been read to its end at least once.
    std::shared_ptr<std::atomic<bool>> read_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace trelvik
