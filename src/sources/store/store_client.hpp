#pragma once
// Queries to a log store's server over its HTTP interface: the SQL is POSTed with the user and
// password in the X-ClickHouse-User/X-ClickHouse-Key headers (never in the address, a log line
// or an error text) and a query id in the address; no setting is sent, so an account limited
// to reading (readonly=1) may run every query. The TabSeparated answer is cut into rows as it
// arrives. Cancelling closes the connection and asks the server, on a second request, to end
// the query by its id, since a server busy sorting or counting would otherwise run on.
//
// Thread rule: StoreClient and StoreQuery may be used from any thread; the handlers run on the
// HTTP engine's network thread and must not block.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "net/http_client.hpp"
#include "sources/store/store_query.hpp"

namespace trelvik::store {

// A row longer than this ends the query with an error rather than growing without bound.
inline constexpr size_t MAX_STORE_ROW_BYTES = size_t(64) << 20;
// How much of an error answer is kept.
inline constexpr size_t MAX_STORE_ERROR_BYTES = size_t(64) << 10;

struct StoreConnection {
    std::string url;       // "http://127.0.0.1:8123" or "https://logs.example:8443"
    std::string user;      // empty: the server's default user
    std::string password;  // secret
    net::TlsSettings tls;
    std::chrono::milliseconds connect_timeout{10'000};
    // A query fails when no byte arrives for this long (a server that never answers).
    std::chrono::milliseconds read_timeout{60'000};
    // A query that has not completed this long after it started is ended (and killed).
    std::optional<std::chrono::milliseconds> deadline;
};

struct QueryHandlers {
    // Each row of the answer, without its newline, in order; returning false ends the query.
    std::function<bool(std::string_view row)> on_row;
    // Once: success when the server completed the answer or on_row stopped it, else one line
    // saying why not (the server's error, a cut connection, a timeout). Not called after
    // cancel().
    std::function<void(Status)> on_end;
};

// A running query. Destroying it cancels the query.
class StoreQuery {
public:
    StoreQuery() = default;
    ~StoreQuery();
    StoreQuery(StoreQuery&&) noexcept = default;
    StoreQuery& operator=(StoreQuery&& other) noexcept;
    StoreQuery(const StoreQuery&) = delete;
    StoreQuery& operator=(const StoreQuery&) = delete;

    const std::string& id() const { return id_; }
    // Closes the connection and, unless the answer was complete, kills the query on the
    // server. No handler runs once this returns. Safe to call repeatedly.
    void cancel();
    // Lets a query paused by its `pause` handler receive again; any thread.
    void resume() { transfer_.resume(); }

    struct Shared;  // what the query's handlers share with its handle

private:
    friend class StoreClient;
    std::string id_;
    net::Transfer transfer_;
    std::shared_ptr<Shared> shared_;
};

class StoreClient {
public:
    StoreClient(std::shared_ptr<net::HttpClient> http, StoreConnection connection);

    // Starts `sql` (which must come from the query builder) under a fresh query id. `pause`
    // is asked after each piece of the answer: true pauses receiving until
    // StoreQuery::resume() (the reader has rows enough queued); none: never.
    StoreQuery run(std::string sql, QueryHandlers handlers,
                   std::function<bool()> pause = {}) const;
    // Runs `sql` and waits for all its rows. Never call it on the network thread.
    Result<std::vector<std::string>> fetch_rows(std::string sql) const;
    // The server's version.
    Result<ServerVersion> version() const;
    // The table's layout, from its columns (under the names `mapping` gives them) and the
    // server's version.
    Result<TableLayout> detect_layout(const TableRef& table,
                                      const ColumnMapping& mapping = {}) const;
    // Asks the server to end the query with that id; the answer is not waited for.
    void kill(std::string_view query_id) const;

private:
    net::HttpRequest request(std::string_view query_id, std::string sql) const;
    std::shared_ptr<net::HttpClient> http_;
    StoreConnection connection_;
};

// The server's error answer as one line: "Code: 60. Table default.x doesn't exist.", cut and
// with control characters escaped.
std::string server_error_text(std::string_view body);

}  // namespace trelvik::store
