/*
 * Keeps the table of file states that readers write and the interface copies. A reader goes
 * through its `FileStatusSlot`, which shares ownership of the table and so keeps it alive for as
 * long as the reader runs. A write that changes nothing is dropped, so the callback stands for
 * real changes only.
 */
#include "sources/file_status.hpp"

#include <filesystem>

namespace trelvik {

std::string_view file_state_name(FileState state) {
    switch (state) {
        case FileState::Opening: return "opening";
        case FileState::Reading: return "reading";
        case FileState::Following: return "following";
        case FileState::Waiting: return "waiting";
        case FileState::Removed: return "removed";
        case FileState::Complete: return "complete";
        case FileState::Ended: return "ended";
        case FileState::Failed: return "failed";
    }
    // Reached only by a value outside the enumerators.
    return "unknown";
}

std::string file_notice_text(const FileStatusEntry& entry) {
    const std::string name = std::filesystem::path(entry.path).filename().string();
    switch (entry.state) {
        case FileState::Waiting: return "Waiting for " + entry.path + " to appear";
        case FileState::Removed:
            return name + " was removed; watching " + entry.path + " for a new file";
        case FileState::Ended: return name + " ended: its writer closed it";
        case FileState::Failed:
            return "Cannot read " + name + ": " + entry.message;
        // Opening, Reading, Following and Complete have no notice.
        default: return {};
    }
}

void FileStatusSlot::set(FileState state, std::string message) {
    if (!table_) return;
    {
        // The lock ends with this block, before the callback: the mutex is not recursive, so a
        // callback that took a `snapshot()` under it would deadlock.
        std::lock_guard lock(table_->mutex_);
        if (row_ >= table_->rows_.size()) return;
        FileStatusEntry& entry = table_->rows_[row_];
        if (entry.state == state && entry.message == message) return;
        entry.state = state;
        entry.message = std::move(message);
    }
    if (table_->on_change_) table_->on_change_();
}

FileState FileStatusSlot::state() const {
    if (!table_) return FileState::Opening;
    std::lock_guard lock(table_->mutex_);
    // A row outside the table reads as Opening, just as `set` ignores it.
    return row_ < table_->rows_.size() ? table_->rows_[row_].state : FileState::Opening;
}

std::shared_ptr<FileStatus> FileStatus::create(const std::vector<std::string>& paths,
                                               std::function<void()> on_change) {
    // The constructor is private, which rules out `make_shared`; `slot()` needs the shared owner
    // made here for `shared_from_this()`.
    return std::shared_ptr<FileStatus>(new FileStatus(paths, std::move(on_change)));
}

FileStatus::FileStatus(const std::vector<std::string>& paths, std::function<void()> on_change)
    : on_change_(std::move(on_change)) {
    rows_.reserve(paths.size());
    for (const std::string& path : paths)
        rows_.push_back(FileStatusEntry{path, FileState::Opening, {}});
}

std::vector<FileStatusEntry> FileStatus::snapshot() const {
    std::lock_guard lock(mutex_);
    return rows_;
}

}  // namespace trelvik
