#pragma once
// Transparent reading of compressed log files: recognising gzip and zstd data by its first bytes,
// and decoding it as a stream of plain bytes while the compressed file is read.
#include <cstddef>
#include <memory>
#include <string_view>

#include "base/result.hpp"

namespace trelvik {

enum class Compression { None, Gzip, Zstd };

// The size of a decoder's one input buffer.
inline constexpr size_t COMPRESSED_READ_BUFFER = 64 * 1024;

// From the first bytes of a file (magic numbers: gzip 1f 8b, zstd 28 b5 2f fd); fewer bytes than
// a magic number: None.
Compression detect_compression(std::string_view first_bytes);
// "gzip", "zstd", "" for None.
std::string_view compression_name(Compression kind);

// Decodes one compressed file, reading its compressed bytes from `fd` (not owned, not closed;
// positioned at the start of the data) as it goes. Several gzip members, or several zstd frames,
// in a row decode as one stream. One thread at a time. Memory is bounded: one input buffer of
// COMPRESSED_READ_BUFFER bytes plus the library's state, whatever the compression ratio.
class Decompressor {
public:
    // kind must not be None (gives null).
    static std::unique_ptr<Decompressor> create(Compression kind, int fd);
    virtual ~Decompressor() = default;
    // Up to `capacity` (> 0) plain bytes into `out`: the count (>0), 0 at the clean end of the
    // data, or an error. Once an error is returned, every later call returns it again.
    // Blocking (called on a blocking thread pool). EINTR is retried.
    virtual Result<size_t> read(char* out, size_t capacity) = 0;
};

}  // namespace trelvik
