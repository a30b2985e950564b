#include "headless/store_input.hpp"

#include <cstdlib>
#include <utility>

#include "base/bounded_file.hpp"
#include "base/text.hpp"
#include "sources/store/store_password.hpp"

namespace trelvik {
namespace {

constexpr uintmax_t MAX_CA_FILE_BYTES = uintmax_t(1) << 20;
constexpr int64_t NANOS_PER_SECOND = 1'000'000'000;

// The connection of the settings, or the one the command line gives.
Result<StoreConnectionConfig> chosen_connection(const StoreArgs& args, const AppConfig& config) {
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
    const char* password = std::getenv(STORE_PASSWORD_VARIABLE);
    if (password && *password) {
        given.password_source = PasswordSource::Environment;
        given.password_ref = STORE_PASSWORD_VARIABLE;
    }
    return given;
}

// Whether the address carries a user or password ("https://user:secret@host"), which would then
// show in every message that names the address.
bool has_user_info(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return false;
    const std::string_view rest = url.substr(scheme + 3);
    return rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos;
}

Result<store::StoreConnection> client_connection(const StoreConnectionConfig& stored) {
    if (has_user_info(stored.url))
        return make_error("the log store's address holds a user or password; give the user "
                          "apart from it and keep the password out of the settings and the "
                          "command line");
    store::StoreConnection connection;
    connection.url = stored.url;
    connection.user = stored.user;
    Result<std::string> password = store::read_store_password(stored);
    if (!password)
        return std::unexpected(std::move(password.error())
                                   .context("no password for the log store connection '" +
                                            outside_text(stored.name) + "'"));
    connection.password = std::move(*password);
    connection.tls.insecure = !stored.verify_tls;
    if (stored.query_timeout_seconds > 0)
        connection.deadline = std::chrono::seconds(stored.query_timeout_seconds);
    if (!stored.ca_file.empty()) {
        Result<std::string> ca = read_bounded_file(stored.ca_file, MAX_CA_FILE_BYTES);
        if (!ca)
            return std::unexpected(std::move(ca.error()).context(
                "cannot read the log store's CA file " + outside_text(stored.ca_file)));
        connection.tls.ca_pem = std::move(*ca);
    }
    return connection;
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
    if (!pods.all_pods) selection.pods = pods.pods;
    if (pods.container) selection.containers = {*pods.container};
    selection.labels = args.labels;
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
        if (search.hide)
            selection.filters.push_back({search.query.pattern(), true, false, true});
        else
            ++shown;
    }
    // Only lines a search matched are printed: with one search, the store may keep just those.
    if (options.matches_only && shown == 1 && options.format != OutputFormat::Count) {
        for (const SavedSearch& search : searches)
            if (!search.hide) selection.filters.push_back({search.query.pattern(), true, false, false});
    }
    return selection;
}

}  // namespace

store::TableRef parse_table_name(std::string_view text) {
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos) return {"default", std::string(text)};
    return {std::string(text.substr(0, dot)), std::string(text.substr(dot + 1))};
}

Result<StoreLogRequest> store_log_request(const HeadlessOptions& options, const AppConfig& config,
                                          const std::vector<SavedSearch>& searches,
                                          std::shared_ptr<net::HttpClient> http,
                                          std::chrono::system_clock::time_point now) {
    Result<StoreConnectionConfig> stored = chosen_connection(*options.store, config);
    if (!stored) return std::unexpected(stored.error());
    Result<store::StoreConnection> connection = client_connection(*stored);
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
