/*
 * Reads the storage file in stages: a size-bounded read, a nesting check, a JSON parse, then
 * decoding the text under CONFIG_KEY and migrating the result in memory. A failed stage returns
 * its error.
 */
#include "config/storage_file.hpp"

#include <nlohmann/json.hpp>

#include "base/bounded_file.hpp"
#include "base/json_depth.hpp"

namespace trelvik {

Result<AppConfig> read_stored_config(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return AppConfig::defaults();
    Result<std::string> text = read_bounded_file(path, STORAGE_FILE_SIZE_LIMIT);
    if (!text) return std::unexpected(std::move(text.error()));
    // Runs on the raw text, so nesting that is too deep is refused before the parser sees it.
    if (auto depth = check_json_depth(*text); !depth)
        return make_error(path.string() + " is " + depth.error().root_cause());
    // With exceptions off, malformed text gives a discarded value, which is no object either, so
    // the next check covers both cases.
    const nlohmann::json stored = nlohmann::json::parse(*text, nullptr, false);
    if (!stored.is_object()) return make_error(path.string() + " is not a JSON object");
    const auto entry = stored.find(CONFIG_KEY);
    if (entry == stored.end()) return AppConfig::defaults();
    if (!entry->is_string())
        return make_error(path.string() + ": the stored configuration is not a text");
    Result<AppConfig> config = decode_config(entry->get_ref<const std::string&>());
    if (!config) return std::unexpected(std::move(config.error()).context(path.string()));
    migrate_config(*config);
    return config;
}

}  // namespace trelvik
