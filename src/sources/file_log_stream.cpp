#include "sources/file_log_stream.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "sources/compressed_file.hpp"
#include "sources/line_assembler.hpp"

namespace trelvik {
namespace {

using asio::experimental::awaitable_operators::operator||;

constexpr auto logger = logging::module_logger<"trelvik::kube_svc">;

struct FillResult {
    size_t bytes = 0;
    std::string error;  // empty on success
};

// The open file and its two buffers: the reader takes lines from one while the blocking pool
// reads the next bytes into the other. Reads run on the blocking pool; a read whose wait was
// abandoned (the stop signal came first) still finishes there, so the pool shares the object.
// One reader task, and at most one trip of reads, use it at a time. A compressed file is read
// through its decompressor.
class FileBuffers {
public:
    static constexpr size_t SIZE = FILE_READ_BUFFER * FILE_READS_PER_TRIP;

    FileBuffers(int fd, std::unique_ptr<Decompressor> decompressor)
        : fd_(fd), decompressor_(std::move(decompressor)) {}
    ~FileBuffers() { ::close(fd_); }
    FileBuffers(const FileBuffers&) = delete;
    FileBuffers& operator=(const FileBuffers&) = delete;

    // Blocking: reads the next bytes of the file into buffer `index`, FILE_READ_BUFFER at a time,
    // until the buffer is full or a read comes back short (the end of the file for now). An
    // error after some bytes comes back with the next trip.
    FillResult fill(int index) {
        char* buffer = buffers_[index].data();
        size_t total = 0;
        while (total < SIZE) {
            const Result<size_t> n = read_some(buffer + total, FILE_READ_BUFFER);
            if (!n) return total ? FillResult{total, {}} : FillResult{0, n.error().to_string()};
            total += *n;
            if (*n < FILE_READ_BUFFER) break;
        }
        return {total, {}};
    }
    const char* data(int index) const { return buffers_[index].data(); }
    int fd() const { return fd_; }
    bool compressed() const { return decompressor_ != nullptr; }

private:
    Result<size_t> read_some(char* out, size_t capacity) {
        if (decompressor_) return decompressor_->read(out, capacity);
        for (;;) {
            const ssize_t n = ::read(fd_, out, capacity);
            if (n >= 0) return size_t(n);
            if (errno != EINTR) return make_error(std::strerror(errno));
        }
    }

    int fd_;
    std::unique_ptr<Decompressor> decompressor_;
    std::array<std::array<char, SIZE>, 2> buffers_;
};

// Which file a path named when it was opened, to tell when the path names another one.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

struct OpenResult {
    std::shared_ptr<FileBuffers> file;
    FileIdentity identity;
    int error = 0;        // errno of a failed open; 0 for a file that is not a regular one
    std::string message;  // why it failed
    int64_t modified = 0;  // the modification time: the year of dates written without one
};

// What a path that is not a regular file is, for the message.
std::string not_a_regular_file(mode_t mode) {
    if (S_ISDIR(mode)) return std::strerror(EISDIR);
    if (S_ISFIFO(mode)) return "Not a regular file (a FIFO)";
    if (S_ISCHR(mode)) return "Not a regular file (a character device)";
    if (S_ISBLK(mode)) return "Not a regular file (a block device)";
    if (S_ISSOCK(mode)) return "Not a regular file (a socket)";
    return "Not a regular file";
}

// Blocking. Opens a regular file (without blocking on a FIFO that has no writer) and picks its
// decompressor from its first bytes.
OpenResult open_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {nullptr, {}, errno, std::strerror(errno)};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return {nullptr, {}, error, std::strerror(error)};
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return {nullptr, {}, 0, not_a_regular_file(info.st_mode)};
    }
    std::array<char, 4> head{};
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    const Compression compression =
        detect_compression(std::string_view(head.data(), got > 0 ? size_t(got) : 0));
    auto decompressor =
        compression == Compression::None ? nullptr : Decompressor::create(compression, fd);
    return {std::make_shared<FileBuffers>(fd, std::move(decompressor)),
            {info.st_dev, info.st_ino}, 0, {}, int64_t(info.st_mtim.tv_sec)};
}

enum class FileChange { None, Truncated, Replaced, Removed };

// How many of the last bytes read are kept to tell a file that was truncated and written past
// the reader's position again from one that only grew.
constexpr size_t FINGERPRINT_BYTES = 16;

// Blocking, before a plain file is read on after a pause: whether it was truncated (shorter
// than what was read, or other bytes where the last ones read were: the next read then starts
// from its new beginning), or its path now names another file or none.
FileChange check_file(int fd, const std::filesystem::path& path, FileIdentity identity,
                      const std::string& last_bytes) {
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    struct stat own {};
    bool truncated = ::fstat(fd, &own) == 0 && position > 0 && own.st_size < position;
    if (!truncated && !last_bytes.empty() && position >= off_t(last_bytes.size())) {
        std::array<char, FINGERPRINT_BYTES> now{};
        const ssize_t got = ::pread(fd, now.data(), last_bytes.size(),
                                    position - off_t(last_bytes.size()));
        truncated = got >= 0 && std::string_view(now.data(), size_t(got)) != last_bytes;
    }
    if (truncated) {
        ::lseek(fd, 0, SEEK_SET);
        return FileChange::Truncated;
    }
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0)
        return errno == ENOENT ? FileChange::Removed : FileChange::None;
    if (named.st_dev != identity.device || named.st_ino != identity.inode)
        return FileChange::Replaced;
    return FileChange::None;
}

// Keeps the last FINGERPRINT_BYTES of what was read.
void keep_last_bytes(std::string& last_bytes, std::string_view block) {
    if (block.size() >= FINGERPRINT_BYTES) {
        last_bytes.assign(block.substr(block.size() - FINGERPRINT_BYTES));
        return;
    }
    last_bytes += block;
    if (last_bytes.size() > FINGERPRINT_BYTES)
        last_bytes.erase(0, last_bytes.size() - FINGERPRINT_BYTES);
}

// A read in flight on the blocking pool. Its result waits here until the reader asks for it,
// or goes straight to the reader's waiting operation. Any thread, under `mutex`.
struct PendingRead {
    std::mutex mutex;
    std::optional<FillResult> result;
    detail::PendingOpPtr<FillResult, bool> waiter;  // (result, stopped)
    detail::PendingOpPtr<> stop_waiter;             // withdrawn when the read comes first
};

std::shared_ptr<PendingRead> start_read(const std::shared_ptr<FileBuffers>& file, int index,
                                        BlockingExecutor pool) {
    auto read = std::make_shared<PendingRead>();
    asio::post(pool, [file, index, read] {
        FillResult result = file->fill(index);
        detail::PendingOpPtr<FillResult, bool> waiter;
        detail::PendingOpPtr<> stop_waiter;
        {
            std::lock_guard lock(read->mutex);
            if (!read->waiter) {
                read->result = std::move(result);
                return;
            }
            waiter = std::move(read->waiter);
            stop_waiter = std::move(read->stop_waiter);
        }
        waiter->complete({}, std::move(result), false);
        if (stop_waiter) stop_waiter->complete(asio::error::operation_aborted);
    });
    return read;
}

// The result of the read, or nothing when the stop signal changed first.
asio::awaitable<std::optional<FillResult>> finish_read(const std::shared_ptr<PendingRead>& read,
                                                       const StopToken& stop) {
    const auto* read_ref = &read;
    const auto* stop_ref = &stop;
    auto [ec, result, stopped] = co_await detail::async_pending<FillResult, bool>(
        asio::experimental::as_tuple(asio::use_awaitable), [read_ref, stop_ref](auto op) {
            // Own copies: once the operation can complete, the reader may resume on another
            // thread and end, taking `read` and `stop` with it.
            const std::shared_ptr<PendingRead> read_owner = *read_ref;
            PendingRead& pending = *read_owner;
            auto stop_waiter = std::make_shared<detail::PendingOp<>>([op](std::error_code ec) {
                if (!ec) op->complete({}, FillResult{}, true);
            });
            // The stop waiter is registered before the read's waiter is published, the last
            // use of `stop`.
            stop_ref->watch().wait_for_change(stop_waiter);
            std::optional<FillResult> ready;
            {
                std::lock_guard lock(pending.mutex);
                if (pending.result) {
                    ready = std::move(pending.result);
                } else {
                    pending.waiter = op;
                    pending.stop_waiter = stop_waiter;
                }
            }
            if (!ready) return;
            // Completed outside the lock, withdrawing the stop waiter from the watch.
            stop_waiter->complete(asio::error::operation_aborted);
            op->complete({}, std::move(*ready), false);
        });
    if (ec || stopped) co_return std::nullopt;
    co_return std::move(result);
}

enum class ReadOutcome { Block, EndOfData, Error, Stop };

// Hands out the file's bytes a buffer at a time, reading the next buffer ahead on the blocking
// pool while the caller cuts the current one into lines.
class BlockReader {
public:
    BlockReader(std::shared_ptr<FileBuffers> file, BlockingExecutor pool)
        : file_(std::move(file)), pool_(pool) {}

    // The next bytes of the file in `block`, valid until the next call. Only waits for a read,
    // raced against the stop signal.
    asio::awaitable<ReadOutcome> next(const StopToken& stop, std::string_view& block,
                                      std::string& error) {
        const int next = 1 - current_;
        if (!in_flight_) in_flight_ = start_read(file_, next, pool_);
        auto read = co_await finish_read(in_flight_, stop);
        if (!read) co_return ReadOutcome::Stop;
        in_flight_.reset();
        if (!read->error.empty()) {
            error = read->error;
            co_return ReadOutcome::Error;
        }
        if (read->bytes == 0) co_return ReadOutcome::EndOfData;
        current_ = next;
        block = std::string_view(file_->data(current_), read->bytes);
        in_flight_ = start_read(file_, 1 - current_, pool_);
        co_return ReadOutcome::Block;
    }

private:
    std::shared_ptr<FileBuffers> file_;
    BlockingExecutor pool_;
    int current_ = 0;
    std::shared_ptr<PendingRead> in_flight_;
};

// Wakes the reader when something happens to its path: inotify on the file's folder (a
// write, a new file, a rename or a removal of the file's name). Without inotify (or when the
// folder cannot be watched) the reader relies on its poll alone.
class PathWatch {
public:
    PathWatch(const asio::any_io_executor& executor, const std::filesystem::path& path)
        : descriptor_(executor), name_(path.filename().string()) {
        const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) return;
        std::filesystem::path folder = path.parent_path();
        if (folder.empty()) folder = ".";
        constexpr uint32_t MASK = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE |
                                  IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;
        if (::inotify_add_watch(fd, folder.c_str(), MASK) < 0) {
            ::close(fd);
            return;
        }
        descriptor_.assign(fd);
    }

    bool active() const { return descriptor_.is_open(); }

    // Waits until events are queued.
    auto wait() {
        return descriptor_.async_wait(asio::posix::descriptor_base::wait_read,
                                      asio::experimental::as_tuple(asio::use_awaitable));
    }

    // After a wait: reads every queued event; true when one names the file, or when the watch
    // broke (the poll takes over then).
    bool names_file(std::error_code waited) {
        if (waited) {
            descriptor_.close();
            return true;
        }
        alignas(inotify_event) std::array<char, 4096> buffer;
        bool named = false;
        for (;;) {
            const ssize_t n = ::read(descriptor_.native_handle(), buffer.data(), buffer.size());
            if (n <= 0) break;
            for (size_t at = 0; at < size_t(n);) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                if (event->mask & IN_IGNORED) named = true;  // the folder went away
                if (event->len && name_ == event->name) named = true;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return named;
    }

private:
    asio::posix::stream_descriptor descriptor_;
    std::string name_;
};

// Waits for the poll interval or a change the watch reports; true when the stop signal came
// first. Events about other files of the folder are read and the wait goes on. Every branch of
// a race is one operation (no coroutine that starts operations of its own), so that a branch's
// cancellation never meets it while it starts its next one on another thread.
asio::awaitable<bool> pause(StopToken& stop, PathWatch* watch) {
    asio::steady_timer timer(co_await asio::this_coro::executor, FILE_POLL_INTERVAL);
    const auto timed = [&timer] {
        return timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    };
    for (;;) {
        if (!watch || !watch->active()) {
            auto first = co_await (stop.stopped() || timed());
            co_return first.index() == 0;
        }
        auto first = co_await (stop.stopped() || timed() || watch->wait());
        if (first.index() == 0) co_return true;
        if (first.index() == 1) co_return false;
        if (watch->names_file(std::get<0>(std::get<2>(first)))) co_return false;
    }
}

// How the reading of one opened file ended.
enum class FileEnd { Stop, Complete, Replaced, Removed };

// One reader of one path: the files the path names one after the other.
class FileReader {
public:
    FileReader(std::filesystem::path path, StopToken stop, WorkerSender sender,
               BlockingExecutor blocking, std::function<void()> on_end_of_file,
               Rc<LogSource> source, FileStatusSlot status, WriterDone writer_done,
               const asio::any_io_executor& executor)
        : path_(std::move(path)),
          stop_(std::move(stop)),
          sender_(std::move(sender)),
          blocking_(blocking),
          on_end_of_file_(std::move(on_end_of_file)),
          status_(std::move(status)),
          writer_done_(std::move(writer_done)),
          lines_({.name = path_.string(), .source = std::move(source), .form = LineForm::File}),
          watch_(executor, path_) {}

    asio::awaitable<void> run() {
        while (!stop_.stop_requested()) {
            auto open = [path = path_] { return open_file(path); };
            auto attempt = co_await spawn_blocking(blocking_, std::move(open));
            if (stop_.stop_requested()) break;
            OpenResult opened;
            if (attempt)
                opened = std::move(*attempt);
            else
                opened.message = attempt.error().to_string();
            if (!opened.file) {
                report_open_failure(opened);
                if (co_await pause(stop_, &watch_)) break;
                continue;
            }
            if (removal_pending_) {
                SPDLOG_LOGGER_INFO(logger(),
                                   "File {} was replaced (rotated); reading the new file from "
                                   "its start",
                                   path_.string());
            } else if (absent_) {
                SPDLOG_LOGGER_INFO(logger(), "File {} appeared; reading it from its start",
                                   path_.string());
            }
            absent_ = removal_pending_ = false;
            last_problem_.clear();
            status_.set(FileState::Reading);
            lines_.read_file_from(opened.modified);
            const FileEnd end = co_await read(opened);
            if (end == FileEnd::Stop) break;
            lines_.start_over();
            if (end == FileEnd::Complete) {
                co_await stop_.stopped();
                break;
            }
            // Renamed away or removed: the next file at the path is read from its start. A
            // rotation creates it a moment after the rename; when it is not there yet the
            // reader waits for it (or for the poll) before it calls the file removed.
            removal_pending_ = true;
            if (end == FileEnd::Replaced) continue;
            status_.set(FileState::Removed);
            absent_ = removed_ = true;
            if (co_await pause(stop_, &watch_)) break;
        }
    }

private:
    // Tells once (per cause) why the path cannot be read; the reader keeps trying it.
    // The state is set before the end is reported: whoever waits for the end sees why.
    void report_open_failure(const OpenResult& opened) {
        tell_open_failure(opened);
        reached_end();  // nothing more to wait for: the view shows why
    }

    void tell_open_failure(const OpenResult& opened) {
        if (opened.error == ENOENT) {
            status_.set(removed_ ? FileState::Removed : FileState::Waiting);
            if (removal_pending_)
                SPDLOG_LOGGER_INFO(logger(),
                                   "File {} was removed; watching its path for a new file",
                                   path_.string());
            else if (!absent_)
                SPDLOG_LOGGER_INFO(logger(), "File {} does not exist; waiting for it to appear",
                                   path_.string());
            absent_ = true;
            removal_pending_ = false;
            return;
        }
        status_.set(FileState::Failed, opened.message);
        if (opened.message == last_problem_) return;
        last_problem_ = opened.message;
        SPDLOG_LOGGER_ERROR(logger(), "Cannot read file {}: {}", path_.string(), opened.message);
    }

    void reached_end() {
        if (on_end_of_file_) on_end_of_file_();
    }

    // Reads the opened file to its end, then (a plain file) follows it until it is replaced or
    // removed. A file that went away is read to its end first: nothing written to it is lost.
    asio::awaitable<FileEnd> read(const OpenResult& opened) {
        BlockReader reader(opened.file, blocking_);
        std::optional<FileEnd> leaving;  // the path names another file: read this one out
        bool grace_over = false;         // ... after a last pause
        std::string last_bytes;          // of what was read, for check_file
        std::string_view block;
        std::string error;
        while (!stop_.stop_requested()) {
            const auto outcome = co_await reader.next(stop_, block, error);
            if (outcome == ReadOutcome::Stop) co_return FileEnd::Stop;
            if (outcome == ReadOutcome::Error) {
                if (!(co_await send_partial())) co_return FileEnd::Stop;
                if (opened.file->compressed()) {
                    fail_compressed(error);
                    co_return FileEnd::Complete;
                }
                report_read_error(error);
                if (co_await pause(stop_, &watch_)) co_return FileEnd::Stop;
                continue;
            }
            if (outcome == ReadOutcome::Block) {
                if (!opened.file->compressed()) keep_last_bytes(last_bytes, block);
                lines_.feed(block);
                if (!(co_await lines_.send(sender_))) co_return FileEnd::Stop;
                continue;
            }
            // The end of the data for now: a line without its terminator goes out as it is;
            // once nothing is pending, the reader pauses, then looks at the path.
            if (lines_.finish_partial()) {
                if (!(co_await lines_.send(sender_))) co_return FileEnd::Stop;
                continue;
            }
            lines_.mark_end_of_file();
            if (opened.file->compressed()) {
                status_.set(FileState::Complete);
                reached_end();
                co_return FileEnd::Complete;
            }
            // Its writer has finished: the end of the data read after it said so is the end of
            // the file for good.
            if (std::exchange(writer_seen_done_, writer_done_ && writer_done_->load())) {
                status_.set(FileState::Ended);
                SPDLOG_LOGGER_INFO(logger(), "File {} ended: its writer closed it",
                                   path_.string());
                reached_end();
                co_return FileEnd::Complete;
            }
            if (writer_seen_done_) continue;
            if (leaving) {
                // A rotated file may still be written a moment after the rename, until its
                // writer opens the new one: a full poll interval passes before it is read out
                // for the last time.
                if (std::exchange(grace_over, true)) {
                    reached_end();
                    co_return *leaving;
                }
                if (co_await pause(stop_, nullptr)) co_return FileEnd::Stop;
                continue;
            }
            if (status_.state() == FileState::Failed) last_problem_.clear();
            status_.set(FileState::Following);
            reached_end();
            if (co_await pause(stop_, &watch_)) co_return FileEnd::Stop;
            auto check = [fd = opened.file->fd(), path = path_, identity = opened.identity,
                          last_bytes] { return check_file(fd, path, identity, last_bytes); };
            // A check that failed is tried again after the next pause.
            const auto checked = co_await spawn_blocking(blocking_, std::move(check));
            const FileChange change = checked.value_or(FileChange::None);
            if (change == FileChange::Truncated) {
                SPDLOG_LOGGER_INFO(logger(),
                                   "File {} was truncated; reading it again from its start",
                                   path_.string());
                lines_.start_over();
                last_bytes.clear();
            } else if (change != FileChange::None) {
                leaving = change == FileChange::Replaced ? FileEnd::Replaced : FileEnd::Removed;
            }
        }
        co_return FileEnd::Stop;
    }

    asio::awaitable<bool> send_partial() {
        if (!lines_.finish_partial()) co_return true;
        co_return co_await lines_.send(sender_);
    }

    void fail_compressed(const std::string& error) {
        status_.set(FileState::Failed, error);
        SPDLOG_LOGGER_ERROR(logger(), "Cannot read file {}: {}", path_.string(), error);
        reached_end();
    }

    void report_read_error(const std::string& error) {
        status_.set(FileState::Failed, error);
        if (error == last_problem_) return;
        last_problem_ = error;
        SPDLOG_LOGGER_ERROR(logger(), "Failed to read file: {}", error);
    }

    std::filesystem::path path_;
    StopToken stop_;
    WorkerSender sender_;
    BlockingExecutor blocking_;
    std::function<void()> on_end_of_file_;
    FileStatusSlot status_;
    WriterDone writer_done_;
    bool writer_seen_done_ = false;  // ... before the last read: its end is the file's end
    LineAssembler lines_;
    PathWatch watch_;
    std::string last_problem_;  // the failure logged last, so that each is logged once
    bool absent_ = false;       // the path names no file (logged once)
    bool removed_ = false;      // a file was read from the path and went away
    bool removal_pending_ = false;  // it went away just now: replaced or removed is not told yet
};

}  // namespace

asio::awaitable<void> follow_file(std::filesystem::path path, StopToken stop,
                                  WorkerSender sender, BlockingExecutor blocking,
                                  std::function<void()> on_end_of_file, Rc<LogSource> source,
                                  FileStatusSlot status, WriterDone writer_done) {
    SPDLOG_LOGGER_INFO(logger(), "Starting file stream");
    {
        // The reader races its waits (stop, poll, inotify) against each other: on a strand of
        // its own their completions never run on two threads at once.
        const asio::any_io_executor strand =
            asio::make_strand(co_await asio::this_coro::executor);
        FileReader reader(std::move(path), std::move(stop), std::move(sender), blocking,
                          std::move(on_end_of_file), std::move(source), std::move(status),
                          std::move(writer_done), strand);
        auto run = asio::co_spawn(strand, reader.run(), asio::use_awaitable);
        co_await std::move(run);
    }
    SPDLOG_LOGGER_INFO(logger(), "Closing file stream");
}

}  // namespace trelvik
