#pragma once
// A small filesystem with no space left: a tmpfs mounted for the test and filled. Mounting needs
// the right to mount (root in a sandbox); where it is refused the reason says why, for a skip.
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace trelvik::testing {

class FullDisk {
public:
    FullDisk();
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // Why there is no full filesystem (the mount was refused); nothing when there is one.
    const std::optional<std::string>& unavailable() const { return unavailable_; }
    // The mounted folder, full.
    const std::filesystem::path& path() const { return mount_point_; }

private:
    TempDir dir_;
    std::filesystem::path mount_point_;
    bool mounted_ = false;
    std::optional<std::string> unavailable_;
};

}  // namespace trelvik::testing
