#include "sources/file_log_stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/log.hpp"
#include "processing/utf8.hpp"

namespace trelvik {
namespace {

using asio::experimental::awaitable_operators::operator||;

const std::shared_ptr<spdlog::logger>& logger() {
    static const auto log = logging::get("trelvik::kube_svc");
    return log;
}

struct FillResult {
    size_t bytes = 0;
    std::string error;  // empty on success
};

// The open file and its read buffer. Reads run on the blocking pool; a read whose wait was
// abandoned (the stop signal came first) still finishes there, so the pool shares the object.
// One reader task (and the one read it has started) uses it at a time.
class FileBuffer {
public:
    explicit FileBuffer(int fd) : fd_(fd) {}
    ~FileBuffer() { ::close(fd_); }
    FileBuffer(const FileBuffer&) = delete;
    FileBuffer& operator=(const FileBuffer&) = delete;

    // Blocking: refills the (empty) buffer with the next bytes of the file.
    FillResult fill() {
        begin_ = end_ = 0;
        while (true) {
            const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
            if (n >= 0) {
                end_ = size_t(n);
                return {size_t(n), {}};
            }
            if (errno != EINTR) return {0, std::strerror(errno)};
        }
    }
    std::string_view data() const { return {buffer_.data() + begin_, end_ - begin_}; }
    void consume(size_t count) { begin_ += count; }

private:
    int fd_;
    std::array<char, FILE_READ_BUFFER> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
};

struct OpenResult {
    std::shared_ptr<FileBuffer> file;
    std::string error;
};

OpenResult open_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {nullptr, std::strerror(errno)};
    return {std::make_shared<FileBuffer>(fd), {}};
}

enum class ReadOutcome { Line, EndOfFile, Error, Stop };

// Appends the next line, through its "\n" (or up to the end of the file), to `line`, like a
// buffered read_line. Only refills of the buffer wait, raced against the stop signal. Bytes of
// a line that an error interrupted stay in `line` for the next call.
asio::awaitable<ReadOutcome> read_line(const std::shared_ptr<FileBuffer>& file,
                                       WatchReceiver<bool>& stop, BlockingExecutor blocking,
                                       std::string& line, std::string& error) {
    while (true) {
        const std::string_view data = file->data();
        if (!data.empty()) {
            const size_t newline = data.find('\n');
            const size_t take = newline == std::string_view::npos ? data.size() : newline + 1;
            line.append(data.substr(0, take));
            file->consume(take);
            if (newline != std::string_view::npos) co_return ReadOutcome::Line;
        }
        auto fill_buffer = [file] { return file->fill(); };
        auto first = co_await (stop.changed() || spawn_blocking(blocking, std::move(fill_buffer)));
        if (first.index() == 0) co_return ReadOutcome::Stop;
        const auto& fill = std::get<1>(first);
        if (!fill.error.empty()) {
            error = fill.error;
            co_return ReadOutcome::Error;
        }
        if (fill.bytes == 0) co_return line.empty() ? ReadOutcome::EndOfFile : ReadOutcome::Line;
    }
}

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

// Removes a trailing "\n" and then one "\r" directly before it.
void strip_terminator(std::string& line) {
    if (line.empty() || line.back() != '\n') return;
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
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

    bool end_of_file = false;
    bool warned_invalid_utf8 = false;
    uint64_t line_number = 0;
    std::string line;
    std::string error;
    while (!stop_requested(stop)) {
        const auto outcome = co_await read_line(opened.file, stop, blocking, line, error);
        if (outcome == ReadOutcome::Stop) break;
        if (outcome == ReadOutcome::Error) {
            SPDLOG_LOGGER_ERROR(logger(), "Failed to read file: {}", error);
            if (co_await pause(stop)) break;
            continue;
        }
        if (outcome == ReadOutcome::EndOfFile) {
            end_of_file = true;
            if (on_end_of_file) on_end_of_file();
            if (co_await pause(stop)) break;
            continue;
        }
        ++line_number;
        strip_terminator(line);
        if (end_of_file && line.empty()) {
            end_of_file = false;
            continue;
        }
        WorkerMsg message(std::in_place_type<LogLine>);
        auto& text = std::get<LogLine>(message).line;
        const bool valid = is_valid_utf8(line);
        if (valid) {
            text.assign(line);
        } else {
            std::string replaced;
            to_utf8_lossy(line, replaced);
            text = LineText(std::move(replaced));
        }
        if (!valid && !warned_invalid_utf8) {
            warned_invalid_utf8 = true;
            SPDLOG_LOGGER_WARN(logger(),
                               "Invalid UTF-8 in line {} of {}: replaced the invalid bytes with "
                               "U+FFFD (not reported again for this file)",
                               line_number, path.string());
        }
        line.clear();
        switch (sender.try_send(message)) {
            case TrySend::Sent: break;
            case TrySend::Closed:
                SPDLOG_LOGGER_ERROR(logger(), "Could not send data: {}", CHANNEL_CLOSED);
                break;
            case TrySend::Full:
                if (auto sent = co_await sender.send(std::move(message)); !sent)
                    SPDLOG_LOGGER_ERROR(logger(), "Could not send data: {}", sent.error().to_string());
                break;
        }
    }
    SPDLOG_LOGGER_INFO(logger(), "Closing file stream");
}

}  // namespace trelvik
