/*
 * Turns a stream's raw bytes into batches of parsed lines and sends them to the log's channel.
 * Blocks pass through the NUL replacement when needed, then the cutter, and each line it yields is
 * appended, filtered and counted. Nothing leaves until `send` is awaited, so a reader alternates
 * feeding and sending, and calls `finish_partial` when the data ends without a newline.
 */
#include "sources/line_assembler.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstring>
#include <utility>
#include <vector>

#include "base/log.hpp"

namespace trelvik {
namespace {

constexpr auto logger = logging::module_logger<"trelvik::kube_svc">;

// `as_tuple` returns a cancelled wait as a value instead of throwing, so a cancelled pause just
// ends early.
asio::awaitable<void> pause_for(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace

// `batches_` is built from `options_`, not from the moved-from parameter; this relies on
// `options_` being declared first.
LineAssembler::LineAssembler(LineAssemblerOptions options)
    : options_(std::move(options)), batches_(options_.source, LineReading(options_.form)) {}

void LineAssembler::feed(std::string_view bytes) {
    // A NUL byte (a binary file) would end the text where it is drawn: it becomes U+FFFD, a
    // long run of them one U+FFFD with its length. One look at the whole block keeps text
    // without NULs on its way.
    if (nuls_.pending() || std::memchr(bytes.data(), '\0', bytes.size())) {
        // Also needed for a block without NULs when the previous block ended in a run of them:
        // that run must be written out before the new text.
        replace_nul_bytes(bytes);
        bytes = without_nul_;
    }
    cutter_.feed(bytes, [this](std::string_view line, bool continuation) {
        add(line, continuation);
    });
}

void LineAssembler::replace_nul_bytes(std::string_view bytes) {
    without_nul_.clear();
    nuls_.feed(bytes, without_nul_);
    if (std::exchange(warned_nul_, true)) return;
    SPDLOG_LOGGER_WARN(logger(),
                       "NUL bytes in {}: replaced with U+FFFD (not reported again for this {})",
                       options_.name, options_.kind);
}

bool LineAssembler::finish_partial() {
    // Has to precede the check for a held line: data ending in NULs alone may leave the cutter
    // empty until the run is written out.
    if (nuls_.pending()) {
        // The run of NULs the data ended with is part of the held line.
        without_nul_.clear();
        nuls_.finish(without_nul_);
        cutter_.feed(without_nul_, [this](std::string_view line, bool continuation) {
            add(line, continuation);
        });
    }
    if (cutter_.partial().empty()) return false;
    add(cutter_.partial(), cutter_.continuing());
    cutter_.clear();
    return true;
}

void LineAssembler::add(std::string_view line, bool continuation) {
    if (end_of_file_ && line.empty()) {
        end_of_file_ = false;
        return;
    }
    // Appended before filtering, because the filter judges the repaired and parsed line. A
    // rejected line is taken back and returns early, so it is neither counted nor uses up the
    // single UTF-8 warning.
    const bool repaired = batches_.append(line, continuation);
    if (options_.filter) {
        const LogLines& batch = batches_.current();
        const size_t last = batch.size() - 1;
        if (!options_.filter(batch.line(last), batch.parsed(last))) {
            batches_.pop_back();
            return;
        }
    }
    ++lines_added_;
    if (!repaired || warned_invalid_utf8_) return;
    warned_invalid_utf8_ = true;
    SPDLOG_LOGGER_WARN(logger(),
                       "Invalid UTF-8 in line {} of {}: replaced the invalid bytes with U+FFFD "
                       "(not reported again for this {})",
                       lines_added_, options_.name, options_.kind);
}

asio::awaitable<bool> LineAssembler::send(const WorkerSender& sender) {
    std::vector<LogLines> batches = batches_.take();
    for (LogLines& batch : batches) {
        while (!batch.empty()) {
            // At exactly 20000 queued lines the whole batch still goes; from 20001 on, a throttled
            // stream sends one line at a time.
            const bool throttled = options_.throttle && sender.queued() > QUEUE_THROTTLE;
            WorkerMsg message(throttled ? batch.take_front(1) : std::exchange(batch, LogLines()));
            // Read now, because a full channel makes the code below move the message away.
            const size_t count = std::get<LogLines>(message).size();
            TrySend tried = sender.try_send(message);
            // Only a full channel makes the coroutine wait; otherwise the line goes out without
            // suspending.
            if (tried == TrySend::Full) {
                const Status sent = co_await sender.send(std::move(message));
                tried = sent ? TrySend::Sent : TrySend::Closed;
            }
            if (tried == TrySend::Closed) co_return false;
            if (options_.on_sent) options_.on_sent(count);
            // Measured again after sending, so a large batch that itself pushed the queue over the
            // limit also pauses. With 200 ms per pause, a throttled stream adds at most about five
            // lines a second while the queue stays that long.
            if (options_.throttle && sender.queued() > QUEUE_THROTTLE) {
                SPDLOG_LOGGER_TRACE(logger(), "Queue is running full, waiting..");
                co_await pause_for(QUEUE_THROTTLE_PAUSE);
            }
        }
    }
    co_return true;
}

}  // namespace trelvik
