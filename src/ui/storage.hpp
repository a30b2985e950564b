#pragma once
// The toolkit's persistent key-value storage: one JSON object in a file, mapping each key to
// its text value. Changes stay in memory until flush(), which replaces the file atomically
// (a temporary file beside it, then rename), so a crash never leaves half a file. GUI thread only.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace trelvik::ui {

class KeyValueStorage {
public:
    // Reads the file. A missing file is an empty storage; a file that cannot be read, is a
    // directory, is larger than STORAGE_FILE_SIZE_LIMIT, nests deeper than MAX_JSON_DEPTH, is
    // not a JSON object or holds a non-text value is an error and is left untouched.
    static Result<KeyValueStorage> open(std::filesystem::path path);
    // An empty storage for `path`; whatever is there is replaced at the first flush().
    static KeyValueStorage empty(std::filesystem::path path);

    std::optional<std::string> get_string(std::string_view key) const;
    void set_string(const std::string& key, std::string value);
    void remove(const std::string& key);

    // Whether values changed since the file was read or last written.
    bool dirty() const { return dirty_; }
    // Writes the file when dirty (creating its folder).
    Status flush();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit KeyValueStorage(std::filesystem::path path) : path_(std::move(path)) {}

    std::filesystem::path path_;
    std::map<std::string, std::string, std::less<>> values_;
    bool dirty_ = false;
};

}  // namespace trelvik::ui
