#pragma once
// What the reader of each file of a file log is doing: reading, following, waiting for the path
// to appear, watching a path whose file was removed, read to its end (a compressed file), read
// to the end its writer gave it (standard input's pipe closed), or failed. One row per file, in the order the log was opened with; a reader updates its own row
// through a `FileStatusSlot` when its state changes, and the GUI copies the rows once per frame.
// Any thread: the rows are behind one mutex, and no lock is held while the change callback runs.
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace trelvik {

enum class FileState : uint8_t {
    Opening,
    Reading,
    Following,
    Waiting,
    Removed,
    Complete,
    Ended,
    Failed
};

// "opening", "reading", "following", "waiting", "removed", "complete", "ended", "failed".
std::string_view file_state_name(FileState state);

struct FileStatusEntry {
    std::string path;
    FileState state = FileState::Opening;
    // Why the reader waits or failed ("Is a directory", "corrupt gzip data: ..."); empty while
    // all is well.
    std::string message;
};

// The text a tab shows for a file in trouble or at its end: "Waiting for /var/log/app.log to
// appear", "app.log was removed; watching /var/log/app.log for a new file", "Cannot read
// app.log: Is a directory", "stdin ended: its writer closed it"; empty for a file that reads
// well.
std::string file_notice_text(const FileStatusEntry& entry);

// Set by a file's writer once it has written its last byte, where the writer tells its end
// (standard input copied to a file as it comes): its reader then reads the file to its end and
// stops following it.
using WriterDone = std::shared_ptr<const std::atomic<bool>>;
// By path, the files of a log whose writer tells its end.
using WriterEnds = std::map<std::string, WriterDone>;

class FileStatus;

// A reader's handle on its row; an empty slot ignores every call.
class FileStatusSlot {
public:
    FileStatusSlot() = default;
    FileStatusSlot(std::shared_ptr<FileStatus> table, size_t row)
        : table_(std::move(table)), row_(row) {}

    // Sets the row; the change callback runs only when the state or the message changed.
    void set(FileState state, std::string message = {});
    FileState state() const;

private:
    std::shared_ptr<FileStatus> table_;
    size_t row_ = 0;
};

class FileStatus : public std::enable_shared_from_this<FileStatus> {
public:
    // One row per path, all opening. `on_change` runs after each change of a row, on the
    // reader's thread.
    static std::shared_ptr<FileStatus> create(const std::vector<std::string>& paths,
                                              std::function<void()> on_change = {});
    FileStatus(const FileStatus&) = delete;
    FileStatus& operator=(const FileStatus&) = delete;

    FileStatusSlot slot(size_t row) { return FileStatusSlot(shared_from_this(), row); }
    std::vector<FileStatusEntry> snapshot() const;

private:
    friend class FileStatusSlot;
    FileStatus(const std::vector<std::string>& paths, std::function<void()> on_change);

    mutable std::mutex mutex_;
    std::vector<FileStatusEntry> rows_;  // guarded by `mutex_`
    std::function<void()> on_change_;
};

}  // namespace trelvik
