#include "sources/file_log_stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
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
#include "base/text.hpp"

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
// One reader task, and at most one trip of reads, use it at a time.
class FileBuffers {
public:
    static constexpr size_t SIZE = FILE_READ_BUFFER * FILE_READS_PER_TRIP;

    explicit FileBuffers(int fd) : fd_(fd) {}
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
            const ssize_t n = ::read(fd_, buffer + total, FILE_READ_BUFFER);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return total ? FillResult{total, {}} : FillResult{0, std::strerror(errno)};
            total += size_t(n);
            if (size_t(n) < FILE_READ_BUFFER) break;
        }
        return {total, {}};
    }
    const char* data(int index) const { return buffers_[index].data(); }

private:
    int fd_;
    std::array<std::array<char, SIZE>, 2> buffers_;
};

struct OpenResult {
    std::shared_ptr<FileBuffers> file;
    std::string error;
};

OpenResult open_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {nullptr, std::strerror(errno)};
    return {std::make_shared<FileBuffers>(fd), {}};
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
                                                       const WatchReceiver<bool>& stop) {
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
            stop_ref->wait_for_change(stop_waiter);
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
    asio::awaitable<ReadOutcome> next(const WatchReceiver<bool>& stop, std::string_view& block,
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

// Cuts the file's bytes into lines and gathers them into batches, applying the reader's rules:
// after the end of the file has been reached, the next empty line is dropped (it is the
// terminator of a line that was delivered while it was still being written), and bytes that
// are not UTF-8 are replaced, with a warning for the first such line. Reader task only.
class FileLines {
public:
    explicit FileLines(std::string path) : path_(std::move(path)) {}

    void feed(std::string_view block) {
        cutter_.feed(block, [this](std::string_view line) { add(line); });
    }
    // At the end of the data read so far: a last line without its terminator is complete for
    // now and is added as it is.
    void finish_partial() {
        if (cutter_.partial().empty()) return;
        add(cutter_.partial());
        cutter_.clear();
    }
    // The end of the file was reached with no line pending.
    void mark_end_of_file() { end_of_file_ = true; }
    // The batches gathered so far, the last one possibly not full.
    std::vector<LogLines> take_batches() { return batches_.take(); }

private:
    void add(std::string_view line) {
        ++line_number_;
        if (end_of_file_ && line.empty()) {
            end_of_file_ = false;
            return;
        }
        if (batches_.append(line) && !warned_invalid_utf8_) {
            warned_invalid_utf8_ = true;
            SPDLOG_LOGGER_WARN(logger(),
                               "Invalid UTF-8 in line {} of {}: replaced the invalid bytes with "
                               "U+FFFD (not reported again for this file)",
                               line_number_, path_);
        }
    }

    std::string path_;
    LineCutter cutter_;
    LineBatches batches_;
    bool end_of_file_ = false;
    bool warned_invalid_utf8_ = false;
    uint64_t line_number_ = 0;
};

// Waits the poll interval; true when the stop signal came first.
asio::awaitable<bool> pause(WatchReceiver<bool>& stop) {
    asio::steady_timer timer(co_await asio::this_coro::executor, FILE_POLL_INTERVAL);
    auto first = co_await (stop.changed() ||
                           timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    co_return first.index() == 0;
}

bool stop_requested(const WatchReceiver<bool>& stop) {
    const auto changed = stop.has_changed();
    return !changed || *changed;
}

// Sends the batches in order; a closed channel drops them.
asio::awaitable<void> send_batches(const WorkerSender& sender, std::vector<LogLines> batches) {
    for (auto& batch : batches) {
        WorkerMsg message(std::move(batch));
        switch (sender.try_send(message)) {
            case TrySend::Sent:
                break;
            case TrySend::Closed:
                SPDLOG_LOGGER_ERROR(logger(), "Could not send data: {}", CHANNEL_CLOSED);
                break;
            case TrySend::Full:
                if (auto sent = co_await sender.send(std::move(message)); !sent)
                    SPDLOG_LOGGER_ERROR(logger(), "Could not send data: {}",
                                        sent.error().to_string());
                break;
        }
    }
}

}  // namespace

asio::awaitable<void> follow_file(std::filesystem::path path, WatchReceiver<bool> stop,
                                  WorkerSender sender, BlockingExecutor blocking,
                                  std::function<void()> on_end_of_file) {
    SPDLOG_LOGGER_INFO(logger(), "Starting file stream");
    auto open = [path] { return open_file(path); };
    const auto opened = co_await spawn_blocking(blocking, std::move(open));
    // A file that cannot be opened ends the reader; its log stays empty.
    if (!opened.file) co_return;

    BlockReader reader(opened.file, blocking);
    FileLines lines(path.string());
    std::string_view block;
    std::string error;
    while (!stop_requested(stop)) {
        const auto outcome = co_await reader.next(stop, block, error);
        if (outcome == ReadOutcome::Stop) break;
        if (outcome == ReadOutcome::Error) {
            SPDLOG_LOGGER_ERROR(logger(), "Failed to read file: {}", error);
            if (co_await pause(stop)) break;
            continue;
        }
        if (outcome == ReadOutcome::Block) {
            lines.feed(block);
            co_await send_batches(sender, lines.take_batches());
            continue;
        }
        // The end of the data for now: a line without its terminator goes out as it is; once
        // nothing is pending, the reader polls for more.
        lines.finish_partial();
        auto batches = lines.take_batches();
        if (!batches.empty()) {
            co_await send_batches(sender, std::move(batches));
            continue;
        }
        lines.mark_end_of_file();
        if (on_end_of_file) on_end_of_file();
        if (co_await pause(stop)) break;
    }
    SPDLOG_LOGGER_INFO(logger(), "Closing file stream");
}

}  // namespace trelvik
