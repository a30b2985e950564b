#pragma once
// A fresh folder under the system's temp directory, removed with its contents at the end.
#include <filesystem>
#include <string_view>

#include "support/files.hpp"

namespace trelvik::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes a file below the folder and returns its path.
    std::filesystem::path write(std::string_view name, std::string_view content) const;

private:
    std::filesystem::path path_;
};

}  // namespace trelvik::testing
