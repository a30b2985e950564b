/*
 * Builds the request for reading log lines from a store. store_log_request settles which
 * connection to use, turns it into a client connection, and then fills the selection from the
 * command line and the saved searches. A failure in either of the first two steps is returned to
 * the caller before any request is built.
 */
#include "headless/store_input.hpp"

#include <cstdlib>
#include <utility>

#include "base/text.hpp"
#include "sources/store/store_connection.hpp"

namespace trelvik {
namespace {

constexpr int64_t NANOS_PER_SECOND = 1'000'000'000;

// The connection of the settings, or the one the command line gives.
Result<StoreConnectionConfig> chosen_connection(const StoreArgs& args, const AppConfig& config) {
    // A connection name takes precedence: the URL, user and table arguments are then not looked
    // at.
    if (!args.connection.empty()) {
        const StoreConnectionConfig* stored = find_store_connection(config, args.connection);
        if (!stored)
            return make_error("no log store connection is named '" + outside_text(args.connection) +
                              "' in the settings");
        return *stored;
    }
    StoreConnectionConfig given;
    given.name = args.url;
    given.url = args.url;
    given.user = args.user;
    const store::TableRef table = parse_table_name(args.table);
    given.database = table.database;
    given.table = table.table;
    // Only the variable's name is stored in the connection, not the password itself. An empty
    // variable counts as unset.
    const char* password = std::getenv(STORE_PASSWORD_VARIABLE);
    if (password && *password) {
        given.password_source = PasswordSource::Environment;
        given.password_ref = STORE_PASSWORD_VARIABLE;
    }
    return given;
}

std::optional<int64_t> nanos_of(const std::optional<DateTime>& time) {
    if (!time) return std::nullopt;
    return time->timestamp_nanos();
}

store::StoreSelection selection_of(const HeadlessOptions& options,
                                   const std::vector<SavedSearch>& searches,
                                   std::chrono::system_clock::time_point now) {
    const StoreArgs& args = *options.store;
    const PodSelection& pods = args.pods;
    store::StoreSelection selection;
    selection.namespaces = pods.namespaces;
    // With `all_pods` the pod list stays empty, even if pods were named.
    if (!pods.all_pods) selection.pods = pods.pods;
    if (pods.container) selection.containers = {*pods.container};
    selection.labels = args.labels;
    // The later assignments win: `since_time` replaces `from`, and a positive `since_seconds`
    // replaces both. At 1000 s since the epoch, 60 seconds back gives 940 s, or 940,000,000,000
    // ns.
    selection.from_ns = nanos_of(args.from);
    if (pods.since_time) selection.from_ns = nanos_of(pods.since_time);
    if (pods.since_seconds > 0) {
        const int64_t now_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
        selection.from_ns = now_ns - pods.since_seconds * NANOS_PER_SECOND;
    }
    selection.to_ns = nanos_of(args.to);
    size_t shown = 0;
    for (const SavedSearch& search : searches) {
        // Each hiding search becomes a filter of its own; its last flag is what sets it apart from
        // the filter of a shown search below.
        if (search.hide)
            selection.filters.push_back({search.query.pattern(), true, false, true});
        else
            ++shown;
    }
    // Only lines a search matched are printed: with one search, the store may keep just those.
    if (options.matches_only && shown == 1 && options.format != OutputFormat::Count) {
        // Exactly one search is shown here. With two, a line matching either is wanted, and a
        // filter on one alone would lose lines of the other.
        for (const SavedSearch& search : searches)
            if (!search.hide) selection.filters.push_back({search.query.pattern(), true, false, false});
    }
    return selection;
}

}  // namespace

store::TableRef parse_table_name(std::string_view text) {
    const size_t dot = text.find('.');
    // "logs" gives database "default" and table "logs"; "app.logs" gives "app" and "logs". Only
    // the first dot splits, so "a.b.c" gives "a" and "b.c".
    if (dot == std::string_view::npos) return {"default", std::string(text)};
    return {std::string(text.substr(0, dot)), std::string(text.substr(dot + 1))};
}

Result<StoreLogRequest> store_log_request(const HeadlessOptions& options, const AppConfig& config,
                                          const std::vector<SavedSearch>& searches,
                                          std::shared_ptr<net::HttpClient> http,
                                          std::chrono::system_clock::time_point now) {
    // `options.store` must be set: it is dereferenced here and in selection_of without a test.
    Result<StoreConnectionConfig> stored = chosen_connection(*options.store, config);
    if (!stored) return std::unexpected(stored.error());
    Result<store::StoreConnection> connection = store::client_connection(*stored);
    if (!connection) return std::unexpected(connection.error());
    StoreLogRequest request;
    request.http = std::move(http);
    request.connection = std::move(*connection);
    request.name = stored->name;
    request.table = {stored->database, stored->table};
    request.columns = store::ColumnMapping(stored->columns.begin(), stored->columns.end());
    request.selection = selection_of(options, searches, now);
    return request;
}

}  // namespace trelvik
