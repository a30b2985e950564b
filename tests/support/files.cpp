/*
 * Reads and writes whole files in binary mode, so that bytes pass through unchanged. Replacing and
 * appending share one helper and differ only in the open mode.
 */
#include "support/files.hpp"

#include <fstream>
#include <sstream>

namespace trelvik::testing {
namespace {

void write_with_mode(const std::filesystem::path& path, std::string_view text,
                     std::ios::openmode mode) {
    // Creates the file if needed, but not its parent folders. The stream is flushed and closed on
    // return, so a reader may open the file right after.
    std::ofstream out(path, std::ios::binary | mode);
    out.write(text.data(), std::streamsize(text.size()));
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_file(const std::filesystem::path& path, std::string_view text) {
    write_with_mode(path, text, std::ios::trunc);
}

void append_file(const std::filesystem::path& path, std::string_view text) {
    write_with_mode(path, text, std::ios::app);
}

}  // namespace trelvik::testing
