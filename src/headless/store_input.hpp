#pragma once
// What a headless run reads from a log store: the connection (a stored one by name, or an
// address with the password from TRELVIK_STORE_PASSWORD), the table, and the selection the
// command line makes. The searches the run prints by are handed to the store as filters where
// that leaves the printed lines the same: each --hide as an exclude filter, and the one search
// of --matches-only; the run's processor applies them all again, so a filter the store cannot
// run as the viewer does is simply left to the viewer.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "config/config.hpp"
#include "headless/command_line.hpp"
#include "net/http_client.hpp"
#include "sources/store_log.hpp"

namespace trelvik {

// The environment variable a --store-url run reads its password from.
inline constexpr const char* STORE_PASSWORD_VARIABLE = "TRELVIK_STORE_PASSWORD";

// "logs.app_logs" or "app_logs" (in the "default" database).
store::TableRef parse_table_name(std::string_view text);

// The request of the run; `now` is the end of --since.
Result<StoreLogRequest> store_log_request(const HeadlessOptions& options, const AppConfig& config,
                                          const std::vector<SavedSearch>& searches,
                                          std::shared_ptr<net::HttpClient> http,
                                          std::chrono::system_clock::time_point now);

}  // namespace trelvik
