#pragma once
// Whole-file reads and writes for tests that put fixtures on disk or check what the program wrote.
#include <filesystem>
#include <string>
#include <string_view>

namespace trelvik::testing {

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Replaces the file's content with `text`.
void write_file(const std::filesystem::path& path, std::string_view text);
// Adds `text` at the end of the file, as a program writing a log does.
void append_file(const std::filesystem::path& path, std::string_view text);

}  // namespace trelvik::testing
