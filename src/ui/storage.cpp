/*
 * Loads text values from a JSON object into a map and writes the map back. open() passes the text
 * through a size limit, a nesting check, a parse and a type check of each value, and a failure at
 * one of these returns an error instead of a partly filled storage. set_string() and remove()
 * change the map and raise dirty_ when something really changed. flush() returns at once while
 * dirty_ is false; it lowers the flag after the rename has succeeded, so a failed flush leaves the
 * changes pending for the next call.
 */
#include "ui/storage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/bounded_file.hpp"
#include "base/json_depth.hpp"

namespace trelvik::ui {
namespace {

std::string errno_text() { return std::strerror(errno); }

// Writes all of `data` to `fd`, retrying short writes.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 counts as failure too; otherwise the loop would spin without shrinking
        // `data`.
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

Result<KeyValueStorage> KeyValueStorage::open(std::filesystem::path path) {
    KeyValueStorage storage(path);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return storage;
    Result<std::string> text = read_bounded_file(path, STORAGE_FILE_SIZE_LIMIT);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto depth = check_json_depth(*text); !depth)
        return make_error(path.string() + " is " + depth.error().root_cause());
    // With `false` as the third argument a syntax error gives a discarded value instead of an
    // exception, hence the is_discarded() test.
    const nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return make_error(path.string() + " is not a JSON object");
    for (const auto& [key, value] : doc.items()) {
        if (!value.is_string())
            return make_error(path.string() + ": the value of \"" + key + "\" is not text");
        storage.values_.emplace(key, value.get<std::string>());
    }
    return storage;
}

KeyValueStorage KeyValueStorage::empty(std::filesystem::path path) {
    KeyValueStorage storage(std::move(path));
    // Dirty from the start, so that flush() writes an empty object even when no value is ever set.
    storage.dirty_ = true;
    return storage;
}

std::optional<std::string> KeyValueStorage::get_string(std::string_view key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void KeyValueStorage::set_string(const std::string& key, std::string value) {
    auto [it, inserted] = values_.try_emplace(key, value);
    // Setting the value a key already has keeps the storage clean and saves a file write.
    if (!inserted && it->second == value) return;
    it->second = std::move(value);
    dirty_ = true;
}

void KeyValueStorage::remove(const std::string& key) {
    if (values_.erase(key) > 0) dirty_ = true;
}

Status KeyValueStorage::flush() {
    if (!dirty_) return {};
    std::error_code ec;
    if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), ec);
    if (ec) return make_error("cannot create " + path_.parent_path().string() + ": " + ec.message());

    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [key, value] : values_) doc[key] = value;
    // Invalid UTF-8 in a value is written as U+FFFD rather than failing the whole save.
    const std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);

    const std::filesystem::path temp = path_.string() + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return make_error("cannot write " + temp.string() + ": " + errno_text());
    // The data must reach the disk before the rename gives it the final name; a crash could
    // otherwise leave that name on incomplete contents.
    const bool written = write_all(fd, text) && ::fsync(fd) == 0;
    // Taken before close() and remove(), which may overwrite errno.
    const std::string write_error = written ? "" : errno_text();
    ::close(fd);
    if (!written) {
        std::filesystem::remove(temp, ec);
        return make_error("cannot write " + temp.string() + ": " + write_error);
    }
    if (::rename(temp.c_str(), path_.c_str()) != 0) {
        const std::string error = errno_text();
        std::filesystem::remove(temp, ec);
        return make_error("cannot replace " + path_.string() + ": " + error);
    }
    dirty_ = false;
    return {};
}

}  // namespace trelvik::ui
