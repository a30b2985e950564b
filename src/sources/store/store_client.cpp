/*
 * Runs SQL on a log store by POSTing it over HTTP and cutting the streamed answer into rows.
 * StoreClient::run wires a QueryState to the transfer: the head sets its status, chunks pass
 * through feed and emit to on_row, and the end passes through outcome to on_end. Shared links that
 * state to the StoreQuery handle, and its done flag lets just one of normal end and cancel take
 * effect. The blocking fetch_rows sits on top of run, and the version and layout lookups on top of
 * fetch_rows.
 */
#include "sources/store/store_client.hpp"

#include <atomic>
#include <future>
#include <utility>

#include "base/text.hpp"
#include "base/uuid.hpp"
#include "sources/store/store_row.hpp"

namespace trelvik::store {

struct StoreQuery::Shared {
    std::atomic<bool> done{false};  // the answer ended (or the query was cancelled)
    // Set by run before the transfer starts, since outcome calls it without a null check.
    std::function<void()> kill;
};

namespace {

// A server that fails after sending status 200 can only report it in the body, so the text is
// looked for where a row would start.
constexpr std::string_view SERVER_ERROR_START = "Code: ";

// What the handlers of one query share; only the network thread touches it.
struct QueryState {
    QueryHandlers handlers;
    std::function<bool()> pause;
    std::shared_ptr<StoreQuery::Shared> shared;
    std::string where;  // the server's address, for messages
    // Stays 0 until the answer's head arrives; outcome reads 0 as no answer at all.
    long status = 0;
    std::string error_body;
    // The start of a row whose newline has not arrived yet.
    std::string partial;
    std::optional<Error> failure;
    // Tells a stop asked for by on_row, which counts as success, from a failure.
    bool receiver_stopped = false;

    bool emit(std::string_view row) {
        if (row.starts_with(SERVER_ERROR_START)) {
            failure = Error("the log store failed the query: " + server_error_text(row));
            return false;
        }
        if (handlers.on_row && !handlers.on_row(row)) {
            receiver_stopped = true;
            return false;
        }
        return true;
    }

    // Chunks may break anywhere: "ab\nc" followed by "d\n" gives the rows "ab" and "cd". A row
    // that lies whole within one chunk is passed on without copying.
    net::StreamControl feed(std::string_view chunk) {
        if (status != 200) {
            // The reason is already kept up to the limit, and outcome reports a refusal from the
            // status however the transfer ends.
            if (error_body.size() >= MAX_STORE_ERROR_BYTES) return net::StreamControl::Stop;
            error_body.append(chunk.substr(0, MAX_STORE_ERROR_BYTES - error_body.size()));
            return net::StreamControl::Continue;
        }
        while (!chunk.empty()) {
            const size_t newline = chunk.find('\n');
            if (newline == std::string_view::npos) {
                // Checked before appending, so the kept part of an unfinished row never grows past
                // the limit.
                if (partial.size() + chunk.size() > MAX_STORE_ROW_BYTES) {
                    failure = Error("a row of the log store's answer is longer than " +
                                    net::size_text(MAX_STORE_ROW_BYTES));
                    return net::StreamControl::Stop;
                }
                partial.append(chunk);
                break;
            }
            std::string_view row = chunk.substr(0, newline);
            if (!partial.empty()) {
                partial.append(row);
                row = partial;
            }
            const bool go_on = emit(row);
            // Cleared only after emit, because row may be a view into partial.
            partial.clear();
            if (!go_on) return net::StreamControl::Stop;
            chunk.remove_prefix(newline + 1);
        }
        // Asked once per chunk, after its rows went out, so a receiver can get more rows after its
        // queue has filled up.
        if (pause && pause()) return net::StreamControl::Pause;
        return net::StreamControl::Continue;
    }

    // The order of the checks matters: a refusal, a failure found in the rows and a stop by the
    // receiver each explain the end better than the transport's status, so they are looked at
    // first.
    Status outcome(const Status& transport) {
        if (status != 0 && status != 200) {
            return make_error("the log store refused the query (HTTP " + std::to_string(status) +
                              "): " + server_error_text(error_body));
        }
        if (failure) return std::unexpected(*failure);
        if (receiver_stopped) {
            shared->kill();  // the server may still be sorting or counting
            return {};
        }
        if (!transport) {
            if (status == 0) {
                shared->kill();  // it may have taken the query before it went silent
                return std::unexpected(
                    transport.error().context("no answer from the log store at " + where));
            }
            shared->kill();
            return std::unexpected(transport.error().context("the log store's answer broke off"));
        }
        // An error text sent without a final newline never reached emit and is still in partial.
        if (partial.starts_with(SERVER_ERROR_START)) {
            return make_error("the log store failed the query: " + server_error_text(partial));
        }
        // A complete answer ends with a newline, so leftover text means the last row was cut, even
        // though the transport reported success.
        if (!partial.empty()) return make_error("the log store's answer ended inside a row");
        return {};
    }
};

// The text in from must not be empty, or the search would match without end. Stepping past the
// replacement keeps it from being searched again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

std::string without_trailing_slashes(std::string url) {
    while (url.ends_with('/')) url.pop_back();
    return url;
}

}  // namespace

// Keeps the first line only. The older form shown below comes out as "Code: 60, Text".
std::string server_error_text(std::string_view body) {
    body = trim(body);
    body = body.substr(0, body.find('\n'));
    std::string text(body);
    // Older servers: "Code: 60, e.displayText() = DB::Exception: Text, e.what() = DB::Exception"
    replace_all(text, ", e.what() = DB::Exception", "");
    replace_all(text, "e.displayText() = ", "");
    replace_all(text, "DB::Exception: ", "");
    if (text.empty()) return "no reason given";
    return outside_text(text);
}

StoreQuery::~StoreQuery() { cancel(); }

// Cancels the query held so far before taking the other. The moved-from handle is left with a null
// shared_, so its destructor sends no kill.
StoreQuery& StoreQuery::operator=(StoreQuery&& other) noexcept {
    if (this == &other) return *this;
    cancel();
    id_ = std::move(other.id_);
    transfer_ = std::move(other.transfer_);
    shared_ = std::move(other.shared_);
    return *this;
}

void StoreQuery::cancel() {
    transfer_.cancel();
    // The exchange lets the kill go out at most once from here, and not at all if the end of the
    // answer set done first.
    if (shared_ && !shared_->done.exchange(true) && shared_->kill) shared_->kill();
}

StoreClient::StoreClient(std::shared_ptr<net::HttpClient> http, StoreConnection connection)
    : http_(std::move(http)), connection_(std::move(connection)) {
    connection_.url = without_trailing_slashes(std::move(connection_.url));
}

net::HttpRequest StoreClient::request(std::string_view query_id, std::string sql) const {
    net::HttpRequest request;
    request.method = "POST";
    // Query ids are made here of hex digits and hyphens, so they need no escaping.
    request.url = connection_.url + "/?query_id=" + std::string(query_id);
    request.body = std::move(sql);
    if (!connection_.user.empty())
        request.headers.emplace_back("X-ClickHouse-User", connection_.user);
    if (!connection_.password.empty()) {
        request.headers.emplace_back("X-ClickHouse-Key", connection_.password);
    }
    request.headers.emplace_back("Content-Type", "text/plain; charset=UTF-8");
    request.tls = connection_.tls;
    request.connect_timeout = connection_.connect_timeout;
    request.read_timeout = connection_.read_timeout;
    request.deadline = connection_.deadline;
    request.awaited = true;
    return request;
}

StoreQuery StoreClient::run(std::string sql, QueryHandlers handlers,
                            std::function<bool()> pause) const {
    StoreQuery query;
    query.id_ = "trelvik-" + Uuid::new_v4().to_string();
    query.shared_ = std::make_shared<StoreQuery::Shared>();
    // Weak, so a query that outlives its engine holds no cycle through its handlers.
    query.shared_->kill = [http = std::weak_ptr(http_), connection = connection_, id = query.id_] {
        // Works from copies of the connection and id, so the client that started the query may be
        // gone by now. If the engine is gone too, nothing is sent.
        if (auto engine = http.lock()) StoreClient(std::move(engine), connection).kill(id);
    };

    auto state = std::make_shared<QueryState>();
    state->handlers = std::move(handlers);
    state->pause = std::move(pause);
    state->shared = query.shared_;
    state->where = outside_text(connection_.url);
    net::StreamHandlers http;
    http.on_head = [state](long status, const net::HttpHeaders&) { state->status = status; };
    http.on_data = [state](std::string_view chunk) { return state->feed(chunk); };
    http.on_end = [state](Status transport) {
        // If cancel set the flag first, on_end is not called.
        if (state->shared->done.exchange(true)) return;
        auto result = state->outcome(transport);
        if (state->handlers.on_end) state->handlers.on_end(std::move(result));
    };
    query.transfer_ = http_->stream(request(query.id_, std::move(sql)), std::move(http));
    return query;
}

Result<std::vector<std::string>> StoreClient::fetch_rows(std::string sql) const {
    // The wait below would block the very thread that has to deliver on_end, and so never finish.
    if (http_->on_network_thread()) return make_error("a blocking query on the network thread");
    auto rows = std::make_shared<std::vector<std::string>>();
    auto done = std::make_shared<std::promise<Status>>();
    auto finished = done->get_future();
    // The handle must live until the wait is over: dropping it would cancel the query, and on_end
    // would never fill the promise.
    StoreQuery query = run(
        std::move(sql), {
                            .on_row =
                                [rows](std::string_view row) {
                                    rows->emplace_back(row);
                                    return true;
                                },
                            .on_end = [done](Status status) { done->set_value(std::move(status)); },
                        });
    const Status status = finished.get();
    if (!status) return std::unexpected(status.error());
    return std::move(*rows);
}

Result<ServerVersion> StoreClient::version() const {
    auto rows = fetch_rows("SELECT version() FORMAT TabSeparated");
    if (!rows)
        return std::unexpected(std::move(rows.error()).context("cannot read the server's version"));
    // An empty answer is an error here too, which makes front() below valid.
    if (rows->size() != 1) return make_error("the server's version query answered no single row");
    return ServerVersion::parse(unescape_tsv(rows->front()));
}

Result<TableLayout> StoreClient::detect_layout(const TableRef& table,
                                               const ColumnMapping& mapping) const {
    auto version = this->version();
    if (!version) return std::unexpected(version.error());
    auto rows = fetch_rows(columns_query(table));
    if (!rows)
        return std::unexpected(std::move(rows.error()).context("cannot read the table's columns"));
    std::vector<ColumnInfo> columns;
    for (const auto& row : *rows) {
        // Splitting comes before unescaping, so an escaped tab inside a field is not taken for a
        // separator.
        const auto fields = split_tsv_row(row);
        if (fields.size() != 3) return make_error("the column list has a malformed row");
        columns.push_back({unescape_tsv(fields[1]), unescape_tsv(fields[2])});
    }
    // Qualified because the member function of the same name hides the free one.
    return store::detect_layout(table, columns, ServerFeatures::of(*version), mapping);
}

// Goes out under an id of its own and past run, so a failed kill does not set off another. The
// answer is dropped, and detach lets the request go on without a handle.
void StoreClient::kill(std::string_view query_id) const {
    auto request =
        this->request("trelvik-kill-" + Uuid::new_v4().to_string(), kill_query(query_id));
    // Replaces the connection's own deadline, which may be unset, so a kill cannot linger for
    // longer than 10 seconds.
    request.deadline = std::chrono::milliseconds(10'000);
    http_->send(std::move(request), [](Result<net::HttpResponse>) {}).detach();
}

}  // namespace trelvik::store
