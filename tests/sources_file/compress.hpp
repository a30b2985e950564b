#pragma once
// Compressed files made in the tests, with zlib and libzstd.
#include <zlib.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace trelvik::testing {

// A gzip file of one member.
inline std::string gzip(std::string_view plain) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                           Z_DEFAULT_STRATEGY),
              Z_OK);
    std::string out(deflateBound(&stream, uLong(plain.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    stream.avail_in = uInt(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A zstd file of one frame, with a checksum so that any corruption is found.
inline std::string zstd(std::string_view plain) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    std::string out(ZSTD_compressBound(plain.size()), '\0');
    const size_t size = ZSTD_compress2(context, out.data(), out.size(), plain.data(), plain.size());
    EXPECT_FALSE(ZSTD_isError(size));
    ZSTD_freeCCtx(context);
    out.resize(size);
    return out;
}

}  // namespace trelvik::testing
