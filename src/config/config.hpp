#pragma once
// The persisted user settings: one AppConfig per run, loaded at start-up from the key-value
// storage's "config" entry and written back by the application's save. GUI thread only.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/color.hpp"
#include "base/regex.hpp"
#include "base/result.hpp"
#include "base/uuid.hpp"
#include "config/constants.hpp"

namespace trelvik {

// The storage key of the configuration.
inline constexpr const char* CONFIG_KEY = "config";
inline constexpr int32_t CONFIG_VERSION = 3;

enum class TrelvikTheme { Dark, Light };

struct SavedSearch {
    Uuid id;
    std::string name;
    Regex query;
    Color32 color;
    std::string icon;  // one character, UTF-8
    bool is_default = false;  // stored as "default"
    // The search hides the lines it matches instead of marking them (an exclude filter);
    // stored as "hide" when set.
    bool hide = false;
    bool editing = false;     // not stored: the saved searches menu shows the row in edit mode
};

struct ProxyConfig {
    bool use_proxy = false;
    std::string proxy_url;

    friend bool operator==(const ProxyConfig&, const ProxyConfig&) = default;
};

// One column of a custom column set.
struct CustomColumnData {
    Uuid id;
    LogColumn ty = LogColumn::content();
    bool visible = true;
    std::optional<bool> facet;  // unset counts as false
    LogType log_type = LogType::All;
    bool is_default = false;
    std::string name;
    std::string sample;  // not stored: the editor's match for this column

    friend bool operator==(const CustomColumnData&, const CustomColumnData&) = default;
};

// The definition of a column set's entry when the set is applied to a table.
ColumnDef from_custom_column(const CustomColumnData& data);
// An entry for a column set, with a new id; the editor starts from the current columns.
CustomColumnData to_custom_column(const ColumnDef& def);

// How a column set fills its custom columns: the named groups of `regex`, or the fields of
// JSON lines named by the custom columns (then `regex` is empty).
enum class ColumnSetKind { Regex, Json };

// A custom column set: a regex whose named groups become columns, plus the column order.
// Stored with "kind": "Json" only for JSON sets, so a regex set's stored form is unchanged.
struct CustomColumnConfig {
    std::string name;
    std::string regex;
    uint16_t version = 1;
    std::vector<CustomColumnData> column_data;
    ColumnSetKind kind = ColumnSetKind::Regex;

    friend bool operator==(const CustomColumnConfig&, const CustomColumnConfig&) = default;
};

// Where a log store connection's password comes from. The password itself is never stored.
enum class PasswordSource {
    None,           // no password: the server's user needs none
    SecretService,  // the desktop's secret store, under the connection's name
    File,           // the first line of a file only its owner may read (mode 0600)
    Environment,    // an environment variable
};

// A log store the user reads lines from, as the settings keep it.
struct StoreConnectionConfig {
    std::string name;
    std::string url;  // "http://127.0.0.1:8123" or "https://logs.example:8443"
    std::string database = "default";
    std::string user;  // empty: the server's default user
    std::string table;
    // The table's own names for columns the log layouts expect under other names.
    std::map<std::string, std::string> columns;
    std::string ca_file;     // empty: the system's certificate authorities
    bool verify_tls = true;  // off only on the user's explicit choice
    PasswordSource password_source = PasswordSource::None;
    std::string password_ref;  // the File's path or the Environment variable's name
    // A query not answered in full this long after it started is ended (and killed on the
    // server); 0: no bound.
    uint32_t query_timeout_seconds = 300;

    friend bool operator==(const StoreConnectionConfig&, const StoreConnectionConfig&) = default;
};

struct AppConfig {
    std::optional<int32_t> version = CONFIG_VERSION;
    std::vector<SavedSearch> saved_searches;
    std::optional<std::string> context;
    std::optional<std::set<std::string>> suppress_version_check;
    TrelvikTheme theme = TrelvikTheme::Light;
    // Keyed by the set's id text; absent and empty are different stored states.
    std::optional<std::map<std::string, CustomColumnConfig>> custom_column_config;
    std::optional<ProxyConfig> proxy_config;
    std::optional<Uuid> device_id;
    // Whether a pod log takes in new pods of its pods' workloads; absent: yes. Stored only once
    // set, so older records keep their stored form.
    std::optional<bool> follow_new_pods;
    // The log store connections, in the user's order. Stored only once one is made.
    std::optional<std::vector<StoreConnectionConfig>> store_connections;

    // The defaults: version 2, the built-in searches, light theme, nothing else.
    static AppConfig defaults();
};

// The connection of that name, or nullptr.
const StoreConnectionConfig* find_store_connection(const AppConfig& config, std::string_view name);

// "Errors" (default) and "Warnings", with fresh ids.
std::vector<SavedSearch> default_saved_searches();

// The stored text of the record (JSON, fields in declaration order).
Result<std::string> encode_config(const AppConfig& config);
// Whether the two records have the same stored form: every stored field compared, the fields
// that are not stored (a search's edit mode, an editor's samples) left out. Allocates nothing.
bool same_stored_form(const AppConfig& a, const AppConfig& b);
// Strict decoding: syntax, missing required fields, wrong types, duplicate field names and
// patterns that do not compile are all errors.
Result<AppConfig> decode_config(std::string_view text);
// Refreshes the built-in searches' colours for records older than version 1, then sets
// the version to the current one.
void migrate_config(AppConfig& config);

// Start-up load: defaults when nothing is stored; when the stored text does not decode, the
// failure is logged and the text is kept in `backup_path` (when given) before defaults are used.
AppConfig load_config(const std::optional<std::string>& stored,
                      const std::optional<std::filesystem::path>& backup_path);

}  // namespace trelvik
