/*
 * Creates a uniquely named folder on construction, writes files below it on request and deletes
 * the whole tree on destruction.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace trelvik::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "trelvik-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view name, std::string_view content) const {
    const auto file = path_ / name;
    // Lets `name` contain subfolders.
    std::filesystem::create_directories(file.parent_path());
    write_file(file, content);
    return file;
}

}  // namespace trelvik::testing
