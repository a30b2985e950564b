// The decoders of compressed files. Any bytes read as gzip and as zstd end in an error or a
// clean end, an error stays, and the output is bounded by reading; plain text compressed by
// the libraries comes back as it was.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_input.hpp"
#include "sources/compressed_file.hpp"

namespace {

using namespace trelvik;

// Output beyond this is not read: a small input may expand a thousandfold.
constexpr size_t MAX_OUTPUT = 8 * 1024 * 1024;

struct MemoryFile {
    explicit MemoryFile(std::string_view bytes) : fd(memfd_create("fuzz", 0)) {
        FUZZ_CHECK(fd >= 0);
        FUZZ_CHECK(write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()));
        FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
    }
    ~MemoryFile() { close(fd); }
    int fd;
};

// Decodes the bytes: the plain bytes, or nothing on an error.
std::optional<std::string> decode(Compression kind, std::string_view bytes) {
    MemoryFile file(bytes);
    auto decoder = Decompressor::create(kind, file.fd);
    FUZZ_CHECK(decoder != nullptr);
    std::string out;
    char buffer[4096];
    while (out.size() < MAX_OUTPUT) {
        const auto count = decoder->read(buffer, sizeof buffer);
        if (!count) {
            FUZZ_CHECK(!decoder->read(buffer, sizeof buffer).has_value());
            return std::nullopt;
        }
        if (*count == 0) return out;
        FUZZ_CHECK(*count <= sizeof buffer);
        out.append(buffer, *count);
    }
    return out;
}

std::string gzip(std::string_view text) {
    z_stream stream{};
    FUZZ_CHECK(deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK);
    std::string out(deflateBound(&stream, text.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    FUZZ_CHECK(deflate(&stream, Z_FINISH) == Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string zstd(std::string_view text) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    const size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
    FUZZ_CHECK(!ZSTD_isError(size));
    out.resize(size);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzInput input(data, size);
    const uint8_t choice = input.byte();
    const std::string_view bytes = input.rest();
    (void)compression_name(detect_compression(bytes));
    if (choice & 1) {
        // Two members or frames in a row read as one stream.
        const std::string twice = std::string(bytes) + std::string(bytes);
        FUZZ_CHECK(decode(Compression::Gzip, gzip(bytes) + gzip(bytes)) == twice);
        FUZZ_CHECK(decode(Compression::Zstd, zstd(bytes) + zstd(bytes)) == twice);
        return 0;
    }
    (void)decode(Compression::Gzip, bytes);
    (void)decode(Compression::Zstd, bytes);
    return 0;
}
