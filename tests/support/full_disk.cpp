/*
 * Mounts a 64 KiB tmpfs inside a temporary folder and writes 4 KiB blocks until a write fails. A
 * refused mount leaves only the reason behind, and the destructor unmounts just what was mounted.
 */
#include "support/full_disk.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace trelvik::testing {

FullDisk::FullDisk() : mount_point_(dir_.path() / "full") {
    std::filesystem::create_directory(mount_point_);
    if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
        unavailable_ = std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
    // Fill it: the writes stop at "No space left on device".
    const int fd = ::open((mount_point_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(4096, 'x');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    if (fd >= 0) ::close(fd);
}

FullDisk::~FullDisk() {
    // Runs before dir_ removes its folder; MNT_DETACH works even while a file there is open.
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
}

}  // namespace trelvik::testing
