#pragma once
// Reading a whole file that the program keeps small (its settings), with a bound on its size so
// that a file grown by accident or by hand costs a clear error, not the memory and time of
// reading and parsing it. Any thread.
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace trelvik {

// The settings storage file's bound: ample for thousands of saved searches and column sets.
inline constexpr uintmax_t STORAGE_FILE_SIZE_LIMIT = uintmax_t(16) << 20;

// The file's bytes. Errors name the file: it is a directory or not a regular file, it is larger
// than `limit` ("... is larger than the limit of 16 MiB (104857600 bytes)"), or it cannot be read
// (the system's reason). The file is only read.
Result<std::string> read_bounded_file(const std::filesystem::path& path, uintmax_t limit);

// "16 MiB", "1536 KiB", "100 bytes": a size in the largest unit that states it exactly.
std::string byte_size_text(uintmax_t bytes);

}  // namespace trelvik
