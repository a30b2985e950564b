#pragma once
// The reader of a local log file: sends every line from the start, in `LogLines` batches, then
// follows the file, polling for appended lines every 500 ms, until the log closes.
#include <asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>

#include "processing/log_data.hpp"
#include "processing/worker_msg.hpp"
#include "runtime/runtime.hpp"
#include "runtime/stop_signal.hpp"

namespace trelvik {

// The size of one read of the file.
inline constexpr size_t FILE_READ_BUFFER = 64 * 1024;
// One trip to the blocking pool reads up to this many of them into one buffer, so that the
// reader does not wake a pool thread for every read of a large file.
inline constexpr size_t FILE_READS_PER_TRIP = 4;
// How long the reader waits after the end of the file, or after a read error.
inline constexpr auto FILE_POLL_INTERVAL = std::chrono::milliseconds(500);

// The reader task. Opens the file on the blocking pool (a failure ends the task quietly), then
// reads it a buffer at a time, the next buffer ahead while a `LineAssembler` cuts the current
// one into lines (through "\n", or up to the end of the file) and sends them as `LogLines`
// batches. After the end of the file has been reached, the next empty line is dropped: it is
// the terminator of a line that was delivered while it was still being written. Ends when
// `stop` reports the stop or the channel is closed. `on_end_of_file`, when set, is called each
// time the reader reaches the end of the file, before it pauses. `source`, when given, is the
// source of every line (the file's, in a log of several files).
asio::awaitable<void> follow_file(std::filesystem::path path, StopToken stop,
                                  WorkerSender sender, BlockingExecutor blocking,
                                  std::function<void()> on_end_of_file = {},
                                  Rc<LogSource> source = {});

}  // namespace trelvik
