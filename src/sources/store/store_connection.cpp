#include "sources/store/store_connection.hpp"

#include <utility>

#include "base/bounded_file.hpp"
#include "base/text.hpp"
#include "sources/store/store_password.hpp"

namespace trelvik::store {
namespace {

// Whether the address carries a user or password ("https://user:secret@host"), which would then
// show in every message that names the address.
bool has_user_info(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return false;
    const std::string_view rest = url.substr(scheme + 3);
    return rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos;
}

}  // namespace

Result<StoreConnection> client_connection(const StoreConnectionConfig& stored) {
    if (has_user_info(stored.url))
        return make_error("the log store's address holds a user or password; give the user "
                          "apart from it and keep the password out of the settings and the "
                          "command line");
    StoreConnection connection;
    connection.url = stored.url;
    connection.user = stored.user;
    Result<std::string> password = read_store_password(stored);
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

}  // namespace trelvik::store
