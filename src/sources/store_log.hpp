#pragma once
// The log store as a source of a log: one query for the selection's lines oldest first, read as
// the server sends them into the log's processor, so the searches, facets, timeline and
// saving of every other log work on them. Its lines are pods' lines (namespace, pod,
// container, and the node as a label); it has one status row (the connection and its table):
// streaming while rows come, ended with the count once the answer is complete or with why it
// stopped early, failed with one line; rows, bytes and the time taken. At most `max_lines` lines
// are taken; a range with more ends the query (it is killed on the server) and says so, so
// memory stays bounded however large the range. Rows wait in a bounded queue: the transfer
// pauses while the processor catches up.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "net/http_client.hpp"
#include "sources/open_log.hpp"
#include "sources/source.hpp"
#include "sources/store/store_client.hpp"
#include "sources/store/store_query.hpp"

namespace trelvik {

inline constexpr uint64_t STORE_LOG_MAX_LINES = 2'000'000;

struct StoreLogRequest {
    std::shared_ptr<net::HttpClient> http;
    store::StoreConnection connection;
    std::string name;  // the connection's name (or address) in the status row
    store::TableRef table;
    store::ColumnMapping columns;
    store::StoreSelection selection;
    uint64_t max_lines = STORE_LOG_MAX_LINES;
    // When set, makes `connection` on the reader's thread before the first query (reading the
    // password may block); its error fails the source.
    std::function<Result<store::StoreConnection>()> connect;
    // Told, on the reader's thread, of the selection's filters the server cannot run as the
    // viewer does (store::viewer_filters), before any line; the log's own searches and
    // filters apply them. Not called when the server runs them all.
    std::function<void(const std::vector<store::BodyFilter>&)> on_viewer_filters;
};

class StoreSource final : public Source {
public:
    // `on_change` runs after every change of the row's state (the view asks for a repaint).
    StoreSource(StoreLogRequest request, std::function<void()> on_change);

    std::string_view kind() const override { return "store"; }
    // "<connection> <database>.<table>".
    std::string title() const override;
    FacetColumns facet_columns() const override { return pod_facet_columns(); }
    // The reader runs on the runtime's blocking pool.
    void start(Runtime& runtime, ReaderWiring wiring) override;
    SourceProgress add_status(SourceStatus& status) const override;

    struct Progress;  // what the reader counts, read by add_status

private:
    StoreLogRequest request_;  // moved to the reader when it starts
    std::string title_;
    std::shared_ptr<StreamStatus> status_;
    std::shared_ptr<Progress> progress_;
};

// Opens a log over the store and starts its reader.
std::unique_ptr<OpenLog> open_store_log(Runtime& runtime, StoreLogRequest request,
                                        LogSetup setup);

}  // namespace trelvik
