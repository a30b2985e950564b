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

// Waits the poll interval; true when the stop signal came first.
asio::awaitable<bool> pause(StopToken& stop) {
    asio::steady_timer timer(co_await asio::this_coro::executor, FILE_POLL_INTERVAL);
    auto first = co_await (stop.stopped() ||
                           timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    co_return first.index() == 0;
}

}  // namespace

asio::awaitable<void> follow_file(std::filesystem::path path, StopToken stop,
                                  WorkerSender sender, BlockingExecutor blocking,
                                  std::function<void()> on_end_of_file, Rc<LogSource> source) {
    SPDLOG_LOGGER_INFO(logger(), "Starting file stream");
    auto open = [path] { return open_file(path); };
    const auto opened = co_await spawn_blocking(blocking, std::move(open));
    // A file that cannot be opened ends the reader; its log stays empty.
    if (!opened.file) co_return;

    BlockReader reader(opened.file, blocking);
    LineAssembler lines({.name = path.string(), .source = std::move(source)});
    std::string_view block;
    std::string error;
    while (!stop.stop_requested()) {
        const auto outcome = co_await reader.next(stop, block, error);
        if (outcome == ReadOutcome::Stop) break;
        if (outcome == ReadOutcome::Error) {
            SPDLOG_LOGGER_ERROR(logger(), "Failed to read file: {}", error);
            if (co_await pause(stop)) break;
            continue;
        }
        if (outcome == ReadOutcome::Block) {
            lines.feed(block);
            const bool sent = co_await lines.send(sender);
            if (!sent) break;
            continue;
        }
        // The end of the data for now: a line without its terminator goes out as it is; once
        // nothing is pending, the reader polls for more.
        if (lines.finish_partial()) {
            const bool sent = co_await lines.send(sender);
            if (!sent) break;
            continue;
        }
        lines.mark_end_of_file();
        if (on_end_of_file) on_end_of_file();
        if (co_await pause(stop)) break;
    }
    SPDLOG_LOGGER_INFO(logger(), "Closing file stream");
}

}  // namespace trelvik
