#pragma once
// The configuration as the storage file holds it (a JSON object of texts, the configuration's
// text under CONFIG_KEY), read without changing the file: for runs that use the stored settings
// and never write them. Any thread.
#include <filesystem>

#include "base/result.hpp"
#include "config/config.hpp"

namespace trelvik {

// The stored configuration, upgraded: the defaults when there is no file or no configuration in
// it. An error, naming the file, when it cannot be read, is a directory, is larger than
// STORAGE_FILE_SIZE_LIMIT, nests too deep, is not a JSON object, or its configuration is not a
// text or does not decode.
Result<AppConfig> read_stored_config(const std::filesystem::path& path);

}  // namespace trelvik
