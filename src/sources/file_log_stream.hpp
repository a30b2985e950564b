#pragma once
// The reader of a local log file: sends every line from the start, in `LogLines` batches, then
// follows the file for appended lines, until the log closes. It follows the path, as rotation
// leaves it: a truncated file is read again from its start, a file renamed away or removed is
// read to its end and the next file at the path is read from its start. Compressed files
// (gzip, zstd) are read once to their end.
#include <asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>

#include "processing/log_data.hpp"
#include "processing/worker_msg.hpp"
#include "runtime/runtime.hpp"
#include "runtime/stop_signal.hpp"
#include "sources/file_status.hpp"

namespace trelvik {

// The size of one read of the file.
inline constexpr size_t FILE_READ_BUFFER = 64 * 1024;
// One trip to the blocking pool reads up to this many of them into one buffer, so that the
// reader does not wake a pool thread for every read of a large file.
inline constexpr size_t FILE_READS_PER_TRIP = 4;
// The longest the reader waits after the end of the file, or after a failed open or read.
inline constexpr auto FILE_POLL_INTERVAL = std::chrono::milliseconds(500);

// The reader task. Opens the path on the blocking pool, then reads the file a buffer at a time,
// the next buffer ahead while a `LineAssembler` cuts the current one into lines (through "\n",
// or up to the end of the file) and sends them as `LogLines` batches. After the end of the file
// has been reached, the next empty line is dropped: it is the terminator of a line that was
// delivered while it was still being written.
//
// At the end of a plain file it looks at the path: a file shorter than what was read is read
// again from its start; a path that names another file, or none, has its old file read to the
// end first. Then it waits FILE_POLL_INTERVAL, or less when inotify reports a change of the
// path. A path that cannot be opened is tried again at each poll: missing, it waits for the file
// to appear; a directory, FIFO, device or unreadable file shows as failed. Each such change is
// logged once and set in `status`. Ends when `stop` reports the stop or the channel is closed.
// `on_end_of_file`, when set, is called each time the reader reaches the end of the file (or
// finds no file to read), before it pauses. `source`, when given, is the source of every line
// (the file's, in a log of several files). `writer_done`, when given, tells that the file's
// writer has finished: the reader then reads the file to its end, sets it ended and stops.
asio::awaitable<void> follow_file(std::filesystem::path path, StopToken stop,
                                  WorkerSender sender, BlockingExecutor blocking,
                                  std::function<void()> on_end_of_file = {},
                                  Rc<LogSource> source = {}, FileStatusSlot status = {},
                                  WriterDone writer_done = {});

}  // namespace trelvik
