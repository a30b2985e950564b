/*
 * Writes a log's lines to a file the user picks. `save` stores the two line takers and either asks
 * `pick_` at once or opens the native dialog, whose answer `poll` collects in a later frame. Both
 * ways lead to `carry_out`, which moves the chosen taker into `start_save_job`; that opens the
 * file on the calling thread and hands it to a detached thread running `run_save_job`. The takers
 * are cleared once an answer has been dealt with, so the view does not keep alive what they
 * capture.
 */
#include "workspace/save_log_data_view.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "ui/file_dialog.hpp"

namespace trelvik {
namespace {

constexpr auto logger = logging::module_logger<"trelvik::save_log_data_view">;

// Pieces are gathered up to this size and written together.
constexpr size_t WRITE_BUFFER_SIZE = 1 << 20;

std::string errno_text(int error) { return std::system_category().message(error); }

// An open file descriptor, closed when it goes.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    // The handle moved from is left with -1, which the destructor skips, so the descriptor has one
    // owner however often it is passed on.
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileHandle& operator=(FileHandle&&) = delete;
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }
    // Closes now; the error of close(), which may be the first report of a failed write.
    std::optional<int> close() {
        // Emptied before closing, so the destructor does not close the same number again; by then
        // it could belong to another file.
        const int fd = std::exchange(fd_, -1);
        if (fd >= 0 && ::close(fd) != 0) return errno;
        return std::nullopt;
    }

private:
    int fd_;
};

// Writes all of `bytes`, continuing after partial writes; a failure is logged and the job
// carries on with its next piece.
void write_data(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            // A signal interrupted the call before anything was written, so the same bytes are
            // tried again.
            if (errno == EINTR) continue;
            SPDLOG_LOGGER_ERROR(logger(), "Failed to write data: {}", errno_text(errno));
            return;
        }
        bytes.remove_prefix(size_t(written));
    }
}

// Gathers pieces and hands them to write_data a buffer at a time.
class BufferedFile {
public:
    explicit BufferedFile(int fd) : fd_(fd) { buffer_.reserve(WRITE_BUFFER_SIZE); }
    void write(std::string_view piece) {
        // Flushing first keeps the buffer within its reserved size. With 1,048,000 bytes gathered,
        // a piece of 1,000 would make 1,049,000, above the limit of 1,048,576, so the gathered
        // bytes go out before it is added.
        if (buffer_.size() + piece.size() > WRITE_BUFFER_SIZE) flush();
        // A piece this large skips the buffer. Nothing is waiting there by now, since a single
        // byte would have pushed the sum over the limit, so the order of the bytes holds.
        if (piece.size() >= WRITE_BUFFER_SIZE) {
            write_data(fd_, piece);
            return;
        }
        buffer_.append(piece);
    }
    // Nothing flushes on destruction, so the last, partly filled buffer reaches the file only
    // through a call to this.
    void flush() {
        if (!buffer_.empty()) write_data(fd_, buffer_);
        buffer_.clear();
    }

private:
    int fd_;
    std::string buffer_;
};

// Copying the handles is fast, so the processor waits for the copy, not for the disk.
void run_save_job(std::filesystem::path path, FileHandle file,
                  SaveLogDataView::LineTaker take_lines) {
    std::vector<LogDataRef> lines = take_lines();
    // Releases the taker and what it captured before the slow part, the writing; from here on only
    // the line handles are used.
    take_lines = nullptr;
    SPDLOG_LOGGER_INFO(logger(), "Saving {} lines to file {}", lines.size(), path.string());
    BufferedFile out(file.fd());
    TextReader reader;
    for (const LogDataRef& line : lines) {
        // The view is copied into the buffer or written out before the reader is asked for the
        // next line, so it need not last beyond this call.
        out.write(reader.view(*line));
        out.write("\n");
    }
    // Has to come before `close`, which gives up the descriptor `out` writes to.
    out.flush();
    if (const std::optional<int> error = file.close())
        SPDLOG_LOGGER_ERROR(logger(), "Failed to write data: {}", errno_text(*error));
    SPDLOG_LOGGER_INFO(logger(), "Done saving to file");
}

}  // namespace

void SaveLogDataView::save(LineTaker all_lines, LineTaker shown_lines) {
    // The open dialog keeps the takers it was opened with; those of the second request are
    // dropped.
    if (dialog_) {
        dialog_->present();
        return;
    }
    all_lines_ = std::move(all_lines);
    shown_lines_ = std::move(shown_lines);
    if (pick_) {
        Result<std::optional<SaveTarget>> chosen = pick_();
        if (!chosen) {
            SPDLOG_LOGGER_ERROR(logger(), "Failed to open the save dialog: {}",
                                chosen.error().to_string());
        } else if (*chosen) {
            carry_out(**chosen);
        }
        all_lines_ = nullptr;
        shown_lines_ = nullptr;
        return;
    }
    auto opened = ui::SaveDialog::open(
        {ui::FileFilter{FILTER_NAME, {std::string("*.") + FILTER_EXTENSION}}},
        ui::DialogChoice{LINES_CHOICE, {ALL_LINES, SHOWN_LINES}, 0});
    if (!opened) {
        SPDLOG_LOGGER_ERROR(logger(), "Failed to open the save dialog: {}",
                            opened.error().to_string());
        return;
    }
    dialog_ = std::move(*opened);
}

bool SaveLogDataView::poll() {
    if (!dialog_) return false;
    // The outer optional is empty while the dialog is still open, the inner one when it was closed
    // without a file.
    const std::optional<std::optional<std::filesystem::path>> answer = dialog_->poll();
    if (!answer) return true;
    // Read before `reset` destroys the dialog. Index 1 is SHOWN_LINES in the order given to
    // `open`.
    const bool shown = dialog_->choice() && dialog_->choice()->selected == 1;
    dialog_.reset();
    if (*answer) carry_out(SaveTarget(**answer, shown ? SaveLines::Shown : SaveLines::All));
    all_lines_ = nullptr;
    shown_lines_ = nullptr;
    return false;
}

void SaveLogDataView::carry_out(const SaveTarget& target) {
    const bool shown = target.lines == SaveLines::Shown && shown_lines_;
    start_save_job(target.path, shown ? std::move(shown_lines_) : std::move(all_lines_));
}

bool start_save_job(const std::filesystem::path& path, SaveLogDataView::LineTaker take_lines) {
    // O_TRUNC empties an existing file right here, before any line has been taken. O_CLOEXEC keeps
    // programs started meanwhile from inheriting the descriptor.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        SPDLOG_LOGGER_ERROR(logger(), "Failed to write file: {}", errno_text(errno));
        return false;
    }
    FileHandle file(fd);
    // std::thread throws when the system cannot start another thread. The descriptor is then
    // closed by its FileHandle, and the new or emptied file stays on disk.
    try {
        std::thread(run_save_job, path, std::move(file), std::move(take_lines)).detach();
    } catch (const std::system_error& error) {
        SPDLOG_LOGGER_ERROR(logger(), "Failed to start saving to file: {}", error.what());
        return false;
    }
    return true;
}

}  // namespace trelvik
