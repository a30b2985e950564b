#pragma once
// A log source: what one kind of source (pods, files, ...) tells an open log about itself. An
// open log holds a list of sources and knows nothing else of them: each starts its own readers,
// names the columns it counts as facets from the first line on, says whether it has delivered
// what it has, and fills rows of the one status model every source shares. Adding a kind is a
// `Source` subclass in a module of its own and the function that opens a log with it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/constants.hpp"
#include "processing/facets.hpp"
#include "processing/log_data.hpp"
#include "processing/worker_msg.hpp"
#include "runtime/stop_signal.hpp"
#include "sources/file_status.hpp"
#include "sources/stream_status.hpp"

namespace trelvik {

class Runtime;

// One row of a source's status: a stream, a file, a query.
struct StatusRow {
    std::string name;   // "web-1/app", "/var/log/app.log", "service=api"
    std::string state;  // in a word: "streaming", "following", "complete", ...
    bool trouble = false;  // waiting, reconnecting or failed: worth the user's eye
    std::string message;   // why it waits or failed; empty while all is well
    uint64_t lines = 0;    // lines (rows) delivered
    std::optional<uint64_t> bytes;                   // bytes read, where the source counts them
    std::optional<std::chrono::milliseconds> spent;  // time taken, where the source has an end
    bool complete = false;                           // read to its end: nothing more will come
};

// The readers' side of an open log, read without the pipeline's locks.
struct SourceStatus {
    // One model for every source's rows, in the order of the log's sources.
    std::vector<StatusRow> rows;
    // The detail of the two kinds whose views show more than the rows: a pod log's readers
    // (the Streams window) and a file log's files (its notices). Empty for other kinds.
    std::vector<StreamStatusEntry> streams;
    std::vector<FileStatusEntry> files;
    // Every source has delivered what it has for now: a file read to its current end (or found
    // missing or unreadable), pods whose readers have all attached (or wait, or ended).
    bool idle = false;
    // Every source is read to its end: no more lines will come (a file counts once read to its
    // current end; pods once every reader ended or failed, or when there is none).
    bool ended = false;
};

// How far a source is read; see `SourceStatus`.
struct SourceProgress {
    bool idle = false;
    bool ended = false;
};

// What an open log hands the readers it starts.
struct ReaderWiring {
    StopToken stop;       // the log's stop signal
    WorkerSender sender;  // into the log's channel
    // Each time the source has delivered what it has (a file's reader at its end): the first
    // time tells the view that the log is read (an empty log then shows no spinner).
    std::function<void()> end_of_file;
};

class Source {
public:
    virtual ~Source() = default;

    // The kind's word: "pods", "files", ...
    virtual std::string_view kind() const = 0;
    // Which column settings apply to its lines (a column of pod logs, of files, or of all).
    virtual LogType log_type() const = 0;
    // The tab's title.
    virtual std::string title() const = 0;
    // Columns counted as facets from the first line on (pods: Pod and Container). A column is
    // a `LogSource` field or one of its labels.
    virtual FacetColumns facet_columns() const { return {}; }
    // Starts the readers, once, after the log's processor. They stop on `wiring.stop` and hand
    // their lines to `wiring.sender` as `LogLines` whose `LineReading` is the stream's line
    // format (the cluster's timestamped form for pods, the recognised format for a file).
    virtual void start(Runtime& runtime, ReaderWiring wiring) = 0;
    // Adds its rows (and, for pods and files, their detail) to `status` and tells how far it
    // is read. Any thread; never blocks on the readers.
    virtual SourceProgress add_status(SourceStatus& status) const = 0;
};

}  // namespace trelvik
